// Progress logging of deployment actions.
//
// A Logger prints lines of the form "<indent>[LEVEL|label] message" to a shared writer. Child
// loggers (New) are indented four blanks deeper than their parent, so the output of parallel node
// tasks stays readable when interleaved. Each line is produced by exactly one Write on the writer.
//
// Stdout() and Stderr() hand out writers for the output of commands: every line written to them is
// relayed as one log line "    <indent>[label|stdout]: line".
//
// Thread safety: a Logger is an immutable value; its methods may be called from any thread. Lines
// of concurrent callers interleave whole as long as the writer does not split single writes (the
// standard-error writer issues one write(2) per line).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/gofmt.h"

namespace drovo::cluster {

// A byte sink. Implementations must be safe to call from several threads at once.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  virtual Error Write(std::string_view data) = 0;
};

// A writer that must be closed when its producer is done.
class WriteCloser : public Writer {
 public:
  // Idempotent; later writes fail.
  virtual Error Close() = 0;
};

// The error of writes into a relay writer that was closed or whose relay stopped.
const Error& ErrClosedPipe();

// The process's standard error; every Write is one write(2) call (retried only on short writes).
std::shared_ptr<Writer> StderrWriter();
// Accepts and drops everything.
std::shared_ptr<Writer> DiscardWriter();

class Logger {
 public:
  // A logger printing `node` in its lines, behind `ident`, to `writer` (shared with children).
  Logger(std::string node, std::string ident, std::shared_ptr<Writer> writer);

  const std::string& node() const { return node_; }
  const std::string& ident() const { return ident_; }
  const std::shared_ptr<Writer>& writer() const { return writer_; }

  // A child logger: four blanks more indentation, the given label, the same writer.
  Logger New(std::string_view node) const;

  // One line each; the message is printed unchanged (a % in it is not a verb).
  void Info(std::string_view msg) const;
  void Debug(std::string_view msg) const;
  void Warn(std::string_view msg) const;
  void Error(std::string_view msg) const;

  // One line each; the message is `format` applied to `args` with Go's verbs.
  template <typename... Args>
  void Infof(std::string_view format, const Args&... args) const {
    Info(Sprintf(format, args...));
  }
  template <typename... Args>
  void Debugf(std::string_view format, const Args&... args) const {
    Debug(Sprintf(format, args...));
  }
  template <typename... Args>
  void Warnf(std::string_view format, const Args&... args) const {
    Warn(Sprintf(format, args...));
  }
  template <typename... Args>
  void Errorf(std::string_view format, const Args&... args) const {
    Error(Sprintf(format, args...));
  }

  // A writer whose lines are relayed as "    <ident>[<node>|stdout]: <line>" (resp. stderr) by a
  // background task. Lines end at a newline; a carriage return before it is dropped; a last line
  // without newline is relayed on Close. A line may hold at most 65,536 bytes with its newline: a
  // longer one stops the relay and every write after that fails with ErrClosedPipe(). Writes block
  // until the relay has taken the data (there is no buffer). Close() waits until the relay has
  // written its last line; destroying the writer closes it. The caller owns the writer.
  std::unique_ptr<WriteCloser> Stdout() const;
  std::unique_ptr<WriteCloser> Stderr() const;

  // Does nothing: a logger owns nothing.
  void Close() const {}

 private:
  void Line(std::string_view level, std::string_view msg) const;

  std::string node_;
  std::string ident_;
  std::shared_ptr<Writer> writer_;
};

// A root logger writing to standard error.
Logger NewLogger(std::string_view label);
// A root logger with an empty label whose output is discarded.
Logger NewDiscardLogger();
// A root logger writing to `writer` (for embedders and tests).
Logger NewLoggerTo(std::string_view label, std::shared_ptr<Writer> writer);

}  // namespace drovo::cluster
