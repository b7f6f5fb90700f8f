/*
 * Blocking socket helpers and small loopback servers for tests. Every read helper stops on EOF, on
 * an error, or when the 20 s receive time-out set by DialTcp expires, and returns what it has so
 * far. TcpServer listens on a port the kernel picks and runs the handler on its own thread for
 * each accepted connection. It tracks open descriptors under its mutex so its destructor can shut
 * them down, which wakes blocked handlers, before it joins every thread. The counters read /proc,
 * which suits leak checks.
 */
#include "test_servers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <string_view>

namespace drovo::httpsproxy::testing {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

int CountDir(const char* path) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..", and any other name that starts with a dot.
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - (std::string_view(path) == "/proc/self/fd" ? 1 : 0);  // the DIR's own descriptor
}

}  // namespace

UniqueFd DialTcp(const std::string& address) {
  size_t colon = address.rfind(':');
  int port = std::stoi(address.substr(colon + 1));
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval tv{20, 0};
  // With this time-out a blocked recv fails after 20 s, which ends each read helper below.
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa = Loopback(port);
  // Failure is signalled by an empty UniqueFd.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
  return fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE; a
    // zero-byte send also counts as failure.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string ReadUntil(int fd, std::string_view delimiter) {
  std::string out;
  char c;
  while (!std::string_view(out).ends_with(delimiter)) {
    // Reads one byte per call so nothing after the delimiter is consumed, and later reads still
    // see it.
    ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.push_back(c);
  }
  return out;
}

std::string ReadN(int fd, size_t want) {
  std::string out(want, '\0');
  size_t got = 0;
  while (got < want) {
    ssize_t n = recv(fd, out.data() + got, want - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool PeerClosed(int fd) {
  char buf[256];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // Data that is still arriving is discarded; EOF means the peer closed.
    if (n == 0) return true;
    // A reset also counts as closed; the receive time-out (EAGAIN), EINTR and every other error
    // yield false.
    if (n < 0) return errno == ECONNRESET;
  }
}

TcpServer::TcpServer(std::function<void(int)> handler, int backlog) : handler_(std::move(handler)) {
  listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa = Loopback(0);
  bind(listener_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(listener_.get(), backlog);
  socklen_t len = sizeof sa;
  // getsockname reports the port the kernel chose for port 0.
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  addr_ = "127.0.0.1:" + std::to_string(port_);
  // Without a handler the socket still listens, so the kernel completes connections into the
  // backlog and nobody accepts them.
  if (!handler_) return;  // a listener nobody accepts on
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // accept fails once the destructor shuts the listener down; any other failure is retried.
        if (stopping_) return;
        continue;
      }
      // Counted before the stopping check, so connections closed during shutdown are included.
      ++accepted_;
      std::lock_guard lock(mu_);
      // Checked under mu_ so that a descriptor accepted after the destructor has shut down open_
      // is closed here, instead of getting a handler that nothing would wake.
      if (stopping_) {
        close(fd);
        return;
      }
      open_.push_back(fd);
      threads_.emplace_back([this, fd] {
        handler_(fd);
        std::lock_guard lock(mu_);
        // Removed from open_ under the lock before close, so the destructor never shuts down a
        // descriptor number that has since been reused.
        open_.erase(std::find(open_.begin(), open_.end(), fd));
        close(fd);
      });
    }
  });
}

TcpServer::~TcpServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Shutting down live connections makes handlers that are blocked in recv return.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listener_.get(), SHUT_RDWR);
  // The acceptor is joined first because it appends to threads_; after that the vector no longer
  // changes.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& thread : threads_) thread.join();
}

std::function<void(int)> EchoHandler(std::string name) {
  return [name](int fd) {
    // The name line lets a test tell which server a connection reached.
    if (!WriteAll(fd, name + "\n")) return;
    char buf[16384];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // Ends on EOF, an error, the time-out or a failed echo; TcpServer closes the descriptor
      // afterwards.
      if (n <= 0 || !WriteAll(fd, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  };
}

// Both return -1 when the directory cannot be opened.
int OpenFdCount() { return CountDir("/proc/self/fd"); }
int ThreadCount() { return CountDir("/proc/self/task"); }

int ClosedPort() {
  TcpServer bound(nullptr);  // bound, then closed: nothing listens there afterwards
  return bound.port();
}

}  // namespace drovo::httpsproxy::testing
