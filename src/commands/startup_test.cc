/*
 * Tests the start-up helpers. The signal context must be canceled by the first SIGINT or SIGTERM,
 * and later signals must not end the process. ApplyDrovoDir must change into DROVODIR and unset
 * it, leave an unset or empty value alone, and report a failed chdir.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "commands/commands.h"

namespace drovo::commands {
namespace {

using namespace std::chrono_literals;

TEST(SignalContextTest, FirstSignalCancelsAndLaterOnesAreSwallowed) {
  drovo::Context ctx = SignalContext();
  EXPECT_FALSE(ctx.Done());
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_TRUE(ctx.Err().Is(drovo::Context::Canceled()));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  // Had a later signal reached default handling, the process would have ended before SUCCEED; the
  // sleep gives the waiting thread time to take both signals.
  std::this_thread::sleep_for(100ms);  // the process is still here to finish the test
  SUCCEED();
}

TEST(ApplyDrovoDirTest, ChangesIntoTheDirectoryAndForgetsTheVariable) {
  const std::string start = std::filesystem::current_path();
  ::unsetenv("DROVODIR");
  EXPECT_FALSE(ApplyDrovoDir());
  ::setenv("DROVODIR", "", 1);
  EXPECT_FALSE(ApplyDrovoDir());
  EXPECT_EQ(std::filesystem::current_path(), start);
  EXPECT_NE(::getenv("DROVODIR"), nullptr) << "an empty value is left alone";

  std::string dir = std::filesystem::temp_directory_path() / "drovo-startup-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ::setenv("DROVODIR", dir.c_str(), 1);
  EXPECT_FALSE(ApplyDrovoDir());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
  EXPECT_EQ(::getenv("DROVODIR"), nullptr);

  ASSERT_EQ(::chdir(start.c_str()), 0);
  // The directory is gone, so the same path now makes chdir fail with "no such file or directory".
  std::filesystem::remove(dir);
  ::setenv("DROVODIR", dir.c_str(), 1);
  EXPECT_EQ(ApplyDrovoDir().message(), "chdir " + dir + ": no such file or directory");
  ::unsetenv("DROVODIR");
}

}  // namespace
}  // namespace drovo::commands
