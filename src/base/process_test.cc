/*
 * Exercises process launching and the filesystem helpers through their public calls. Each process
 * test builds a ProcessOptions and then either runs it to completion with RunProgram, which feeds
 * a stdin string and collects piped output and the exit status, or calls Process::Start directly
 * to check start failures and, with Wait, cancellation. The filesystem test works inside a TempDir
 * and checks that its tree is gone once the object leaves scope.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/fs.h"

namespace drovo {
namespace {

using namespace std::chrono_literals;

TEST(ProcessTest, RunPassesArgumentsEnvironmentDirectoryAndInput) {
  auto dir = fs::TempDir::Make("drovo-test-");
  ASSERT_TRUE(dir.ok());
  ProcessOptions options;
  // The hostile-looking last argument is expanded only as the quoted "$1", so it must come back
  // printed verbatim rather than run, showing that each argv element reaches the program as one
  // unsplit word.
  options.argv = {"sh", "-c",
                  "printf '%s|%s|%s|' \"$1\" \"$GREETING\" \"$(pwd)\"; cat; echo oops >&2; exit 3",
                  "sh", "a b; rm -rf /"};
  // The child's environment is given explicitly; PATH is included so the shell can still locate
  // cat.
  options.env = std::vector<std::string>{"GREETING=hello", "PATH=/usr/bin:/bin"};
  options.dir = dir->path();
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::kPipe;
  auto result = drovo::RunProgram(Context::Background(), options, "from stdin");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "a b; rm -rf /|hello|" + dir->path() + "|from stdin");
  EXPECT_EQ(result->stderr_text, "oops\n");
  // A nonzero exit is reported in the status while the result itself stays ok.
  EXPECT_EQ(result->status.code, 3);
  EXPECT_EQ(result->status.String(), "exit status 3");
}

TEST(ProcessTest, StandardErrorCanFollowStandardOutput) {
  ProcessOptions options;
  options.argv = {"sh", "-c", "echo one; echo two >&2; echo three"};
  options.stdout_mode = Stdio::kPipe;
  // Routing stderr to kStdout merges both streams into one pipe, so the lines arrive in the order
  // written and stderr_text stays empty.
  options.stderr_mode = Stdio::kStdout;
  auto result = drovo::RunProgram(Context::Background(), options, "");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "one\ntwo\nthree\n");
  EXPECT_EQ(result->stderr_text, "");

  // With stdout pointed at itself there is no stream for stderr to follow, so Start must refuse
  // the options.
  options.stdout_mode = Stdio::kStdout;
  EXPECT_FALSE(Process::Start(Context::Background(), options).ok());
}

TEST(ProcessTest, CancellationKillsTheProcess) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  ProcessOptions options;
  options.argv = {"sleep", "30"};
  auto process = Process::Start(ctx, options);
  ASSERT_TRUE(process.ok());
  auto start = std::chrono::steady_clock::now();
  // The thread is joined before the asserts because an ASSERT failure returns early, and
  // destroying a joinable std::thread terminates the program.
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto status = process->Wait();
  canceller.join();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->String(), "signal: killed");
  // The 20s bound is well under the 30s sleep, so passing shows the kill rather than a natural
  // exit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(ProcessTest, MissingProgramsAndDirectoriesAreErrors) {
  ProcessOptions options;
  options.argv = {"no-such-program-drovo"};
  auto missing = Process::Start(Context::Background(), options);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "exec: \"no-such-program-drovo\": executable file not found in $PATH");

  options.argv = {"true"};
  options.dir = "/no/such/dir";
  auto bad_dir = Process::Start(Context::Background(), options);
  EXPECT_FALSE(bad_dir.ok());

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // Clearing dir leaves the already cancelled context as the only reason for Start to fail.
  options.dir.clear();
  auto cancelled = Process::Start(ctx, options);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().Is(Context::Canceled()));
}

TEST(FsTest, WriteReadMkdirRemoveAndTempDirs) {
  std::string kept;
  {
    auto dir = fs::TempDir::Make("drovo-");
    ASSERT_TRUE(dir.ok());
    kept = dir->path();
    std::string nested = dir->path() + "/a/b/c";
    // MkdirAll and WriteFile return an Error that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(fs::MkdirAll(nested));
    EXPECT_TRUE(fs::IsDir(nested));
    auto st = fs::Stat(dir->path() + "/a");
    ASSERT_TRUE(st.ok());
    // Intermediate directories are created with mode 0700, and files are written with 0600.
    EXPECT_EQ(st->st_mode & 0777, 0700u);

    std::string file = nested + "/f";
    ASSERT_FALSE(fs::WriteFile(file, "one"));
    EXPECT_EQ(fs::Stat(file)->st_mode & 0777, 0600u);
    ASSERT_FALSE(fs::WriteFileAtomic(file, "two"));
    EXPECT_EQ(*fs::ReadFile(file), "two");
    // Only "f" is listed, so the atomic replace leaves no side file behind in the directory.
    EXPECT_EQ(*fs::ReadDirNames(nested), std::vector<std::string>{"f"});

    auto missing = fs::ReadFile(dir->path() + "/nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "open " + dir->path() + "/nope: no such file or directory");
    // The error names the path component that is a file, not the full path that was asked for.
    EXPECT_EQ(fs::MkdirAll(file + "/x").message(), "mkdir " + file + ": not a directory");
  }
  EXPECT_FALSE(fs::Exists(kept)) << "TempDir removes its tree";
}

}  // namespace
}  // namespace drovo
