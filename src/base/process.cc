/*
 * Starts child processes with posix_spawn and keeps each one's pid, reaped flag, exit status and
 * parent pipe ends in a Shared block guarded by one mutex. Start resolves the program with
 * LookPath, resets signal handling, wires the three standard streams and spawns the child. It then
 * registers a context callback that kills the child while it is unreaped. Wait reaps the child and
 * caches its status; the destructor and move assignment kill and reap a child that is still
 * running. RunProgram chains Start, Pump and Wait, while Exec replaces the current image instead
 * of spawning.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/gofmt.h"
#include "base/path.h"

// The process environment array: Environ copies it, and Start uses that copy when no env is given.
extern char** environ;

namespace drovo {

// Common signals get short names; any other prints its number, so signal 10 gives "signal: 10".
std::string ExitStatus::String() const {
  if (signal != 0) {
    const char* name = nullptr;
    switch (signal) {
      case SIGKILL:
        name = "killed";
        break;
      case SIGTERM:
        name = "terminated";
        break;
      case SIGINT:
        name = "interrupt";
        break;
      case SIGSEGV:
        name = "segmentation fault";
        break;
      case SIGABRT:
        name = "aborted";
        break;
      case SIGPIPE:
        name = "broken pipe";
        break;
      case SIGHUP:
        name = "hangup";
        break;
      default:
        break;
    }
    return name ? std::string("signal: ") + name : Sprintf("signal: %d", signal);
  }
  return Sprintf("exit status %d", code);
}

// Shared is owned through shared_ptr so the cancel callback can hold only a weak_ptr to it. mu
// serializes pid, reaped and status among Signal, Wait and that callback.
struct Process::Shared {
  std::mutex mu;
  pid_t pid = -1;
  bool reaped = false;
  ExitStatus status;
  UniqueFd stdin_pipe, stdout_pipe, stderr_pipe;
  CancelRegistration on_cancel;
};

namespace {

bool IsExecutableFile(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  // Any execute bit on a regular file counts. stat follows symbolic links, so a link to an
  // executable qualifies.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Reads everything available from several pipes until all are closed, while writing `input`.
Error Pump(UniqueFd& in, std::string_view input, UniqueFd& out, std::string& out_text,
           UniqueFd& err, std::string& err_text) {
  size_t written = 0;
  // With nothing to write, stdin is closed at once so the child sees end of input immediately.
  if (in && input.empty()) in.reset();
  // Non-blocking stdin makes a large write return partially instead of blocking while the child is
  // itself blocked writing output that is not being read.
  if (in) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  char buf[65536];
  // Each closed stream leaves the poll set, and poll waits without timeout on the rest; the loop
  // ends once all three are closed.
  while (in || out || err) {
    pollfd fds[3];
    int n = 0;
    int in_i = -1, out_i = -1, err_i = -1;
    if (in) {
      in_i = n;
      fds[n++] = {in.get(), POLLOUT, 0};
    }
    if (out) {
      out_i = n;
      fds[n++] = {out.get(), POLLIN, 0};
    }
    if (err) {
      err_i = n;
      fds[n++] = {err.get(), POLLIN, 0};
    }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    // Any event, including POLLERR or POLLHUP, triggers a write attempt. A hard error closes
    // stdin, while EAGAIN and EINTR retry on the next round.
    if (in_i >= 0 && fds[in_i].revents != 0) {
      ssize_t w = ::write(in.get(), input.data() + written, input.size() - written);
      if (w < 0 && errno != EAGAIN && errno != EINTR) {
        in.reset();  // the child stopped reading (EPIPE): not an error of ours
      } else if (w > 0) {
        written += static_cast<size_t>(w);
        if (written == input.size()) in.reset();
      }
    }
    // Each ready pipe gets one read of up to 64 KiB per round. End of file or a real error closes
    // the pipe; EINTR and EAGAIN leave it open.
    auto drain = [&](int index, UniqueFd& fd, std::string& text) {
      if (index < 0 || fds[index].revents == 0) return;
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        text.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(out_i, out, out_text);
    drain(err_i, err, err_text);
  }
  return {};
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  std::string file(name);
  // A name with a slash bypasses PATH. Failure reports EACCES text when the file exists and ENOENT
  // text when it does not.
  if (file.find('/') != std::string::npos) {
    if (IsExecutableFile(file)) return file;
    return Errorf("exec: %q: %s", file,
                  Error::FromErrno(::access(file.c_str(), F_OK) == 0 ? EACCES : ENOENT));
  }
  const char* env_path = std::getenv("PATH");
  std::string_view dirs = env_path ? env_path : "";
  size_t i = 0;
  // Uses <= so the entry after the last colon is tried too. Empty entries mean the current
  // directory, so "a::b" tries a, then ., then b.
  while (i <= dirs.size()) {
    size_t j = dirs.find(':', i);
    if (j == std::string_view::npos) j = dirs.size();
    std::string dir(dirs.substr(i, j - i));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + file;
    // An empty name never matches and falls through to the not-found error.
    if (!file.empty() && IsExecutableFile(candidate)) return candidate;
    i = j + 1;
  }
  return Errorf("exec: %q: executable file not found in $PATH", file);
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  // Guards against a null environ as well as stopping at its terminating null entry.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Process::Process(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
Process::Process(Process&&) noexcept = default;
// Before taking over other's state, disposes of its own process as the destructor does: it drops
// the cancel registration, then kills and reaps a child that is still running.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (shared_) {
      shared_->on_cancel.Reset();
      if (!shared_->reaped) {
        Signal(SIGKILL);
        (void)Wait();
      }
    }
    shared_ = std::move(other.shared_);
  }
  return *this;
}

Process::~Process() {
  if (!shared_) return;
  // A moved-from Process has no state and does nothing here. Otherwise the cancel callback is
  // dropped and an unreaped child is killed and reaped, so no zombie remains.
  shared_->on_cancel.Reset();
  if (!shared_->reaped) {
    Signal(SIGKILL);
    (void)Wait();
  }
}

// These accessors dereference shared_ without a check, so they require a Process that has not been
// moved from.
pid_t Process::pid() const { return shared_->pid; }
UniqueFd& Process::stdin_pipe() { return shared_->stdin_pipe; }
UniqueFd& Process::stdout_pipe() { return shared_->stdout_pipe; }
UniqueFd& Process::stderr_pipe() { return shared_->stderr_pipe; }

void Process::Signal(int signal) {
  std::lock_guard lock(shared_->mu);
  // Checking reaped under mu means only a pid still owned by this child is signalled; an unreaped
  // child's pid cannot be reused.
  if (!shared_->reaped && shared_->pid > 0) ::kill(shared_->pid, signal);
}

Result<ExitStatus> Process::Wait() {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->reaped) return shared_->status;
  }
  // Wait without reaping first, so that a concurrent Signal never hits a recycled pid.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT leaves the exited child a zombie, so its pid stays reserved while Signal may still
  // run. The real reap happens below, under the lock.
  while (::waitid(P_PID, static_cast<id_t>(shared_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR)
      return Error::Wrap("wait: " + Error::FromErrno(errno).message(), Error::FromErrno(errno));
  }
  std::lock_guard lock(shared_->mu);
  // Another Wait may have reaped the child between the unlocked waitid and taking the lock; if so,
  // its cached status is returned.
  if (shared_->reaped) return shared_->status;
  int raw = 0;
  while (::waitpid(shared_->pid, &raw, 0) < 0) {
    if (errno != EINTR) return Error::FromErrno(errno);
  }
  shared_->reaped = true;
  // A child killed by SIGKILL yields signal 9 and code 0; a child that called exit(3) yields code
  // 3 and signal 0.
  if (WIFSIGNALED(raw)) {
    shared_->status.signal = WTERMSIG(raw);
  } else {
    shared_->status.code = WEXITSTATUS(raw);
  }
  return shared_->status;
}

Result<Process> Process::Start(const Context& ctx, ProcessOptions options) {
  // Three checks fail before anything is spawned: an empty argv, an already-cancelled context, or
  // a program LookPath cannot find.
  if (options.argv.empty()) return Error::New("exec: no command");
  if (Error err = ctx.Err()) return err;
  auto program = LookPath(options.argv[0]);
  if (!program.ok()) return program.error();

  auto shared = std::make_shared<Shared>();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Destroys the spawn actions and attributes on every return path, including the pipe and kStdout
  // errors below.
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  // The child starts with default signal handling and an empty mask, whatever this process set
  // up (the front end blocks SIGINT/SIGTERM to receive them on a thread).
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  UniqueFd child_ends[3];
  UniqueFd* parent_ends[3] = {&shared->stdin_pipe, &shared->stdout_pipe, &shared->stderr_pipe};
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  // The stream index is also the child's descriptor number: 0 for stdin, 1 for stdout and 2 for
  // stderr.
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == Stdio::kNull) {
      posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                       stream == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[stream] == Stdio::kPipe) {
      int fds[2];
      // O_CLOEXEC keeps both ends out of other children and out of this child's image, except
      // through the dup2 onto 0, 1 or 2.
      if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error::Wrap("pipe: " + Error::FromErrno(errno).message(), Error::FromErrno(errno));
      UniqueFd read_end(fds[0]), write_end(fds[1]);
      // The child reads stdin and writes the outputs, so the ends are swapped per stream.
      // child_ends close in the parent when Start returns, so the parent sees end of file once the
      // child exits.
      if (stream == 0) {
        child_ends[0] = std::move(read_end);
        *parent_ends[0] = std::move(write_end);
      } else {
        child_ends[stream] = std::move(write_end);
        *parent_ends[stream] = std::move(read_end);
      }
      posix_spawn_file_actions_adddup2(&actions, child_ends[stream].get(), stream);
    } else if (modes[stream] == Stdio::kStdout) {
      // Asking for kStdout on stdin or stdout is rejected before spawning.
      if (stream != 2) return Error::New("only standard error can follow standard output");
      // File actions run in order, so descriptor 1 is already the child's stdout here.
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  }
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());

  // posix_spawn takes non-const char* arrays. These vectors back the pointers and must outlive the
  // call.
  std::vector<std::string> env_storage = options.env ? *options.env : Environ();
  std::vector<char*> argv_ptrs, env_ptrs;
  for (auto& a : options.argv) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);
  for (auto& e : env_storage) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argv_ptrs.data(), env_ptrs.data());
  if (rc != 0) {
    Error cause = Error::FromErrno(rc);
    // A missing working directory and a missing program both surface as ENOENT. When the directory
    // does not exist, the error reads "chdir <dir>: no such file or directory" instead.
    if (rc == ENOENT && !options.dir.empty() && ::access(options.dir.c_str(), F_OK) != 0) {
      return Error::Wrap(Sprintf("chdir %s: %s", options.dir, cause), cause);
    }
    return Error::Wrap(Sprintf("fork/exec %s: %s", *program, cause), cause);
  }
  shared->pid = pid;
  // A weak_ptr, because the callback is stored inside Shared; a strong pointer would keep Shared
  // alive through itself.
  std::weak_ptr<Shared> weak = shared;
  // If ctx is already cancelled, the callback runs immediately and kills the just-started child.
  shared->on_cancel = ctx.OnCancel([weak] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      if (!s->reaped) ::kill(s->pid, SIGKILL);
    }
  });
  return Process(std::move(shared));
}

Result<RunResult> RunProgram(const Context& ctx, ProcessOptions options, std::string_view input) {
  auto process = Process::Start(ctx, std::move(options));
  if (!process.ok()) return process.error();
  RunResult result;
  // Pump runs until every pipe is closed, before Wait, so all output is collected. Streams that
  // were not piped are invalid and skipped.
  Error pump = Pump(process->stdin_pipe(), input, process->stdout_pipe(), result.stdout_text,
                    process->stderr_pipe(), result.stderr_text);
  auto status = process->Wait();
  if (!status.ok()) return status.error();
  // A wait failure is reported before a pump failure. Either way, the child has been waited on by
  // this point.
  if (pump) return pump;
  result.status = *status;
  return result;
}

Error Exec(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) return Error::New("exec: no command");
  auto program = LookPath(argv[0]);
  if (!program.ok()) return program.error();
  // execve takes non-const char*, so argv and env are copied into local storage that backs the
  // pointers.
  std::vector<std::string> args = argv, envs = env;
  std::vector<char*> argv_ptrs, env_ptrs;
  for (auto& a : args) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);
  for (auto& e : envs) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  // The new image must not inherit a blocked signal mask.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t old;
  // The mask is cleared just before execve and restored only when execve returns, which happens on
  // failure, so the caller keeps its original mask.
  pthread_sigmask(SIG_SETMASK, &empty, &old);
  ::execve(program->c_str(), argv_ptrs.data(), env_ptrs.data());
  int errnum = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  Error cause = Error::FromErrno(errnum);
  return Error::Wrap(Sprintf("exec %s: %s", *program, cause), cause);
}

}  // namespace drovo
