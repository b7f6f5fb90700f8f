#include "detail/conn.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

void ChannelCloser::operator()(ssh_channel_struct* ch) const { ssh_channel_free(ch); }

void FreeChannel(Conn& conn, ssh_channel ch) {
  if (ch == nullptr) return;
  std::lock_guard lock(conn.mu);
  if (!conn.Alive()) return;  // disconnecting freed every channel
  if (ssh_channel_is_open(ch)) ssh_channel_close(ch);
  ssh_channel_free(ch);
}

Result<ssh_channel> Conn::OpenTcpChannel(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp.ok()) return hp.error();
  std::lock_guard lock(mu);
  if (!Alive()) return Errorf("ssh: connection closed");
  ssh_channel ch = ssh_channel_new(session_);
  if (ch == nullptr) return Errorf("ssh: cannot open a channel: %s", LibsshError(session_));
  if (ssh_channel_open_forward(ch, hp->first.c_str(), hp->second, "127.0.0.1", 0) != SSH_OK) {
    Error err = Errorf("ssh: rejected: connect to %s failed: %s", addr, LibsshError(session_));
    ssh_channel_free(ch);
    return err;
  }
  return ch;
}

Conn::Relay::~Relay() {
  stop = true;
  if (thread.joinable()) thread.join();
  if (via) FreeChannel(*via, channel);
}

Result<std::pair<UniqueFd, std::unique_ptr<Conn::Relay>>> Conn::DialThrough(
    const std::string& addr) {
  auto ch = OpenTcpChannel(addr);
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
    (void)Pump(*r->via, r->channel, r->local.get(), r->local.get(), -1, true, true, &r->stop);
  });
  return std::pair{std::move(remote_end), std::move(relay)};
}

Error Pump(Conn& conn, ssh_channel ch, int in_fd, int out_fd, int err_fd, bool wait_input,
           bool shutdown_out, const std::atomic<bool>* stop) {
  char buf[32768];
  bool input_open = in_fd >= 0;
  const Error closed = Error::New("ssh: connection closed");
  if (!input_open) {
    std::lock_guard lock(conn.mu);
    if (!conn.Alive()) return closed;
    ssh_channel_send_eof(ch);
  }
  bool out_open = true;
  bool out_fd_ok = out_fd >= 0, err_fd_ok = err_fd >= 0;
  auto deliver = [](int fd, bool& ok, const char* data, int n) {
    while (ok && n > 0) {
      ssize_t w = ::send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) w = ::write(fd, data, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;  // the reader went away: drop the rest
        return;
      }
      data += w;
      n -= static_cast<int>(w);
    }
  };
  while (stop == nullptr || !*stop) {
    bool progress = false;
    if (out_open) {
      for (int is_stderr = 0; is_stderr <= 1; ++is_stderr) {
        int n;
        {
          std::lock_guard lock(conn.mu);
          if (!conn.Alive()) return closed;
          n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, is_stderr);
        }
        if (n == SSH_ERROR) {
          std::lock_guard lock(conn.mu);
          return Errorf("ssh: connection lost: %s", LibsshError(conn.session()));
        }
        if (n > 0) {
          progress = true;
          if (is_stderr) {
            deliver(err_fd, err_fd_ok, buf, n);
          } else {
            deliver(out_fd, out_fd_ok, buf, n);
          }
        }
      }
      if (!progress) {
        std::lock_guard lock(conn.mu);
        if (!conn.Alive()) return closed;
        if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) {
          // Drain what arrived together with the EOF.
          if (ssh_channel_poll(ch, 0) <= 0 && ssh_channel_poll(ch, 1) <= 0) out_open = false;
        }
      }
      if (!out_open && shutdown_out && out_fd >= 0) ::shutdown(out_fd, SHUT_WR);
    }
    if (!out_open && (!wait_input || !input_open)) return {};
    if (input_open) {
      pollfd p{in_fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(conn.mu);
        if (!conn.Alive()) return closed;
        if (n <= 0) {
          input_open = false;
          ssh_channel_send_eof(ch);
          if (shutdown_out && !out_open) return {};
        } else {
          progress = true;
          if (ssh_channel_write(ch, buf, static_cast<uint32_t>(n)) == SSH_ERROR) {
            if (ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch)) {
              input_open = false;  // the remote side stopped reading
            } else {
              return Errorf("ssh: connection lost: %s", LibsshError(conn.session()));
            }
          }
        }
      }
    }
    if (!progress) {
      pollfd p[2] = {{conn.fd(), POLLIN, 0}, {input_open ? in_fd : -1, POLLIN, 0}};
      ::poll(p, 2, 10);
    }
  }
  return {};
}

}  // namespace drovo::sshclient::detail
