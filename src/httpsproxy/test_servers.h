// Blocking socket helpers and small servers for the proxy's tests.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"

namespace drovo::httpsproxy::testing {

// Connects to "127.0.0.1:port"-style addresses; receive time-out of 20 s so tests never hang.
UniqueFd DialTcp(const std::string& address);
bool WriteAll(int fd, std::string_view data);
// Reads until `delimiter` was received (included in the result), EOF or error.
std::string ReadUntil(int fd, std::string_view delimiter);
// Reads exactly `n` bytes unless EOF or an error comes first.
std::string ReadN(int fd, size_t n);
// Reads to EOF.
std::string ReadAll(int fd);
// True when the peer closed the connection (EOF or reset) within the receive time-out.
bool PeerClosed(int fd);

// A TCP server on 127.0.0.1 running `handler` on a thread per connection.
class TcpServer {
 public:
  explicit TcpServer(std::function<void(int fd)> handler, int backlog = 128);
  ~TcpServer();
  const std::string& addr() const { return addr_; }
  int port() const { return port_; }
  int listen_fd() const { return listener_.get(); }
  size_t connections() const { return accepted_; }

 private:
  std::function<void(int)> handler_;
  UniqueFd listener_;
  std::string addr_;
  int port_ = 0;
  std::atomic<size_t> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Writes "<name>\n", then echoes every byte back until the client closes.
std::function<void(int)> EchoHandler(std::string name);

// Number of open descriptors and threads of this process.
int OpenFdCount();
int ThreadCount();

// A 127.0.0.1 port on which nothing listens.
int ClosedPort();

}  // namespace drovo::httpsproxy::testing
