// File copies: a local scp process and the remote scp command exchange their own protocol
// through the session's standard streams.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "base/gofmt.h"
#include "base/process.h"
#include "detail/client_impl.h"
#include "detail/scp_stream.h"

namespace drovo::sshclient {

namespace {

// Paths go into a remote shell command line: anything beyond plain path characters is quoted so
// that the path stays one word and cannot run commands.
std::string ShellWord(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
              c == '@' || c == '=' || c == '%';
    if (!ok) plain = false;
  }
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

class ErrorBuffer {
 public:
  // Collects everything read from `fd` on a thread of its own.
  void Collect(UniqueFd fd) {
    threads_.emplace_back([this, fd = std::move(fd)] {
      char buf[4096];
      while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard lock(mu_);
        text_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  // Copies `from` to `to` on a thread of its own, taking the messages of the scp protocol that
  // pass by; `to` is closed when `from` ends.
  void Relay(UniqueFd from, UniqueFd to) {
    threads_.emplace_back([this, from = std::move(from), to = std::move(to)]() mutable {
      // A peer that is gone shows as EPIPE rather than as a signal for the whole process.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      detail::ScpStreamWatcher watcher;
      char buf[32768];
      bool writing = true;
      while (true) {
        ssize_t n = ::read(from.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (const std::string& message : watcher.Feed(std::string_view(buf, n))) {
          std::lock_guard lock(mu_);
          text_ += message + "\n";
        }
        for (ssize_t done = 0; writing && done < n;) {
          ssize_t w = ::write(to.get(), buf + done, static_cast<size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) {
            writing = false;  // keep reading so that the writer is not stuck
            to.reset();
            break;
          }
          done += w;
        }
      }
      to.reset();
    });
  }
  std::string Finish() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    return text_;
  }
  ~ErrorBuffer() { Finish(); }

 private:
  std::mutex mu_;
  std::string text_;
  std::vector<std::thread> threads_;
};

// `to_node`: local -f feeds remote -t; otherwise remote -f feeds local -t.
Error Copy(Session session, const std::string& local_path, const std::string& remote_path,
           bool recursive, bool to_node) {
  const char* remote_mode = to_node ? "-t" : "-f";
  const char* local_mode = to_node ? "-f" : "-t";
  std::string remote_command = "scp";
  if (recursive) remote_command += " -r";
  remote_command += Sprintf(" -q %s %s", remote_mode, ShellWord(remote_path));
  ProcessOptions options;
  options.argv = {"scp"};
  if (recursive) options.argv.push_back("-r");
  options.argv.insert(options.argv.end(), {"-q", local_mode, local_path});
  options.stdin_mode = Stdio::kPipe;
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  // The local process is made first only to obtain its pipes; it talks once the remote side does.
  auto local = Process::Start(Context::Background(), options);
  if (!local.ok()) return local.error();
  // Both streams pass through relays that read the protocol's error messages.
  auto to_remote = session.StdinPipe();
  if (!to_remote.ok()) return to_remote.error();
  auto from_remote = session.StdoutPipe();
  if (!from_remote.ok()) return from_remote.error();
  auto remote_stderr = session.StderrPipe();
  if (!remote_stderr.ok()) return remote_stderr.error();
  ErrorBuffer errors;
  errors.Collect(std::move(*remote_stderr));
  errors.Collect(std::move(local->stderr_pipe()));
  if (Error err = session.Start(remote_command)) return err;
  errors.Relay(std::move(local->stdout_pipe()), std::move(*to_remote));
  errors.Relay(std::move(*from_remote), std::move(local->stdin_pipe()));
  Error remote_err = session.Wait();
  (void)session.Close();
  auto status = local->Wait();
  std::string error_text = errors.Finish();
  const char* label = to_node ? "scp" : "Scp";
  if (remote_err) {
    return Errorf("remote command error: %s\n%s error output: %s", remote_err, label, error_text);
  }
  if (!status.ok()) return status.error();
  if (!status->success()) {
    return Errorf("scp failed: %s\n%s error output: %s", status->String(), label, error_text);
  }
  return {};
}

}  // namespace

Error Client::CopyFrom(Session session, const std::string& remote_path,
                       const std::string& local_path, bool recursive) {
  return Copy(std::move(session), local_path, remote_path, recursive, false);
}

Error Client::CopyTo(Session session, const std::string& local_path, const std::string& remote_path,
                     bool recursive) {
  return Copy(std::move(session), local_path, remote_path, recursive, true);
}

}  // namespace drovo::sshclient
