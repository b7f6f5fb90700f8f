// One established SSH connection (a hop of the chain) and the byte pump between its channels and
// local file descriptors.
//
// libssh allows one thread at a time on a session and its channels, so every libssh call on a
// connection is made under `mu`. The session is non-blocking once connected: no call made under
// `mu` waits for the network. Whoever has to wait (for a channel to open, for window space, for
// an answer) releases `mu` and waits on the connection's socket, then tries again.
#pragma once

#include <libssh/libssh.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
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

using Deadline = std::chrono::steady_clock::time_point;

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

  // Repeats `call` (a non-blocking libssh call, made under mu) while it answers SSH_AGAIN,
  // waiting for traffic outside the lock in between. Returns the call's final answer, or an
  // error when the connection ends, `deadline` passes or `stop` is set first.
  Result<int> Retry(const std::function<int()>& call, Deadline deadline,
                    const std::atomic<bool>* stop = nullptr);
  // Waits up to `ms` for traffic on the connection's socket. Call without mu.
  void AwaitTraffic(int ms) const;
  int socket_fd() const { return socket_fd_; }

  // Opens a session channel. The error carries the server's answer.
  Result<ssh_channel> OpenSessionChannel(Deadline deadline);
  // Opens a direct-tcpip channel to host:port seen from this connection's server.
  Result<ssh_channel> OpenTcpChannel(const std::string& addr, Deadline deadline,
                                     const std::atomic<bool>* stop = nullptr);
  // A socket whose other end is relayed to a direct-tcpip channel to `addr`; the relay lives as
  // long as the returned owner (see Relay).
  struct Relay;
  Result<std::pair<UniqueFd, std::unique_ptr<Relay>>> DialThrough(const std::string& addr,
                                                                  Deadline deadline);

  // False once disconnected: the session's channels are gone then. Call with mu held.
  bool Alive() const { return !disconnected_; }
  // True once the connection is unusable (disconnected, or the transport failed). Call with mu.
  bool Broken() const;
  ssh_session session() { return session_; }
  std::mutex mu;
  // Serialises global requests (listen/cancel), whose answers libssh does not tell apart.
  std::mutex global_request_mu;
  // Forwarded channels (remote listeners) taken off the session by one listener's loop but meant
  // for another listener's port on this connection, waiting for it. Guarded by mu.
  std::multimap<int, ssh_channel> forwarded_for_port;
  // Keeps the relay to the previous hop alive as long as this connection.
  std::unique_ptr<Relay> upstream;

 private:
  Conn() = default;
  Result<ssh_channel> OpenChannel(const std::function<int(ssh_channel)>& open, Deadline deadline,
                                  const std::atomic<bool>* stop, std::string* refusal);
  ssh_session session_ = nullptr;
  bool disconnected_ = false;  // guarded by mu
  int socket_fd_ = -1;         // for waiting; may be stale once disconnected
  // The transport handed to libssh, identified by descriptor and inode: closed after ssh_free
  // when libssh left it open.
  int transport_fd_ = -1;
  ino_t transport_inode_ = 0;
};

// Frees a channel under its connection's lock.
void FreeChannel(Conn& conn, ssh_channel ch);

// What a pump connects and when it ends.
struct PumpEnds {
  int in_fd = -1;   // read to its end and sent, followed by EOF; -1: EOF at once
  int out_fd = -1;  // receives the channel's data; -1 discards
  int err_fd = -1;  // receives the channel's extended (stderr) data; -1 discards
  // Forwarded connections: the out fd (a socket) is shut down for writing at the channel's EOF,
  // and the pump also waits for the input to end.
  bool socket_mode = false;
  // Sessions: true once the command's exit status or signal arrived (called under mu). The pump
  // then ends when the output is drained, whatever the input still holds.
  std::function<bool()> exited;
  const std::atomic<bool>* stop = nullptr;
};

// Copies bytes between a channel and local fds. Ends when the channel's output is drained and
// either the command has exited (sessions), the input has ended (forwarded connections), or the
// server closed the channel; or when `stop` is set. Input is never dropped while the channel is
// open: a write the window cannot take waits for the window to grow, without a time-out. A broken
// connection is an error.
Error Pump(Conn& conn, ssh_channel ch, const PumpEnds& ends);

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

// Closes a socket so that its peer sees a reset rather than an orderly end: bytes were lost.
void ResetSocket(UniqueFd& fd);

}  // namespace drovo::sshclient::detail
