/*
 * Tests the logger's line format and indentation, the rule that the plain methods never format,
 * how relays split lines, the relay's 65,536-byte limit and whole lines under concurrent writers.
 * Every check goes through a writer that keeps each Write as a separate string, so the test also
 * sees how many writes each line took.
 */
#include "cluster/logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drovo::cluster {
namespace {

// Records every write separately so tests can check the one-write-per-line rule.
class RecordingWriter final : public Writer {
 public:
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(data);
    return Error();
  }
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

// Indentation follows depth alone: the root has none, the child four blanks and the grandchild
// eight.
TEST(LoggerTest, LinesCarryLevelLabelAndIndentPerChildLevel) {
  auto out = std::make_shared<RecordingWriter>();
  Logger root = NewLoggerTo("drovo", out);
  Logger child = root.New("node1");
  Logger grandchild = child.New("node1");

  root.Info("Install packages");
  child.Debug("done");
  grandchild.Warn("retrying");
  child.Error("failed");
  // Info prints its message verbatim, so "%" and "%d" stay as written; the f-variants apply Go
  // verbs, where "%%" yields one percent sign.
  root.Info("100% of 5%d");
  root.Infof("%d%% of %s", 100, "work");
  child.Warnf("%q", "x");
  grandchild.Errorf("code %d", 7);
  root.Debugf("plain");

  EXPECT_EQ(out->writes(), (std::vector<std::string>{
                               "[INFO|drovo] Install packages\n",
                               "    [DEBUG|node1] done\n",
                               "        [WARN|node1] retrying\n",
                               "    [ERROR|node1] failed\n",
                               "[INFO|drovo] 100% of 5%d\n",
                               "[INFO|drovo] 100% of work\n",
                               "    [WARN|node1] \"x\"\n",
                               "        [ERROR|node1] code 7\n",
                               "[DEBUG|drovo] plain\n",
                           }));
}

TEST(LoggerTest, LabelIsNeverTakenAsFormat) {
  auto out = std::make_shared<RecordingWriter>();
  Logger logger = NewLoggerTo("50%s", out);
  logger.Infof("n=%d", 3);
  // An argument that no verb takes is appended Go-style as %!(EXTRA int=3), while the label's "%s"
  // is never formatted.
  logger.Infof("extra", 3);
  EXPECT_EQ(out->writes(),
            (std::vector<std::string>{"[INFO|50%s] n=3\n", "[INFO|50%s] extra%!(EXTRA int=3)\n"}));
}

// Traced: "a\r\nb" yields "a" with its carriage return dropped and leaves "b" pending; the next
// write completes "bc", then an empty line, then "d\re", whose inner carriage return stays; "last"
// has no newline and is relayed by Close, after which any write fails.
TEST(LoggerTest, RelaysOutputLinesOneLevelDeeper) {
  auto out = std::make_shared<RecordingWriter>();
  Logger child = NewLoggerTo("drovo", out).New("node1");
  {
    auto stdout_writer = child.Stdout();
    ASSERT_TRUE(stdout_writer->Write("a\r\nb").ok());
    ASSERT_TRUE(stdout_writer->Write("c\n\nd\re\n").ok());
    ASSERT_TRUE(stdout_writer->Write("last").ok());
    ASSERT_TRUE(stdout_writer->Close().ok());
    EXPECT_EQ(stdout_writer->Write("x"), ErrClosedPipe());
  }
  // The root's relay prefix has four blanks, one level below the root's own unindented lines.
  auto stderr_writer = NewLoggerTo("drovo", out).Stderr();
  ASSERT_TRUE(stderr_writer->Write("oops\n").ok());
  stderr_writer.reset();  // destruction closes and flushes

  EXPECT_EQ(out->writes(), (std::vector<std::string>{
                               "        [node1|stdout]: a\n",
                               "        [node1|stdout]: bc\n",
                               "        [node1|stdout]: \n",
                               "        [node1|stdout]: d\re\n",
                               "        [node1|stdout]: last\n",
                               "    [drovo|stderr]: oops\n",
                           }));
}

TEST(LoggerTest, OverlongLineEndsTheRelay) {
  auto out = std::make_shared<RecordingWriter>();
  Logger logger = NewLoggerTo("n", out);

  // 65,535 bytes and the newline fit exactly.
  auto fits = logger.Stdout();
  // Reads of 16,384 bytes fill pending to exactly 65,536 bytes with the newline last, so the line
  // is relayed.
  ASSERT_TRUE(fits->Write(std::string(65535, 'a') + "\n").ok());
  ASSERT_TRUE(fits->Write("next\n").ok());
  fits->Close();
  ASSERT_EQ(out->writes().size(), 2u);
  EXPECT_EQ(out->writes()[0], "    [n|stdout]: " + std::string(65535, 'a') + "\n");

  // One byte more does not.
  auto one_more = logger.Stdout();
  // 65,537 bytes: pending reaches 65,536 without a newline, so the relay stops, nothing is emitted
  // and the write fails.
  EXPECT_EQ(one_more->Write(std::string(65536, 'a') + "\n"), ErrClosedPipe());
  one_more->Close();
  ASSERT_EQ(out->writes().size(), 2u);

  auto relay = logger.Stdout();
  ASSERT_TRUE(relay->Write("before\n").ok());
  // This unfinished 70,000-byte line goes past the limit after "before" has been relayed, so this
  // write and every later one fail.
  EXPECT_EQ(relay->Write(std::string(70000, 'x')), ErrClosedPipe());
  EXPECT_EQ(relay->Write("after\n"), ErrClosedPipe());
  relay->Close();
  auto writes = out->writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2], "    [n|stdout]: before\n");
}

TEST(LoggerTest, ConcurrentWritersKeepLinesWhole) {
  auto out = std::make_shared<RecordingWriter>();
  Logger logger = NewLoggerTo("n", out);
  auto relay = logger.Stdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each of the four threads writes 200 lines of 100 equal letters, interleaved with child log
    // lines on the same writer.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(relay->Write(std::string(100, static_cast<char>('a' + t)) + "\n").ok());
        logger.New("c").Infof("%d", i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  relay->Close();
  size_t relayed = 0;
  for (const auto& w : out->writes()) {
    if (w.starts_with("    [n|stdout]: ")) {
      ++relayed;
      // The 16-byte prefix "    [n|stdout]: ", then 100 letters and the newline.
      EXPECT_EQ(w.size(), 16u + 101u);
      // Bytes 16 through 115 are all one letter and byte 116 is the newline, so no relayed line
      // mixes two threads' data.
      EXPECT_EQ(w.find_first_not_of(w[16], 16), 116u) << w;
    }
  }
  // 4 threads times 200 lines; the child log lines begin with "    [INFO|c]" and are not counted.
  EXPECT_EQ(relayed, 800u);
}

// The discard logger has an empty label, and its relays succeed because they write into the
// discard sink.
TEST(LoggerTest, DiscardLoggerAcceptsEverything) {
  Logger logger = NewDiscardLogger();
  EXPECT_EQ(logger.node(), "");
  logger.Info("x");
  logger.New("child").Errorf("%d", 1);
  auto relay = logger.Stderr();
  EXPECT_TRUE(relay->Write("line\n").ok());
  EXPECT_TRUE(relay->Close().ok());
  logger.Close();
}

}  // namespace
}  // namespace drovo::cluster
