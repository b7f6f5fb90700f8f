// One established SSH connection (a hop of the chain) and the byte pump between its channels and
// local file descriptors.
//
// libssh allows one thread at a time on a session and its channels, so every libssh call on a
// connection is made under `mu`. Pumps never block while holding it except inside libssh writes.
#pragma once

#include <libssh/libssh.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/fd.h"
#include "sshclient/client.h"

namespace drovo::sshclient::detail {

struct ConnectSettings {
  std::chrono::milliseconds timeout{30000};
  HostKeyCallback host_key_callback;  // empty: accept-new against known_hosts_file
  std::string known_hosts_file;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Dials `config.addr` directly, or runs the handshake over `transport` when it is valid. The
  // handshake errors are returned as they are; callers add what they were doing.
  static Result<std::shared_ptr<Conn>> Connect(const Config& config, UniqueFd transport,
                                               const ConnectSettings& settings);
  ~Conn();
  // Ends the connection (later channel operations fail) and the relay to the previous hop.
  void Disconnect();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Opens a direct-tcpip channel to host:port seen from this connection's server.
  Result<ssh_channel> OpenTcpChannel(const std::string& addr);
  // A socket whose other end is relayed to a direct-tcpip channel to `addr`; the relay lives as
  // long as the returned owner (see Relay).
  struct Relay;
  Result<std::pair<UniqueFd, std::unique_ptr<Relay>>> DialThrough(const std::string& addr);

  // False once disconnected: the session's channels are gone then. Call with mu held.
  bool Alive() const { return !disconnected_; }
  int fd() const { return ssh_get_fd(session_); }
  ssh_session session() { return session_; }
  std::mutex mu;
  // Forwarded channels (remote listeners) taken off the session by one listener's loop but meant
  // for another listener's port on this connection, waiting for it. Guarded by mu.
  std::multimap<int, ssh_channel> forwarded_for_port;
  // Keeps the relay to the previous hop alive as long as this connection.
  std::unique_ptr<Relay> upstream;

 private:
  Conn() = default;
  ssh_session session_ = nullptr;
  bool disconnected_ = false;  // guarded by mu
  // The transport handed to libssh, identified by descriptor and inode: closed after ssh_free
  // when libssh left it open.
  int transport_fd_ = -1;
  ino_t transport_inode_ = 0;
};

struct ChannelCloser {
  void operator()(ssh_channel_struct* ch) const;
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelCloser>;

// Frees a channel under its connection's lock.
void FreeChannel(Conn& conn, ssh_channel ch);

// Copies bytes between a channel and local fds until the channel's output ends (stdout and
// stderr drained) and, when `wait_input` is set, the input has ended too, or until `stop` is set.
// `in_fd` is read to its end and sent, followed by EOF; `out_fd`/`err_fd` receive the channel's
// data (-1 discards). With `shutdown_out` the out fd (a socket) is shut down for writing at EOF.
Error Pump(Conn& conn, ssh_channel ch, int in_fd, int out_fd, int err_fd, bool wait_input,
           bool shutdown_out, const std::atomic<bool>* stop);

struct Conn::Relay {
  std::shared_ptr<Conn> via;
  ssh_channel channel = nullptr;
  UniqueFd local;
  std::atomic<bool> stop{false};
  std::thread thread;
  ~Relay();
};

// Splits host:port (brackets around an IPv6 host allowed).
Result<std::pair<std::string, int>> SplitHostPort(const std::string& addr);

}  // namespace drovo::sshclient::detail
