// Local port forwarding through an SSH connection.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "detail/conn.h"

namespace drovo::sshclient::detail {

struct Forwarding {
  std::string local_addr;        // where the tool listens (or the address used directly)
  std::function<Error()> close;  // closes the listener and ends its connections
};

// Listens at `local_addr` and carries each accepted connection to `remote_addr` through `conn`.
// No listener is made when both addresses are the same text, or when the remote host is one of
// this machine's addresses (other than 127.0.0.1): the remote address is then used directly.
Result<Forwarding> Forward(std::shared_ptr<Conn> conn, const std::string& local_addr,
                           const std::string& remote_addr);

// "[host]:port" or "host:port" of a bound socket.
std::string SocketAddr(int fd);

}  // namespace drovo::sshclient::detail
