/*
 * Tests step identities, the step lifecycle and its locking, the encoding and in-place decoding of
 * the state file with a native KubeState record, and WriteStateFile. The kill test reruns this
 * test binary as a child that saves in an endless loop, kills it at a random moment and checks
 * that the file still decodes to one whole save.
 */
#include "cluster/state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "base/process.h"
#include "rt/native.h"

namespace drovo::cluster {

// A plugin-style record whose fields are registered with json tags below; because Note is tagged
// omitempty, it is left out when empty.
struct KubeState {
  std::string Version;
  int64_t Port = 0;
  std::string Note;
  bool operator==(const KubeState&) const = default;
};
DROVO_RT_RECORD(KubeState)
void DescribeRt(rt::RecordDescriber<KubeState>& d) {
  d.Named("example.com/kube", "KubeState");
  d.Field("Version", &KubeState::Version, R"(json:"version")");
  d.Field("Port", &KubeState::Port, R"(json:"port")");
  d.Field("Note", &KubeState::Note, R"(json:"note,omitempty")");
}

namespace {

// In these cases "disk-%d" becomes "disk-%d:%v", so %d takes 2 and %v reports MISSING, while
// "100%" ends in a lone percent sign, reported as NOVERB.
TEST(StepIdentity, FormatsNameWithArguments) {
  struct Case {
    std::string name;
    std::vector<FmtValue> args;
    std::string want;
  } cases[] = {
      {"install", {FmtValue::String("node1"), FmtValue::Int(3)}, "install:node1:3"},
      {"init", {}, "init"},
      {"flag", {FmtValue::Bool(true)}, "flag:true"},
      // The name is a format of its own: its directive takes the first argument.
      {"disk-%d", {FmtValue::Int(2)}, "disk-2:%!v(MISSING)"},
      {"100%", {}, "100%!(NOVERB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(StepIdentity(c.name, c.args), c.want) << c.name;
}

// Call count traced: the done step skips (0); the failing body runs (1) and records nothing; the
// second "configure" run records true (2); early still runs because it was made before that (3); a
// fresh StepDo now skips (3).
TEST(State, StepDoneIsDecidedWhenTheStepIsMade) {
  State state;
  state.Steps["install:n1"] = true;
  int calls = 0;
  auto body = [&] {
    ++calls;
    return Error();
  };

  // A done step is skipped and succeeds.
  EXPECT_FALSE(state.NewStep("install", "n1")(body));
  EXPECT_EQ(calls, 0);

  // A failing body records nothing; a later success records true.
  auto fail = [&] {
    ++calls;
    return Error::New("boom");
  };
  EXPECT_EQ(state.NewStep("configure")(fail).message(), "boom");
  EXPECT_EQ(state.Steps.count("configure"), 0u);

  // Made before another StepDo completes the same step: still runs its body.
  StepDo early = state.NewStep("configure");
  EXPECT_FALSE(state.NewStep("configure")(body));
  EXPECT_TRUE(state.Steps.at("configure"));
  EXPECT_FALSE(early(body));
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(state.NewStep("configure")(body));
  EXPECT_EQ(calls, 3);
}

// Resetting turns the recorded identity's true into false and ignores "absent"; the false entry
// makes the next StepDo run its body again and set the entry back to true.
TEST(State, ResetStepMarksOnlyRecordedSteps) {
  State state;
  state.Steps["install:n1:3"] = true;
  state.ResetStep("install", "n1", 3);
  state.ResetStep("absent");
  EXPECT_EQ(state.Steps, (std::map<std::string, bool>{{"install:n1:3", false}}));
  int calls = 0;
  EXPECT_FALSE(state.NewStep("install", "n1", 3)([&] {
    ++calls;
    return Error();
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(state.Steps.at("install:n1:3"));
}

// 8 threads with 50 distinct identities each give 400 entries, all left false by ResetStep; the
// final TryLock shows that no thread kept the lock.
TEST(State, ConcurrentStepsUnderTheLock) {
  State state;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 50; ++j) {
        (void)state.NewStep("s", i, j)([] { return Error(); });
        state.ResetStep("s", i, j);
        state.RLock();
        state.RUnlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(state.Steps.size(), 400u);
  EXPECT_TRUE(state.TryLock());
  EXPECT_FALSE(state.TryRLock());
  state.Unlock();
}

TEST(StateFile, EncodesKeysSortedAndEscaped) {
  State state;
  state.Steps = {{"b<step>", true}, {"a&b", false}};
  auto kube = std::make_shared<KubeState>(KubeState{"1.<2>", 6443, ""});
  auto other = std::make_shared<KubeState>(KubeState{"x", 1, "n"});
  state.Plugins["Kube"] = rt::MakeAny(kube);
  state.Plugins["Alpha"] = rt::MakeAny(other);
  state.Plugins["Empty"] = rt::MakeAny(std::shared_ptr<KubeState>());
  auto text = EncodeState(state);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text,
            "{\"steps\":{\"a\\u0026b\":false,\"b\\u003cstep\\u003e\":true},"
            "\"plugin_states\":{\"Alpha\":{\"version\":\"x\",\"port\":1,\"note\":\"n\"},"
            "\"Empty\":null,"
            "\"Kube\":{\"version\":\"1.\\u003c2\\u003e\",\"port\":6443}}}\n");

  // An empty state still writes both of its members as {}.
  State empty;
  EXPECT_EQ(*EncodeState(empty), "{\"steps\":{},\"plugin_states\":{}}\n");
}

// The file's lower-case "kubeadm" reaches the record registered as KubeADM, while "stranger"
// matches no registered ID.
TEST(StateFile, DecodesPluginRecordsInPlaceWhateverTheCase) {
  State state;
  auto kube = std::make_shared<KubeState>(KubeState{"old", 1, "keep"});
  auto untouched = std::make_shared<KubeState>(KubeState{"mine", 2, ""});
  auto nulled = std::make_shared<KubeState>(KubeState{"gone", 3, ""});
  state.Plugins["KubeADM"] = rt::MakeAny(kube);
  state.Plugins["Other"] = rt::MakeAny(untouched);
  state.Plugins["Nulled"] = rt::MakeAny(nulled);
  ASSERT_FALSE(DecodeState(R"({"steps":{"a":true,"b":false},
      "plugin_states":{"kubeadm":{"version":"1.28","port":6443},"nulled":null,"stranger":{}}})",
                           state));
  EXPECT_EQ(state.Steps, (std::map<std::string, bool>{{"a", true}, {"b", false}}));
  // Filled through the pointer the plugin already holds; absent members keep their values.
  EXPECT_EQ(*kube, (KubeState{"1.28", 6443, "keep"}));
  EXPECT_EQ(*untouched, (KubeState{"mine", 2, ""}));
  EXPECT_EQ(state.Plugins.count("stranger"), 0u);
  // A null member replaces the registered pointer with a nil one.
  EXPECT_TRUE(state.Plugins.at("Nulled").value().IsNil());
  // Written back under the IDs as registered.
  EXPECT_EQ(*EncodeState(state),
            "{\"steps\":{\"a\":true,\"b\":false},\"plugin_states\":{"
            "\"KubeADM\":{\"version\":\"1.28\",\"port\":6443,\"note\":\"keep\"},"
            "\"Nulled\":null,\"Other\":{\"version\":\"mine\",\"port\":2}}}\n");
}

TEST(StateFile, DecodeErrors) {
  State bad;
  bad.Plugins["p"] = rt::MakeAny(KubeState{});  // a record, not a pointer to one
  EXPECT_EQ(DecodeState("{}", bad).message(),
            "state config for plugin must be a pointer to a struct");
  State not_record;
  // A pointer, but to a string rather than to a record.
  not_record.Plugins["p"] = rt::MakeAny(std::make_shared<std::string>("x"));
  EXPECT_EQ(DecodeState("{}", not_record).message(),
            "state config for plugin must be a pointer to a struct");

  State state;
  auto kube = std::make_shared<KubeState>();
  state.Plugins["k"] = rt::MakeAny(kube);
  // Truncated JSON yields an error, and an Error tests true when it holds one.
  EXPECT_TRUE(DecodeState("{\"steps\":", state));
  // A string given for the integer port fails with the decoder's own message.
  Error type = DecodeState(R"({"plugin_states":{"k":{"port":"x"}}})", state);
  ASSERT_TRUE(type);
  EXPECT_NE(type.message().find("cannot unmarshal string"), std::string::npos) << type.message();

  // No "steps" member: an empty step set.
  State fresh;
  // Steps is replaced rather than merged, so the old entry goes away.
  fresh.Steps["old"] = true;
  ASSERT_FALSE(DecodeState(R"({"plugin_states":{}})", fresh));
  EXPECT_TRUE(fresh.Steps.empty());
}

TEST(StateFile, WritesWholeFilesWithMode0600) {
  auto dir = fs::TempDir::Make("drovo-state-");
  ASSERT_TRUE(dir.ok());
  // Neither "a" nor ".drovo" exists yet, so the first write has to create both; the second write
  // replaces the first one whole.
  std::string file = path::Join(dir->path(), "a/.drovo/drovo.state");
  ASSERT_FALSE(WriteStateFile(file, "first\n"));
  ASSERT_FALSE(WriteStateFile(file, "second\n"));
  EXPECT_EQ(*fs::ReadFile(file), "second\n");
  EXPECT_EQ(fs::Stat(file)->st_mode & 0777, 0600u);
  EXPECT_EQ(fs::Stat(path::Dir(file))->st_mode & 0777, 0700u);
  // No temporary file is left beside it.
  EXPECT_EQ(*fs::ReadDirNames(path::Dir(file)), std::vector<std::string>{"drovo.state"});
}

// The child of the kill test: saves forever, reporting "saved <n>" on stdout after save n.
constexpr const char* kSaverEnv = "DROVO_TEST_STATE_SAVER";

// Does its work only in the child started by the kill test. Save n adds one step, sets Port to n
// and sets Note to n % 4096 bytes, so a decoded file can be checked for being one whole save.
TEST(StateFileSaver, SavesInALoop) {
  const char* file = std::getenv(kSaverEnv);
  if (file == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  State state;
  auto record = std::make_shared<KubeState>();
  state.Plugins["Kube"] = rt::MakeAny(record);
  for (int64_t n = 1;; ++n) {
    state.Steps[Sprintf("step:%d", n)] = true;
    record->Port = n;
    record->Note = std::string(static_cast<size_t>(n % 4096), 'x');  // sizes vary
    auto text = EncodeState(state);
    ASSERT_TRUE(text.ok());
    ASSERT_FALSE(WriteStateFile(file, *text));
    std::string line = "saved " + std::to_string(n) + "\n";
    // The report goes through write(2) on fd 1 with no buffering, and only after the save has
    // returned, so no finished save's report is held back when the child is killed.
    ASSERT_EQ(::write(1, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
}

TEST(StateFile, KilledDuringSavesLeavesTheLastCompletedSave) {
  auto dir = fs::TempDir::Make("drovo-state-kill-");
  ASSERT_TRUE(dir.ok());
  std::string file = path::Join(dir->path(), "drovo.state");
  std::mt19937 random(42);
  for (int round = 0; round < 8; ++round) {
    ProcessOptions options;
    // The child is this very binary, narrowed by the filter to the saver test and pointed at the
    // file through the environment.
    options.argv = {"/proc/self/exe", "--gtest_filter=StateFileSaver.SavesInALoop"};
    std::vector<std::string> env = Environ();
    env.push_back(std::string(kSaverEnv) + "=" + file);
    options.env = env;
    options.stdin_mode = Stdio::kNull;
    options.stdout_mode = Stdio::kPipe;
    options.stderr_mode = Stdio::kNull;
    auto child = Process::Start(Context::Background(), options);
    ASSERT_TRUE(child.ok()) << child.error().message();
    // Once it has saved a few times, let it run a different while each round, then kill it
    // mid-flight.
    std::string reported;
    char buffer[4096];
    auto read_some = [&] {
      ssize_t r = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
      if (r > 0) reported.append(buffer, static_cast<size_t>(r));
      return r > 0;
    };
    auto saves = [&] {
      int n = 0;
      // Counts every "saved " report, including one that is cut off.
      for (size_t p = reported.find("saved "); p != std::string::npos;
           p = reported.find("saved ", p + 1)) {
        ++n;
      }
      return n;
    };
    // Reads until at least three saves have been reported or the pipe ends.
    while (saves() < 3 && read_some()) {
    }
    // A pause below 30 ms, drawn from a seeded generator, moves where in a save the kill lands.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    child->Signal(SIGKILL);
    // Drains the pipe to end of file so that every report written before the kill is seen.
    while (read_some()) {
    }
    auto status = child->Wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->signal, SIGKILL);
    // The last complete report is the last save known to have finished.
    int64_t last = 0;
    // Only a report followed by its newline counts; with no newline, at stays npos, last stays 0
    // and the assertion below fails.
    size_t end = reported.rfind('\n');
    size_t at = end == std::string::npos ? end : reported.rfind("saved ", end);
    // The number starts right after the six bytes of "saved ".
    if (at != std::string::npos) last = std::atoll(reported.c_str() + at + 6);
    ASSERT_GE(last, 3);
    auto text = fs::ReadFile(file);
    ASSERT_TRUE(text.ok()) << "round " << round << ": " << text.error().message();
    State state;
    auto record = std::make_shared<KubeState>();
    state.Plugins["Kube"] = rt::MakeAny(record);
    ASSERT_FALSE(DecodeState(*text, state)) << "round " << round << ": " << *text;
    // The save after the last reported one may have completed before the kill.
    EXPECT_TRUE(record->Port == last || record->Port == last + 1)
        << "round " << round << ": file has " << record->Port << ", last reported " << last;
    // Save n holds n steps and a Note of n % 4096 bytes, so matching both against Port shows that
    // the file holds a single save rather than a mix.
    EXPECT_EQ(state.Steps.size(), static_cast<size_t>(record->Port));
    EXPECT_EQ(record->Note.size(), static_cast<size_t>(record->Port % 4096));
  }
}

}  // namespace
}  // namespace drovo::cluster
