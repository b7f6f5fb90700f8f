#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/gofmt.h"
#include "detail/client_impl.h"

namespace drovo::sshclient {

namespace {

Result<std::pair<UniqueFd, UniqueFd>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: %s", Error::FromErrno(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() {
  if (impl_) (void)Close();
}

Session::Impl::~Impl() {
  if (pump.joinable()) pump.join();
  if (conn) detail::FreeChannel(*conn, channel);
}

void Session::SetStdin(UniqueFd fd) { impl_->in = std::move(fd); }
void Session::SetStdout(UniqueFd fd) { impl_->out = std::move(fd); }
void Session::SetStderr(UniqueFd fd) { impl_->err = std::move(fd); }

Result<UniqueFd> Session::StdinPipe() {
  if (impl_->in.valid()) return Error::New("ssh: Stdin already set");
  auto p = MakePipe();
  if (!p.ok()) return p.error();
  impl_->in = std::move(p->first);
  return std::move(p->second);
}

Result<UniqueFd> Session::StdoutPipe() {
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
    if (ssh_channel_request_exec(s.channel, command.c_str()) != SSH_OK) {
      return Errorf("ssh: command %s failed to start: %s", Quote(command),
                    ssh_get_error(s.conn->session()));
    }
  }
  s.started = true;
  s.pump = std::thread(
      [&s, in = std::move(s.in), out = std::move(s.out), err = std::move(s.err)]() mutable {
        s.pump_error =
            detail::Pump(*s.conn, s.channel, in.get(), out.get(), err.get(), false, false, nullptr);
        // Readers of the output pipes see their end here.
        out.reset();
        err.reset();
      });
  return {};
}

Error Session::Wait() {
  Impl& s = *impl_;
  if (!s.started) return Error::New("ssh: session not started");
  if (s.waited) return Error::New("ssh: Wait called twice");
  s.waited = true;
  if (!s.pump.joinable()) return Error::New("ssh: session closed");
  s.pump.join();
  if (s.pump_error) return s.pump_error;
  int status;
  {
    std::lock_guard lock(s.conn->mu);
    if (!s.conn->Alive()) return Error::New("ssh: connection closed");
    status = ssh_channel_get_exit_status(s.channel);
  }
  if (status == 0) return {};
  if (status < 0) {
    return Error::New("wait: remote command exited without exit status or exit signal");
  }
  return Errorf("Process exited with status %d", status);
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
    if (s.conn->Alive() && ssh_channel_is_open(s.channel)) ssh_channel_close(s.channel);
  }
  if (s.pump.joinable()) s.pump.join();
  detail::FreeChannel(*s.conn, s.channel);
  s.channel = nullptr;
  return {};
}

}  // namespace drovo::sshclient
