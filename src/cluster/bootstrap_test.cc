// The bootstrap object over three real sshd nodes on loopback.
#include "cluster/bootstrap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "httpsproxy/proxy.h"
#include "rt/native.h"
#include "sshd_fixture.h"

namespace drovo::cluster {

// A plugin record stored under "Kube" in the state file.
struct PluginRecord {
  std::string Release;
  int64_t Count = 0;
};
DROVO_RT_RECORD(PluginRecord)
void DescribeRt(rt::RecordDescriber<PluginRecord>& d) {
  d.Named("example.com/plugin", "PluginRecord");
  // These tags give the keys "release" and "count" in the saved JSON; omitempty drops count when
  // zero.
  d.Field("Release", &PluginRecord::Release, R"(json:"release")");
  d.Field("Count", &PluginRecord::Count, R"(json:"count,omitempty")");
}

namespace {

using sshclient::testing::Agent;
using sshclient::testing::Sshd;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects log lines; safe from many threads.
class LineWriter : public Writer {
 public:
  // Node tasks log from several threads at once, so every access takes the mutex.
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  int Count(std::string_view needle) {
    std::string t = Text();
    int n = 0;
    // The search resumes one past each match, so overlapping occurrences are counted too.
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Shared by every test of the suite: one agent, three sshd servers and one key, started once.
struct Cluster {
  std::unique_ptr<Agent> agent;
  std::vector<std::unique_ptr<Sshd>> nodes;
  std::unique_ptr<fs::TempDir> dir;
  std::string key;
};

Cluster* g_cluster = nullptr;

class BootstrapTest : public ::testing::Test {
 protected:
  // A failed ASSERT here only returns from this function, leaving g_cluster partly filled.
  static void SetUpTestSuite() {
    g_cluster = new Cluster();
    auto agent = Agent::Start();
    ASSERT_TRUE(agent.ok()) << agent.error().message();
    g_cluster->agent = std::move(*agent);
    auto dir = fs::TempDir::Make("drovo-bootstrap-");
    ASSERT_TRUE(dir.ok());
    g_cluster->dir = std::make_unique<fs::TempDir>(std::move(*dir));
    g_cluster->key = path::Join(g_cluster->dir->path(), "id");
    // MakeKey and Authorize return an Error, which is false on success.
    ASSERT_FALSE(sshclient::testing::MakeKey(g_cluster->key));
    for (int i = 0; i < 3; ++i) {
      auto sshd = Sshd::Start();
      ASSERT_TRUE(sshd.ok()) << sshd.error().message();
      ASSERT_FALSE((*sshd)->Authorize(g_cluster->key + ".pub"));
      g_cluster->nodes.push_back(std::move(*sshd));
    }
  }
  static void TearDownTestSuite() {
    delete g_cluster;
    g_cluster = nullptr;
  }

  // A fresh directory per test, so no test sees another test's state file or home directory.
  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-env-");
    ASSERT_TRUE(dir.ok());
    env_dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    record_ = std::make_shared<PluginRecord>();
  }
  void TearDown() override {
    // InitWith keeps its temporary directory, so each one recorded by MakeBootstrap is removed
    // here.
    for (const std::string& tmp : tmp_dirs_) (void)fs::RemoveAll(tmp);
  }

  // The configuration of the three nodes, n1 (master) and n2, n3 (workers).
  config::DrovoConfig MakeConfig(bool ssh = true) {
    std::string doc = "ssh:\n  profiles:\n";
    for (int i = 0; i < 3; ++i) {
      doc +=
          Sprintf("    p%d: {user: %s, key: %s, port: %d}\n", i + 1,
                  sshclient::testing::CurrentUser(), g_cluster->key, g_cluster->nodes[i]->port());
    }
    doc += "cluster:\n  nodes:\n";
    for (int i = 0; i < 3; ++i) {
      doc += Sprintf("    - {name: n%d, roles: [%s], ssh: {host: 127.0.0.1, profile: p%d}}\n",
                     i + 1, i == 0 ? "master" : "worker", i + 1);
    }
    // Only the bootstrap plugin kind yields a plugin, "Kube"; the ssh argument feeds its SSH
    // annotation, and with false RunOnNodes refuses to run.
    auto loader =
        [ssh](config::PluginKind kind,
              const std::vector<std::string>&) -> Result<std::vector<config::PluginConfig>> {
      std::vector<config::PluginConfig> out;
      if (kind != config::BootstrapPlugin) return out;
      config::PluginConfig c;
      c.ID = "Kube";
      c.Annotations[config::EnableSSHAnnotation] = ssh ? "true" : "false";
      c.Config = rt::MakeAny(std::make_shared<PluginRecord>());
      out.push_back(std::move(c));
      return out;
    };
    auto parsed = config::Parse(doc, true, loader);
    EXPECT_TRUE(parsed.ok()) << parsed.error().message();
    return *parsed;
  }

  InitEnv Env() {
    InitEnv env;
    drovofs::Dir root = drovofs::FromPath(env_dir_->path());
    env.state_file = root.Subdir(".drovo").File("drovo.state");
    env.home_dir = root.Subdir("home");
    env.certs_dir = root.Subdir(".certs");
    // Known hosts are kept in the test's own directory.
    env.client_options = {sshclient::WithKnownHostsDir(env_dir_->path())};
    return env;
  }

  std::unique_ptr<Bootstrap> MakeBootstrap(const Context& ctx, bool ssh = true,
                                           std::vector<BootstrapOption> options = {}) {
    // Inserted first, so options passed by the caller apply after it and all output goes to log_.
    options.insert(options.begin(), WithLogger(NewLoggerTo("drovo", log_)));
    // The plugin state points at record_, the object the steps change and a reload refills in
    // place.
    auto b = InitWith(Env(), ctx, MakeConfig(ssh), {{"Kube", rt::MakeAny(record_)}}, options);
    EXPECT_TRUE(b.ok()) << b.error().message();
    if (!b.ok()) return nullptr;
    // Remembered for TearDown to remove.
    tmp_dirs_.push_back((*b)->TmpDir().Path());
    return std::move(*b);
  }

  static FilterFn All() {
    return [](const std::string&, const std::vector<std::string>&) { return true; };
  }

  std::shared_ptr<LineWriter> log_ = std::make_shared<LineWriter>();
  std::unique_ptr<fs::TempDir> env_dir_;
  std::shared_ptr<PluginRecord> record_;
  std::vector<std::string> tmp_dirs_;
};

TEST_F(BootstrapTest, StepOnEveryNodeRunsOnceAndIsSkippedOnRerun) {
  std::atomic<int> bodies{0};
  auto install = [&](const Context&, Bootstrap& b, sshclient::Client& client,
                     const drovofs::Dir& dir, const Logger& logger) -> Error {
    EXPECT_TRUE(dir.Exist());
    EXPECT_EQ(path::Base(dir.Path()), client.Name());
    // NewStep("install", node) runs the body only when that step is not yet recorded in State,
    // which is why bodies stays 3 on the second object.
    return b.State->NewStep("install", client.Name())([&]() -> Error {
      ++bodies;
      auto session = client.NewSession();
      if (!session.ok()) return session.error();
      auto out = session->Output("echo hello from $0");
      if (!out.ok()) return out.error();
      logger.Info(*out);
      // Three node tasks increment the same record, so the change is made under the State lock.
      b.State->Lock();
      ++record_->Count;
      b.State->Unlock();
      return {};
    });
  };
  {
    auto b = MakeBootstrap(Context::Background());
    ASSERT_TRUE(b);
    b->RunOnNodes("Install", install, All());
    EXPECT_FALSE(b->Error(false)) << b->Error(false).message();
    EXPECT_EQ(bodies, 3);
    record_->Release = "v1 <beta>";
    EXPECT_FALSE(b->SaveState(true));
    auto c = b->GetClient("n2");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ((*c)->Name(), "n2");
    EXPECT_EQ(b->GetClient("n9").error().message(), "no client for n9");
  }
  EXPECT_EQ(log_->Count("[INFO|drovo] Install\n"), 1);
  EXPECT_EQ(log_->Count("    [INFO|n1] hello from"), 1);
  auto text = Env().state_file.ReadAll();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\"steps\":{\"install:n1\":true,\"install:n2\":true,\"install:n3\":true},"
            "\"plugin_states\":{\"Kube\":{\"release\":\"v1 \\u003cbeta\\u003e\",\"count\":3}}}\n");
  // The state file is written readable and writable by its owner only.
  EXPECT_EQ(fs::Stat(Env().state_file.Path())->st_mode & 0777, 0600u);

  // A second bootstrap object from the same file skips the steps and reloads the record in place.
  *record_ = PluginRecord{};
  auto again = MakeBootstrap(Context::Background());
  ASSERT_TRUE(again);
  EXPECT_EQ(record_->Release, "v1 <beta>");
  EXPECT_EQ(record_->Count, 3);
  again->RunOnNodes("Install", install, All());
  EXPECT_FALSE(again->Error(false));
  EXPECT_EQ(bodies, 3);
}

TEST_F(BootstrapTest, FailuresAccumulateAndLaterRunsAreSkipped) {
  auto b = MakeBootstrap(Context::Background());
  ASSERT_TRUE(b);
  // A filter selecting nothing: nothing is logged, nothing recorded.
  b->RunOnNodes(
      "Nothing", [](auto&&...) { return Error::New("never"); },
      [](const std::string&, const std::vector<std::string>&) { return false; });
  EXPECT_FALSE(b->Error(false));
  EXPECT_EQ(log_->Text(), "");

  std::vector<std::string> seen_roles;
  std::mutex mu;
  b->RunOnNodes(
      "Configure",
      [](const Context&, Bootstrap&, sshclient::Client& client, const drovofs::Dir&,
         const Logger&) -> Error {
        if (client.Name() == "n1") return {};
        return Errorf("boom %s", client.Name());
      },
      [&](const std::string& name, const std::vector<std::string>& roles) {
        std::lock_guard lock(mu);
        // Every node here has one role, so at(0) is in range.
        seen_roles.push_back(name + "=" + roles.at(0));
        return true;
      });
  EXPECT_THAT(seen_roles, ElementsAre("n1=master", "n2=worker", "n3=worker"));
  std::string text = b->Error(false).message();
  // The order is the order in which the results arrived.
  std::string a = "\t* error during \"Configure\" on node n2: boom n2";
  std::string c = "\t* error during \"Configure\" on node n3: boom n3";
  // Tasks finish in any order, so both orders of the two failures are accepted.
  EXPECT_TRUE(text == "2 errors occurred:\n" + a + "\n" + c + "\n\n" ||
              text == "2 errors occurred:\n" + c + "\n" + a + "\n\n")
      << text;

  bool ran = false;
  // Run comes after a recorded error, so only a warning is logged and the body never runs.
  b->Run("Later", [&](auto&&...) {
    ran = true;
    return Error();
  });
  b->RunOnNodes(
      "Later nodes",
      [&](auto&&...) {
        ran = true;
        return Error();
      },
      All());
  EXPECT_FALSE(ran);
  EXPECT_EQ(log_->Count("[WARN|drovo] Later: skipped due to a previous bootstrap error\n"), 1);
  EXPECT_EQ(log_->Count("[WARN|drovo] Later nodes: skipped due to a previous bootstrap error\n"),
            1);
}

TEST_F(BootstrapTest, PanicsBecomeResultsAndClusterRunsUseTheirDirectory) {
  auto b = MakeBootstrap(Context::Background());
  ASSERT_TRUE(b);
  // Only n3 is selected. Because the body throws, the "on node" prefix added inside the task is
  // never applied and only Await's prefix remains.
  b->RunOnNodes(
      "Panics",
      [](const Context&, Bootstrap&, sshclient::Client&, const drovofs::Dir&, const Logger&)
          -> Error { throw std::runtime_error("index out of range [5] with length 3"); },
      [](const std::string& name, const std::vector<std::string>&) { return name == "n3"; });
  EXPECT_EQ(
      b->Error(false).message(),
      "1 error occurred:\n\t* error during \"Panics\" index out of range [5] with length 3\n\n");

  auto other = MakeBootstrap(Context::Background());
  ASSERT_TRUE(other);
  std::string dir_seen;
  other->Run(
      "Deploy",
      [&](const Context&, Bootstrap&, const drovofs::Dir& dir, const Logger& logger) -> Error {
        dir_seen = dir.Path();
        logger.Info("working");
        return Error::New("kubectl failed");
      });
  // Run uses the directory "tmp" under the temporary directory, and it exists when the body runs.
  EXPECT_EQ(dir_seen, path::Join(other->TmpDir().Path(), "tmp"));
  EXPECT_TRUE(fs::IsDir(dir_seen));
  EXPECT_EQ(other->Error(false).message(),
            "1 error occurred:\n\t* error during \"Deploy\" error during \"Deploy\": kubectl "
            "failed\n\n");
  // The child logger's line is indented under the step's own line.
  EXPECT_THAT(log_->Text(), HasSubstr("[INFO|drovo] Deploy\n    [INFO|cluster] working\n"));
}

TEST_F(BootstrapTest, WithoutSshNodeRunsFailAndClusterRunsWork) {
  auto b = MakeBootstrap(Context::Background(), /*ssh=*/false);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->GetClient("n1").ok());
  int runs = 0;
  b->Run("Prepare", [&](auto&&...) {
    ++runs;
    return Error();
  });
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(b->Error(false));
  b->RunOnNodes(
      "Nodes", [&](auto&&...) { return Error(); }, All());
  // The refusal is recorded like a failure, so the next Run is skipped as well.
  EXPECT_EQ(b->Error(false).message(),
            "1 error occurred:\n\t* error during \"Nodes\" RunOnNodes can only be used with mode "
            "ssh, use Run instead\n\n");
  b->Run("After", [&](auto&&...) {
    ++runs;
    return Error();
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(log_->Count("[WARN|drovo] After: skipped due to a previous bootstrap error\n"), 1);
}

// SIGINT cancels the action's context, as the front end's signal task does.
int g_signal_pipe[2] = {-1, -1};
// The handler only writes one byte; the cancellation itself happens on the signal task's thread.
void OnSigint(int) {
  char c = 1;
  (void)!::write(g_signal_pipe[1], &c, 1);
}

TEST_F(BootstrapTest, InterruptionWaitsForEveryNodeTask) {
  ASSERT_EQ(::pipe(g_signal_pipe), 0);
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = OnSigint;
  ASSERT_EQ(::sigaction(SIGINT, &sa, &old), 0);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread signal_task([&, cancel = cancel] {
    char c;
    if (::read(g_signal_pipe[0], &c, 1) == 1) cancel();
  });

  auto b = MakeBootstrap(ctx);
  ASSERT_TRUE(b);
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  // The signal is sent only after all three tasks are inside their bodies, so the cancellation
  // reaches every one of them.
  std::thread sender([&] {
    while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(::getpid(), SIGINT);
  });
  b->RunOnNodes(
      "Long",
      [&](const Context& task_ctx, Bootstrap&, sshclient::Client& client, const drovofs::Dir&,
          const Logger&) -> Error {
        ++started;
        // Blocks until the context is cancelled by the signal.
        task_ctx.Wait();
        // Still working after the cancellation: the engine must wait for this.
        auto session = client.NewSession();
        if (session.ok()) (void)session->Run("sleep 0.2");
        ++finished;
        return client.Name() == "n2" ? Error::New("stopped") : Error();
      },
      All());
  // Checked right after RunOnNodes returns: all three tasks finished, so Await waited through the
  // cancellation.
  EXPECT_EQ(finished, 3);
  sender.join();
  signal_task.join();
  ::sigaction(SIGINT, &old, nullptr);
  ::close(g_signal_pipe[0]);
  ::close(g_signal_pipe[1]);

  EXPECT_EQ(
      log_->Count("[INFO|drovo] Interruption requested by user, waiting \"Long\" to finish\n"), 1);
  // All tasks block until the cancellation, so "cancelled by user" is recorded before any task
  // result; n2's later failure is still collected.
  EXPECT_EQ(b->Error(false).message(),
            "2 errors occurred:\n\t* cancelled by user\n\t* error during \"Long\" on node n2: "
            "stopped\n\n");

  // Exit functions: last registered first, all with the error as it was before any ran.
  std::vector<std::string> calls;
  b->RunOnExit([&](const Error& err) {
    calls.push_back("A:" + std::to_string(MultiError::PartsOf(err).size()));
    return Error::New("exit A");
  });
  b->RunOnExit([&](const Error& err) {
    calls.push_back("B:" + std::to_string(MultiError::PartsOf(err).size()));
    return Error::New("exit B");
  });
  // SaveState(true) runs the exit functions: two errors before them plus their two failures give
  // four.
  Error saved = b->SaveState(true);
  EXPECT_THAT(calls, ElementsAre("B:2", "A:2"));
  EXPECT_THAT(saved.message(), HasSubstr("4 errors occurred:"));
  EXPECT_THAT(saved.message(), HasSubstr("\t* exit B\n\t* exit A\n\n"));
  EXPECT_TRUE(Env().state_file.Exist());
}

TEST_F(BootstrapTest, InitEnvironmentOptionsAndErrors) {
  ::unsetenv("HTTPS_PROXY");
  auto b = MakeBootstrap(Context::Background(), true, {WithHTTPSProxy()});
  ASSERT_TRUE(b);
  std::string home = Env().home_dir.Path();
  EXPECT_EQ(std::string(::getenv("SSL_CERT_DIR")), Env().certs_dir.Path() + ":/etc/ssl/certs");
  EXPECT_EQ(std::string(::getenv("HELM_CACHE_HOME")), home + "/.cache/helm");
  EXPECT_EQ(std::string(::getenv("HELM_CONFIG_HOME")), home + "/.config/helm");
  EXPECT_EQ(std::string(::getenv("HELM_DATA_HOME")), home + "/.local/share/helm");
  ASSERT_NE(b->Proxy(), nullptr);
  EXPECT_EQ(std::string(::getenv("HTTPS_PROXY")), b->Proxy()->Addr());
  EXPECT_THAT(b->Proxy()->Addr(), ::testing::StartsWith("127.0.0.1:"));
  EXPECT_EQ(b->HomeDir().Path(), home);
  EXPECT_THAT(path::Base(b->TmpDir().Path()), ::testing::StartsWith("drovo-"));
  EXPECT_EQ(b->GetKubeConfig(), "");
  b->SetKubeConfig("/k/config");
  EXPECT_EQ(std::string(::getenv("KUBECONFIG")), "/k/config");

  // A failing option stops Init.
  auto failing =
      InitWith(Env(), Context::Background(), MakeConfig(), {{"Kube", rt::MakeAny(record_)}},
               {[](Bootstrap&) { return Error::New("no way"); }});
  // The option's error stops InitWith and is wrapped once.
  EXPECT_EQ(failing.error().message(), "while setting bootstrap option: no way");

  // A state file that does not parse.
  ASSERT_FALSE(Env().state_file.Create("{\"steps\":"));
  auto broken = InitWith(Env(), Context::Background(), MakeConfig(), {}, {});
  EXPECT_EQ(broken.error().message(), "while parsing state file: unexpected end of JSON input");
  ASSERT_FALSE(Env().state_file.Create("{}"));
  // "{}" decodes, but a plugin state given by value instead of a pointer is rejected.
  auto not_pointer = InitWith(Env(), Context::Background(), MakeConfig(),
                              {{"Kube", rt::MakeAny(PluginRecord{})}}, {});
  EXPECT_EQ(not_pointer.error().message(),
            "while parsing state file: state config for plugin must be a pointer to a struct");
}

}  // namespace
}  // namespace drovo::cluster
