// Starting outside programs, and replacing the current process.
//
// Programs are started with an argument vector (never through a shell), an optional environment
// and working directory, and each standard stream inherited, discarded or connected to a pipe.
// A started process is killed (SIGKILL) when the context it was started with is cancelled.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"

namespace drovo {

// Where a child's standard stream goes. kStdout is for stderr only: the child's standard error
// goes wherever its standard output goes, interleaved as written (a shell's 2>&1).
enum class Stdio { kInherit, kNull, kPipe, kStdout };

struct ProcessOptions {
  // argv[0] names the program: a path containing "/" is used as is, a bare name is looked up in
  // PATH (LookPath).
  std::vector<std::string> argv;
  // The child's environment as "NAME=value" entries; nullopt inherits this process's environment.
  std::optional<std::vector<std::string>> env;
  // The child's working directory; empty keeps this process's.
  std::string dir;
  Stdio stdin_mode = Stdio::kInherit;
  Stdio stdout_mode = Stdio::kInherit;
  Stdio stderr_mode = Stdio::kInherit;
};

// How a process ended: an exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;    // valid when signal == 0
  int signal = 0;  // the terminating signal, 0 when the process exited
  bool success() const { return signal == 0 && code == 0; }
  // Go's text: "exit status 1" or "signal: killed".
  std::string String() const;
};

// A started child process. Not copyable; movable. Destroying a Process that was not waited for
// kills and reaps it, so no child outlives its owner unnoticed.
class Process {
 public:
  static Result<Process> Start(const Context& ctx, ProcessOptions options);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const;
  // The parent's ends of the pipes asked for (invalid when that stream was not a pipe). Callers
  // may read/write them and close them (reset()) when done; stdin must be closed for programs
  // that read to the end of their input.
  UniqueFd& stdin_pipe();
  UniqueFd& stdout_pipe();
  UniqueFd& stderr_pipe();

  // Waits for the process to end and reaps it. Returns its status; an error only when waiting
  // itself failed. Calling Wait again returns the same status.
  Result<ExitStatus> Wait();
  // Sends `signal` unless the process has already been reaped.
  void Signal(int signal);

 private:
  struct Shared;
  explicit Process(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

struct RunResult {
  ExitStatus status;
  std::string stdout_text;  // empty unless stdout_mode was kPipe
  std::string stderr_text;  // empty unless stderr_mode was kPipe
};

// Starts the program, feeds it `input` on stdin when stdin_mode is kPipe, collects the piped
// outputs and waits. A non-zero exit is not an error here: look at `status`.
Result<RunResult> RunProgram(const Context& ctx, ProcessOptions options,
                             std::string_view input = {});

// Go's exec.LookPath: a name with a "/" is checked as is; otherwise the first executable regular
// file of that name in PATH. Error: "exec: %q: executable file not found in $PATH".
Result<std::string> LookPath(std::string_view name);

// Replaces the current process with `argv` (argv[0] looked up as by LookPath) and `env`. Returns
// only on failure.
Error Exec(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// This process's environment as "NAME=value" entries.
std::vector<std::string> Environ();

}  // namespace drovo
