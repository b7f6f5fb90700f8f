/*
 * Implements the process-wide sinks, the logger's line formatting and the output relays behind
 * Stdout and Stderr. A Logger builds each line as one string and passes it to its writer in a
 * single Write. Each relay owns a SyncPipe and a thread: callers write into the pipe, and the
 * thread cuts the bytes into lines and writes each one, prefixed, to the logger's writer. Close
 * has to end the pipe's writing side before the thread can finish and be joined.
 */
#include "cluster/logger.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

#include "sync_pipe.h"

namespace drovo::cluster {
namespace {

// A line of relayed output may hold this many bytes, its newline included.
constexpr size_t kMaxRelayLine = 64 * 1024;

// Retries on EINTR and loops over short writes so that a line reaches standard error whole; any
// other failure is returned as the errno.
class StderrSink final : public Writer {
 public:
  Error Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(STDERR_FILENO, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::FromErrno(errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }
};

class DiscardSink final : public Writer {
 public:
  Error Write(std::string_view) override { return Error(); }
};

// The writing end handed to callers; a background thread relays its lines to the logger.
class OutputRelay final : public WriteCloser {
 public:
  // The prefix is fixed when the relay is created and puts four blanks before the logger's own
  // indentation, so a child indented by four relays its lines at eight.
  OutputRelay(Logger logger, std::string_view stream)
      : pipe_(std::make_shared<detail::SyncPipe>()) {
    std::string prefix =
        "    " + logger.ident() + "[" + logger.node() + "|" + std::string(stream) + "]: ";
    // The thread keeps its own shared references to the pipe and the writer.
    thread_ = std::thread([pipe = pipe_, writer = logger.writer(), prefix = std::move(prefix)] {
      Relay(*pipe, *writer, prefix);
    });
  }
  ~OutputRelay() override { Close(); }

  Error Write(std::string_view data) override { return pipe_->Write(data); }

  // Closing the writing side lets Relay read end of data and flush its last line; call_once makes
  // repeated Close calls, the destructor's included, join the thread only once.
  Error Close() override {
    pipe_->CloseWrite();
    std::call_once(joined_, [&] { thread_.join(); });
    return Error();
  }

 private:
  static void EmitLine(Writer& writer, const std::string& prefix, std::string_view line) {
    // Only a carriage return at the very end of a line is dropped, so "d\re\n" keeps its inner
    // one.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string text;
    text.reserve(prefix.size() + line.size() + 1);
    text.append(prefix).append(line).push_back('\n');
    (void)writer.Write(text);  // a failing log destination must not stop the command
  }

  static void Relay(detail::SyncPipe& pipe, Writer& writer, const std::string& prefix) {
    std::string pending;  // bytes of the current, unfinished line
    pending.reserve(kMaxRelayLine);
    char chunk[16 * 1024];
    for (;;) {
      // room stops pending from ever going past kMaxRelayLine: with 49,152 bytes pending, the next
      // read asks for at most 16,384.
      size_t room = kMaxRelayLine - pending.size();
      size_t n = pipe.Read(chunk, std::min(room, sizeof chunk));
      // A zero-byte read counts as end of data, and an unfinished last line is still relayed.
      if (n == 0) {
        if (!pending.empty()) EmitLine(writer, prefix, pending);
        break;
      }
      pending.append(chunk, n);
      size_t start = 0;
      for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        EmitLine(writer, prefix, std::string_view(pending).substr(start, nl - start));
      }
      pending.erase(0, start);
      // Example: 65,535 bytes plus a newline make exactly 65,536, so the newline is found and
      // pending is emptied; 65,536 bytes with no newline leave pending full, so that line is never
      // relayed and the relay stops.
      if (pending.size() >= kMaxRelayLine) break;  // the line cannot fit with its newline
    }
    // Both ends are closed so that writes after a stopped relay fail with ErrClosedPipe().
    pipe.CloseRead();
    pipe.CloseWrite();
  }

  std::shared_ptr<detail::SyncPipe> pipe_;
  std::thread thread_;
  std::once_flag joined_;
};

}  // namespace

const Error& ErrClosedPipe() {
  static const Error kErr = Error::New("io: read/write on closed pipe");
  return kErr;
}

// One sink for the whole process, shared by every logger that NewLogger makes and by all of their
// children.
std::shared_ptr<Writer> StderrWriter() {
  static const auto kSink = std::make_shared<StderrSink>();
  return kSink;
}

std::shared_ptr<Writer> DiscardWriter() {
  static const auto kSink = std::make_shared<DiscardSink>();
  return kSink;
}

Logger::Logger(std::string node, std::string ident, std::shared_ptr<Writer> writer)
    : node_(std::move(node)), ident_(std::move(ident)), writer_(std::move(writer)) {}

Logger Logger::New(std::string_view node) const {
  return Logger(std::string(node), ident_ + "    ", writer_);
}

void Logger::Line(std::string_view level, std::string_view msg) const {
  std::string text;
  // The five extra bytes are "[", "|", "] " and the newline.
  text.reserve(ident_.size() + level.size() + node_.size() + msg.size() + 5);
  text.append(ident_).append("[").append(level).append("|").append(node_).append("] ");
  text.append(msg).push_back('\n');
  (void)writer_->Write(text);
}

void Logger::Info(std::string_view msg) const { Line("INFO", msg); }
void Logger::Debug(std::string_view msg) const { Line("DEBUG", msg); }
void Logger::Warn(std::string_view msg) const { Line("WARN", msg); }
void Logger::Error(std::string_view msg) const { Line("ERROR", msg); }

std::unique_ptr<WriteCloser> Logger::Stdout() const {
  return std::make_unique<OutputRelay>(*this, "stdout");
}
std::unique_ptr<WriteCloser> Logger::Stderr() const {
  return std::make_unique<OutputRelay>(*this, "stderr");
}

Logger NewLogger(std::string_view label) { return Logger(std::string(label), "", StderrWriter()); }
Logger NewDiscardLogger() { return Logger("", "", DiscardWriter()); }
Logger NewLoggerTo(std::string_view label, std::shared_ptr<Writer> writer) {
  return Logger(std::string(label), "", std::move(writer));
}

}  // namespace drovo::cluster
