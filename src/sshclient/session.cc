/*
 * Runs one remote command on an SSH channel and links its standard streams to local pipe
 * descriptors. Callers set or request the streams first, then call Start, which registers exit
 * callbacks, sends the exec request and hands the descriptors to a pump thread. Wait joins that
 * thread and turns the recorded exit status or signal into an error. Close ends the channel and
 * joins the pump; the exit fields are read under the connection mutex.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/gofmt.h"
#include "detail/client_impl.h"

namespace drovo::sshclient {

namespace {

Result<std::pair<UniqueFd, UniqueFd>> MakePipe() {
  int fds[2];
  // O_CLOEXEC keeps these descriptors out of child processes that are started later; fds[0] is the
  // read end and fds[1] the write end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: %s", Error::FromErrno(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() {
  // A moved-from Session has no impl_ and has nothing to close.
  if (impl_) (void)Close();
}

Session::Impl::~Impl() {
  // The pump thread uses this Impl, so it must finish before the channel is freed.
  if (pump.joinable()) pump.join();
  FreeChannel();
}

void Session::Impl::FreeChannel() {
  if (!conn || channel == nullptr) return;
  {
    // The server may still report on a channel we closed; the report must not reach us once
    // we are gone.
    std::lock_guard lock(conn->mu);
    // A nonzero callbacks.size shows that Start ran ssh_callbacks_init and registered the
    // callbacks.
    if (conn->Alive() && callbacks.size != 0) ssh_remove_channel_callbacks(channel, &callbacks);
  }
  detail::FreeChannel(*conn, channel);
  channel = nullptr;
}

void Session::SetStdin(UniqueFd fd) { impl_->in = std::move(fd); }
void Session::SetStdout(UniqueFd fd) { impl_->out = std::move(fd); }
void Session::SetStderr(UniqueFd fd) { impl_->err = std::move(fd); }

Result<UniqueFd> Session::StdinPipe() {
  // The session keeps the read end as the command's input and returns the write end to the caller.
  if (impl_->in.valid()) return Error::New("ssh: Stdin already set");
  auto p = MakePipe();
  if (!p.ok()) return p.error();
  impl_->in = std::move(p->first);
  return std::move(p->second);
}

Result<UniqueFd> Session::StdoutPipe() {
  // Here the roles are reversed: the session writes to the write end and the caller reads the read
  // end until it sees EOF.
  if (impl_->out.valid()) return Error::New("ssh: Stdout already set");
  auto p = MakePipe();
  if (!p.ok()) return p.error();
  impl_->out = std::move(p->second);
  return std::move(p->first);
}

Result<UniqueFd> Session::StderrPipe() {
  if (impl_->err.valid()) return Error::New("ssh: Stderr already set");
  auto p = MakePipe();
  if (!p.ok()) return p.error();
  impl_->err = std::move(p->second);
  return std::move(p->first);
}

Error Session::Start(const std::string& command) {
  Impl& s = *impl_;
  if (s.started) return Error::New("ssh: session already started");
  if (s.channel == nullptr) return Error::New("ssh: session closed");
  {
    std::lock_guard lock(s.conn->mu);
    if (!s.conn->Alive()) return Error::New("ssh: connection closed");
    s.callbacks.userdata = &s;
    // These lambdas capture nothing, so they convert to the plain function pointers the callback
    // struct holds; the Impl is reached through userdata.
    s.callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int status,
                                                  void* self) {
      static_cast<Impl*>(self)->exit_status = status;
    };
    s.callbacks.channel_exit_signal_function = [](ssh_session, ssh_channel, const char* signal, int,
                                                  const char* message, const char*, void* self) {
      auto* impl = static_cast<Impl*>(self);
      impl->exit_signal = signal != nullptr && *signal != '\0' ? signal : "unknown";
      impl->exit_message = message != nullptr ? message : "";
    };
    ssh_callbacks_init(&s.callbacks);
    ssh_set_channel_callbacks(s.channel, &s.callbacks);
  }
  std::string refusal;
  auto rc = s.conn->Retry(
      [&] {
        int r = ssh_channel_request_exec(s.channel, command.c_str());
        // The library's error text is saved here because Retry's own result only reports that the
        // request did not succeed.
        if (r == SSH_ERROR) refusal = ssh_get_error(s.conn->session());
        return r;
      },
      std::chrono::steady_clock::now() + s.timeout);
  if (!rc.ok()) return Errorf("ssh: command %s failed to start: %s", Quote(command), rc.error());
  if (*rc != SSH_OK) return Errorf("ssh: command %s failed to start: %s", Quote(command), refusal);
  s.started = true;
  s.pump = std::thread(
      [&s, in = std::move(s.in), out = std::move(s.out), err = std::move(s.err)]() mutable {
        detail::PumpEnds ends;
        ends.in_fd = in.get();
        ends.out_fd = out.get();
        ends.err_fd = err.get();
        ends.exited = [&s] { return s.Exited(); };
        s.pump_error = detail::Pump(*s.conn, s.channel, ends);
        // Readers of the output pipes see their end here.
        out.reset();
        err.reset();
      });
  return {};
}

namespace {

// The numbers the server's signal names stand for, as x/crypto/ssh counts them.
int SignalNumber(const std::string& name) {
  static const std::pair<const char*, int> kSignals[] = {
      {"ABRT", 6},  {"ALRM", 14}, {"FPE", 8},   {"HUP", 1},  {"ILL", 4},
      {"INT", 2},   {"KILL", 9},  {"PIPE", 13}, {"QUIT", 3}, {"SEGV", 11},
      {"TERM", 15}, {"USR1", 10}, {"USR2", 12},
  };
  for (const auto& [signal, number] : kSignals) {
    if (name == signal) return number;
  }
  return 0;
}

}  // namespace

// Waiting has no time-out of its own: a command may run silently for as long as it needs.
// Closing the session or the client ends the wait.
Error Session::Wait() {
  Impl& s = *impl_;
  if (!s.started) return Error::New("ssh: session not started");
  if (s.waited) return Error::New("ssh: Wait called twice");
  s.waited = true;
  // Close joins the pump, so Wait after Close reports that the session is closed.
  if (!s.pump.joinable()) return Error::New("ssh: session closed");
  s.pump.join();
  if (s.pump_error) return s.pump_error;
  std::lock_guard lock(s.conn->mu);
  if (!s.exit_signal.empty()) {
    std::string text = Sprintf("Process exited with status %d from signal %s",
                               128 + SignalNumber(s.exit_signal), s.exit_signal);
    if (!s.exit_message.empty()) text += Sprintf(". Reason was: %s", s.exit_message);
    return Error::New(text);
  }
  if (s.exit_status == 0) return {};
  // A negative status is taken to mean the server reported neither an exit status nor a signal.
  if (s.exit_status < 0) {
    return Error::New("wait: remote command exited without exit status or exit signal");
  }
  return Errorf("Process exited with status %d", s.exit_status);
}

Error Session::Run(const std::string& command) {
  if (Error err = Start(command)) return err;
  return Wait();
}

Result<std::string> Session::Output(const std::string& command) {
  auto out = StdoutPipe();
  if (!out.ok()) return out.error();
  if (Error err = Start(command)) return err;
  std::string text;
  char buf[16384];
  while (true) {
    // The read reaches EOF only when the pump thread resets its write end of the pipe, which
    // happens after Pump returns.
    ssize_t n = ::read(out->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (Error err = Wait()) return err;
  return text;
}

Error Session::Close() {
  Impl& s = *impl_;
  if (s.channel == nullptr) return {};
  {
    std::lock_guard lock(s.conn->mu);
    // The channel is closed only while the connection is alive and the channel is still open; the
    // pump is then joined before the channel is freed.
    if (s.conn->Alive() && ssh_channel_is_open(s.channel)) ssh_channel_close(s.channel);
  }
  if (s.pump.joinable()) s.pump.join();
  s.FreeChannel();
  return {};
}

}  // namespace drovo::sshclient
