// Local port forwarding through an SSH connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "detail/conn.h"

namespace drovo::sshclient::detail {

struct Forwarding {
  std::string local_addr;        // where the tool listens (or the address used directly)
  std::function<Error()> close;  // closes the listener and ends its connections
};

// The node's current connection, shared with the forwarders: they carry each new connection
// through whatever connection the client holds at that moment, so they outlive a reconnect.
class NodeLink {
 public:
  explicit NodeLink(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  std::shared_ptr<Conn> Get() const {
    std::lock_guard lock(mu_);
    return conn_;
  }
  void Set(std::shared_ptr<Conn> conn) {
    std::lock_guard lock(mu_);
    conn_ = std::move(conn);
  }
  // Bounds the opening of a forwarded channel.
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<Conn> conn_;  // null while the client is not connected
  std::chrono::milliseconds timeout_;
};

// Listens at `local_addr` and carries each accepted connection to `remote_addr` through the
// link's connection. No listener is made when both addresses are the same text, or when the
// remote host is one of this machine's addresses (other than 127.0.0.1): the remote address is
// then used directly.
Result<Forwarding> Forward(std::shared_ptr<NodeLink> link, const std::string& local_addr,
                           const std::string& remote_addr);

// "[host]:port" or "host:port" of a bound socket.
std::string SocketAddr(int fd);

}  // namespace drovo::sshclient::detail
