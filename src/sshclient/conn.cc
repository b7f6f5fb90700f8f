#include "detail/conn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"

namespace drovo::sshclient::detail {

namespace {

void InitLibssh() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// The known-hosts file is shared by every client of the process.
std::mutex& KnownHostsMutex() {
  static std::mutex mu;
  return mu;
}

std::string LibsshError(void* session) { return ssh_get_error(session); }

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};

struct StringFree {
  void operator()(char* s) const { ssh_string_free_char(s); }
};

Error PrepareKnownHostsFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) {
    return Error::PathError("open", path, errno);
  }
  return {};
}

Error CheckHostKey(ssh_session session, const Config& config, const ConnectSettings& settings) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK) {
    return Errorf("ssh: no host key from %s: %s", config.addr, LibsshError(session));
  }
  std::unique_ptr<ssh_key_struct, KeyFree> key(raw);
  if (settings.host_key_callback) {
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK) {
      return Errorf("ssh: cannot encode host key of %s", config.addr);
    }
    std::unique_ptr<char, StringFree> owned(b64);
    std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key.get()))) + " " + b64;
    return settings.host_key_callback(config.addr, line);
  }
  std::lock_guard lock(KnownHostsMutex());
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
      // accept-new: the first key seen for a host is recorded.
      if (Error err = fs::MkdirAll(path::Dir(settings.known_hosts_file))) {
        return Errorf("ssh: cannot record host key of %s: %s", config.addr, err);
      }
      // libssh would create the file with the umask's mode; host keys are ours alone.
      if (Error err = PrepareKnownHostsFile(settings.known_hosts_file)) {
        return Errorf("ssh: cannot record host key of %s: %s", config.addr, err);
      }
      if (ssh_session_update_known_hosts(session) != SSH_OK) {
        return Errorf("ssh: cannot record host key of %s in %s: %s", config.addr,
                      settings.known_hosts_file, LibsshError(session));
      }
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return Errorf(
          "ssh: host key for %s does not match the key recorded in %s; refusing to connect",
          config.addr, settings.known_hosts_file);
    default:
      return Errorf("ssh: cannot check host key of %s against %s: %s", config.addr,
                    settings.known_hosts_file, LibsshError(session));
  }
}

Error Authenticate(ssh_session session, const Config& config) {
  int rc;
  std::string method;
  if (!config.private_key.empty()) {
    method = "publickey";
    rc = ssh_userauth_agent(session, nullptr);
  } else {
    method = "password";
    rc = ssh_userauth_password(session, nullptr, config.password.c_str());
  }
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) {
    return Errorf("ssh: authentication of %s@%s failed: %s", config.user, config.addr,
                  LibsshError(session));
  }
  return Errorf(
      "ssh: unable to authenticate %s@%s, attempted methods [%s], no supported "
      "methods remain",
      config.user, config.addr, method);
}

}  // namespace

Result<std::pair<std::string, int>> SplitHostPort(const std::string& addr) {
  std::string host, port;
  if (!addr.empty() && addr[0] == '[') {
    auto end = addr.find(']');
    if (end == std::string::npos) return Errorf("address %s: missing ']' in address", addr);
    host = addr.substr(1, end - 1);
    if (end + 1 >= addr.size() || addr[end + 1] != ':') {
      return Errorf("address %s: missing port in address", addr);
    }
    port = addr.substr(end + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return Errorf("address %s: missing port in address", addr);
    host = addr.substr(0, colon);
    if (host.find(':') != std::string::npos) {
      return Errorf("address %s: too many colons in address", addr);
    }
    port = addr.substr(colon + 1);
  }
  char* end = nullptr;
  long value = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || value < 0 || value > 65535) {
    return Errorf("address %s: invalid port", addr);
  }
  return std::pair{host, static_cast<int>(value)};
}

Result<std::shared_ptr<Conn>> Conn::Connect(const Config& config, UniqueFd transport,
                                            const ConnectSettings& settings) {
  InitLibssh();
  auto hp = SplitHostPort(config.addr);
  if (!hp.ok()) return hp.error();
  std::shared_ptr<Conn> conn(new Conn());
  conn->session_ = ssh_new();
  if (conn->session_ == nullptr) return Error::New("ssh: cannot allocate a session");
  ssh_session s = conn->session_;
  long timeout_s = std::max<long>(1, (settings.timeout.count() + 999) / 1000);
  int port = hp->second;
  bool no = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, hp->first.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, config.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_s);
  if (!settings.known_hosts_file.empty()) {
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, settings.known_hosts_file.c_str());
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  }
  if (transport.valid()) {
    struct stat st {};
    if (::fstat(transport.get(), &st) == 0) conn->transport_inode_ = st.st_ino;
    socket_t fd = transport.release();
    conn->transport_fd_ = fd;
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  }
  if (ssh_connect(s) != SSH_OK) {
    return Errorf("ssh: handshake with %s failed: %s", config.addr, LibsshError(s));
  }
  if (Error err = CheckHostKey(s, config, settings)) return err;
  if (Error err = Authenticate(s, config)) return err;
  conn->socket_fd_ = ssh_get_fd(s);
  ssh_set_blocking(s, 0);
  return conn;
}

void Conn::Disconnect() {
  if (session_ == nullptr) return;
  {
    std::lock_guard lock(mu);
    if (!disconnected_) ssh_disconnect(session_);
    disconnected_ = true;
  }
  upstream.reset();  // the relay ends once its socket is closed
}

Conn::~Conn() {
  if (session_ != nullptr) {
    Disconnect();
    ssh_free(session_);
  }
  struct stat st {};
  if (transport_fd_ >= 0 && ::fstat(transport_fd_, &st) == 0 && st.st_ino == transport_inode_) {
    ::close(transport_fd_);
  }
}

bool Conn::Broken() const {
  return disconnected_ || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

void Conn::AwaitTraffic(int ms) const {
  pollfd p{socket_fd_, POLLIN, 0};
  ::poll(&p, 1, ms);
}

Result<int> Conn::Retry(const std::function<int()>& call, Deadline deadline,
                        const std::atomic<bool>* stop) {
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (!Alive()) return Error::New("ssh: connection closed");
      int rc = call();
      if (rc != SSH_AGAIN) return rc;
      if (Broken()) return Errorf("ssh: connection lost: %s", LibsshError(session_));
    }
    if (stop != nullptr && *stop) return Error::New("ssh: stopped");
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error::New("ssh: timed out waiting for the server");
    }
    AwaitTraffic(10);
  }
}

void FreeChannel(Conn& conn, ssh_channel ch) {
  if (ch == nullptr) return;
  std::lock_guard lock(conn.mu);
  if (!conn.Alive()) return;  // disconnecting freed every channel
  if (ssh_channel_is_open(ch)) ssh_channel_close(ch);
  ssh_channel_free(ch);
}

Result<ssh_channel> Conn::OpenChannel(const std::function<int(ssh_channel)>& open,
                                      Deadline deadline, const std::atomic<bool>* stop,
                                      std::string* refusal) {
  ssh_channel ch = nullptr;
  {
    std::lock_guard lock(mu);
    if (!Alive()) return Error::New("ssh: connection closed");
    ch = ssh_channel_new(session_);
    if (ch == nullptr) return Errorf("ssh: cannot open a channel: %s", LibsshError(session_));
  }
  auto rc = Retry(
      [&] {
        int r = open(ch);
        if (r == SSH_ERROR) *refusal = LibsshError(session_);
        return r;
      },
      deadline, stop);
  if (rc.ok() && *rc == SSH_OK) return ch;
  FreeChannel(*this, ch);
  if (!rc.ok()) return rc.error();
  return Error::New(*refusal);
}

Result<ssh_channel> Conn::OpenSessionChannel(Deadline deadline) {
  std::string refusal;
  return OpenChannel([](ssh_channel ch) { return ssh_channel_open_session(ch); }, deadline, nullptr,
                     &refusal);
}

Result<ssh_channel> Conn::OpenTcpChannel(const std::string& addr, Deadline deadline,
                                         const std::atomic<bool>* stop) {
  auto hp = SplitHostPort(addr);
  if (!hp.ok()) return hp.error();
  std::string refusal;
  auto ch = OpenChannel(
      [&](ssh_channel c) {
        return ssh_channel_open_forward(c, hp->first.c_str(), hp->second, "127.0.0.1", 0);
      },
      deadline, stop, &refusal);
  if (!ch.ok()) {
    if (!refusal.empty()) return Errorf("ssh: rejected: connect to %s failed: %s", addr, refusal);
    return Errorf("ssh: connect to %s: %s", addr, ch.error());
  }
  return ch;
}

Conn::Relay::~Relay() {
  stop = true;
  if (thread.joinable()) thread.join();
  if (via) FreeChannel(*via, channel);
}

Result<std::pair<UniqueFd, std::unique_ptr<Conn::Relay>>> Conn::DialThrough(const std::string& addr,
                                                                            Deadline deadline) {
  auto ch = OpenTcpChannel(addr, deadline);
  if (!ch.ok()) return ch.error();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    Error err = Errorf("socketpair: %s", Error::FromErrno(errno));
    FreeChannel(*this, *ch);
    return err;
  }
  auto relay = std::make_unique<Relay>();
  relay->via = shared_from_this();
  relay->channel = *ch;
  relay->local = UniqueFd(fds[0]);
  UniqueFd remote_end(fds[1]);
  Relay* r = relay.get();
  r->thread = std::thread([r] {
    PumpEnds ends;
    ends.in_fd = ends.out_fd = r->local.get();
    ends.socket_mode = true;
    ends.stop = &r->stop;
    // A failed relay ends the next hop's transport, which reports the failure.
    if (Pump(*r->via, r->channel, ends)) ::shutdown(r->local.get(), SHUT_RDWR);
  });
  return std::pair{std::move(remote_end), std::move(relay)};
}

void ResetSocket(UniqueFd& fd) {
  if (!fd.valid()) return;
  linger abort_on_close{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  fd.reset();
}

namespace {

// Writes all of `data` to a local fd; false once the reader is gone.
bool Deliver(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

Error Pump(Conn& conn, ssh_channel ch, const PumpEnds& ends) {
  // Pumps run on threads of their own: a local reader that went away shows as EPIPE there rather
  // than as a signal for the whole process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  constexpr size_t kChunk = 32768;
  auto lost = [&] { return Errorf("ssh: connection lost: %s", LibsshError(conn.session())); };
  const Error closed_error = Error::New("ssh: connection closed");
  std::string pending;  // input read but not yet taken by the channel
  std::string out_buf(kChunk, '\0'), err_buf(kChunk, '\0');
  bool input_open = ends.in_fd >= 0;
  bool eof_sent = false;
  bool out_ok = ends.out_fd >= 0, err_ok = ends.err_fd >= 0;
  bool out_done = false;
  bool shut_down = false;
  while (ends.stop == nullptr || !*ends.stop) {
    bool progress = false;
    int n_out = 0, n_err = 0;
    bool closed = false, exited = false;
    size_t dropped = 0;
    {
      std::lock_guard lock(conn.mu);
      if (!conn.Alive()) return closed_error;
      if (!out_done) {
        n_out = ssh_channel_read_nonblocking(ch, out_buf.data(), kChunk, 0);
        n_err = ssh_channel_read_nonblocking(ch, err_buf.data(), kChunk, 1);
        if ((n_out == SSH_ERROR || n_err == SSH_ERROR) && conn.Broken()) return lost();
        n_out = std::max(n_out, 0);  // SSH_EOF counts as nothing read, and so does reading a
        n_err = std::max(n_err, 0);  // channel closed on our side
        if (!ssh_channel_is_open(ch)) out_done = n_out == 0 && n_err == 0;
      }
      if (out_done && ssh_channel_is_open(ch)) {
        // Reading no longer takes in what arrives (window growth, exit status, the close), so
        // let libssh handle it; on an open channel without an exit status this never blocks.
        (void)ssh_channel_get_exit_status(ch);
      }
      if (conn.Broken()) return lost();
      closed = ssh_channel_is_closed(ch) != 0;
      if (!out_done && n_out == 0 && n_err == 0 && (closed || ssh_channel_is_eof(ch)) &&
          ssh_channel_poll(ch, 0) <= 0 && ssh_channel_poll(ch, 1) <= 0) {
        out_done = true;
      }
      exited = ends.exited && ends.exited();
      if (!pending.empty()) {
        if (closed || !ssh_channel_is_open(ch)) {
          dropped = pending.size();  // nobody is left to take it
        } else {
          // Takes what the window allows (possibly nothing) and keeps the rest for later.
          int w = ssh_channel_write(ch, pending.data(), static_cast<uint32_t>(pending.size()));
          if (w == SSH_ERROR) {
            if (conn.Broken()) return lost();
            dropped = pending.size();  // the server closed the channel meanwhile
          } else if (w > 0) {
            pending.erase(0, static_cast<size_t>(w));
            progress = true;
          }
        }
        if (dropped > 0) {
          pending.clear();
          input_open = false;
          eof_sent = true;
        }
      }
      if (pending.empty() && !input_open && !eof_sent) {
        if (ssh_channel_is_open(ch)) ssh_channel_send_eof(ch);
        eof_sent = true;
      }
    }
    if (dropped > 0 && ends.socket_mode) {
      return Errorf("ssh: the remote end closed with %d bytes not delivered", dropped);
    }
    if (n_out > 0) {
      progress = true;
      if (out_ok) out_ok = Deliver(ends.out_fd, out_buf.data(), static_cast<size_t>(n_out));
      if (!out_ok && ends.socket_mode) return {};  // the local end went away
    }
    if (n_err > 0) {
      progress = true;
      if (err_ok) err_ok = Deliver(ends.err_fd, err_buf.data(), static_cast<size_t>(n_err));
    }
    if (out_done && ends.socket_mode && !shut_down && ends.out_fd >= 0) {
      ::shutdown(ends.out_fd, SHUT_WR);
      shut_down = true;
    }
    if (out_done && (closed || (ends.exited ? exited : eof_sent))) return {};
    if (pending.empty() && input_open) {
      pollfd p{ends.in_fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        pending.resize(kChunk);
        ssize_t n = ::read(ends.in_fd, pending.data(), kChunk);
        int read_errno = errno;
        pending.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (n > 0 || (n < 0 && (read_errno == EINTR || read_errno == EAGAIN))) {
          progress = progress || n > 0;
        } else {
          input_open = false;
          progress = true;
        }
      }
    }
    if (!progress) {
      pollfd p[2] = {{conn.socket_fd(), POLLIN, 0},
                     {pending.empty() && input_open ? ends.in_fd : -1, POLLIN, 0}};
      ::poll(p, 2, 10);
    }
  }
  return {};
}

}  // namespace drovo::sshclient::detail
