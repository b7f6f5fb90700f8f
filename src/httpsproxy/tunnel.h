// A CONNECT tunnel: two copy loops between the client and the target connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server_state.h"

namespace drovo::httpsproxy::detail {

// Each direction copies until its source ends, then closes its destination, which ends the other
// direction in turn. A direction's buffer starts small and doubles whenever a read fills it, so
// idle tunnels stay cheap and bulk transfers need few system calls. Runs on the I/O thread.
class Tunnel : public Closable, public std::enable_shared_from_this<Tunnel> {
 public:
  // `early_bytes` were sent by the client after its request, before the tunnel existed; they go
  // to the target first.
  Tunnel(ServerState& state, tcp::socket client, tcp::socket target, std::string early_bytes);
  ~Tunnel() override;

  // Answers the client with the connection-established line, then starts both copies.
  void Start();

  void CloseNow() override;
  bool Idle() const override { return false; }

 private:
  static constexpr size_t kInitialBuffer = 16 * 1024;
  static constexpr size_t kMaxBuffer = 512 * 1024;
  struct Direction {
    tcp::socket* from;
    tcp::socket* to;
    std::vector<char> buffer;
  };
  void Read(Direction& d);
  void Write(Direction& d, size_t n);
  static void Close(tcp::socket& socket);

  ServerState& state_;
  uint64_t id_ = 0;
  tcp::socket client_;
  tcp::socket target_;
  std::string early_bytes_;
  Direction upstream_;    // client -> target
  Direction downstream_;  // target -> client
};

}  // namespace drovo::httpsproxy::detail
