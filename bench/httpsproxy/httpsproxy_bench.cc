// Throughput of a tunnel through the proxy against the same transfer over a direct loopback
// connection, and the number of tunnels the proxy opens per second.
//
//   httpsproxy_bench [megabytes per transfer, default 1024] [seconds per rate run, default 2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "httpsproxy/proxy.h"

namespace {

using drovo::UniqueFd;
using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

UniqueFd Dial(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa = Loopback(port);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    perror("connect");
    exit(1);
  }
  return fd;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadExactly(int fd, char* data, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, data, n, 0);
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A server on 127.0.0.1 calling `handler` for each connection on its own thread.
class Server {
 public:
  explicit Server(void (*handler)(int)) : handler_(handler) {
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = Loopback(0);
    bind(listener_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listener_.get(), 1024);
    socklen_t len = sizeof sa;
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::thread([this, fd] {
          handler_(fd);
          close(fd);
        }).detach();
      }
    });
  }
  ~Server() {
    shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void (*handler_)(int);
  UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
};

// Reads an 8-byte length, then that many bytes, then answers one byte.
void Sink(int fd) {
  uint64_t want = 0;
  if (!ReadExactly(fd, reinterpret_cast<char*>(&want), sizeof want)) return;
  std::vector<char> buf(256 * 1024);
  while (want > 0) {
    ssize_t r = recv(fd, buf.data(), std::min<uint64_t>(want, buf.size()), 0);
    if (r <= 0) return;
    want -= static_cast<uint64_t>(r);
  }
  WriteAll(fd, "k", 1);
}

void CloseAtOnce(int) {}

// CPU seconds this process has used so far (all threads: client, sink and proxy).
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Sends `bytes` over `fd` to the sink and waits for its answer; returns the seconds taken.
double Transfer(int fd, uint64_t bytes) {
  std::vector<char> buf(256 * 1024, 'x');
  auto start = Clock::now();
  WriteAll(fd, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  for (uint64_t left = bytes; left > 0;) {
    size_t n = std::min<uint64_t>(left, buf.size());
    if (!WriteAll(fd, buf.data(), n)) exit(1);
    left -= n;
  }
  char ack;
  if (!ReadExactly(fd, &ack, 1)) exit(1);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Connects through the proxy to `target_port` and reads the answer head.
UniqueFd OpenTunnel(int proxy_port, int target_port) {
  UniqueFd fd = Dial(proxy_port);
  std::string request = "CONNECT 127.0.0.1:" + std::to_string(target_port) + " HTTP/1.1\r\n\r\n";
  WriteAll(fd.get(), request.data(), request.size());
  static constexpr std::string_view kEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";
  char head[kEstablished.size()];
  if (!ReadExactly(fd.get(), head, sizeof head) ||
      std::string_view(head, sizeof head) != kEstablished) {
    fprintf(stderr, "bad proxy answer\n");
    exit(1);
  }
  return fd;
}

// Connections per second, opened and closed one after the other for `seconds`.
double Rate(double seconds, int proxy_port, int target_port) {
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  long n = 0;
  while (Clock::now() < end) {
    UniqueFd fd = proxy_port ? OpenTunnel(proxy_port, target_port) : Dial(target_port);
    ++n;
  }
  return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 2.0;
  uint64_t bytes = megabytes << 20;

  Server sink(Sink);
  Server closer(CloseAtOnce);
  auto proxy = drovo::httpsproxy::Proxy::Start("127.0.0.1:0");
  if (!proxy.ok()) {
    fprintf(stderr, "%s\n", proxy.error().message().c_str());
    return 1;
  }
  int proxy_port = std::stoi((*proxy)->Addr().substr((*proxy)->Addr().rfind(':') + 1));

  // The paths take turns, and each keeps its best of five rounds: on a shared machine the best
  // round is the one least disturbed by other work, for both paths alike.
  double direct = 1e9, tunnelled = 1e9, direct_cpu = 1e9, tunnelled_cpu = 1e9;
  for (int round = 0; round < 5; ++round) {
    UniqueFd d = Dial(sink.port());
    double cpu = CpuSeconds();
    direct = std::min(direct, Transfer(d.get(), bytes));
    direct_cpu = std::min(direct_cpu, CpuSeconds() - cpu);
    UniqueFd t = OpenTunnel(proxy_port, sink.port());
    cpu = CpuSeconds();
    tunnelled = std::min(tunnelled, Transfer(t.get(), bytes));
    tunnelled_cpu = std::min(tunnelled_cpu, CpuSeconds() - cpu);
  }
  double mb = static_cast<double>(bytes) / (1 << 20);
  printf("throughput: direct %.0f MiB/s, through proxy %.0f MiB/s, ratio proxy/direct %.2f\n",
         mb / direct, mb / tunnelled, direct / tunnelled);
  printf("cpu per GiB: direct %.2f s, through proxy %.2f s, ratio direct/proxy %.2f\n",
         direct_cpu * 1024 / mb, tunnelled_cpu * 1024 / mb, direct_cpu / tunnelled_cpu);

  double direct_rate = Rate(seconds, 0, closer.port());
  double tunnel_rate = Rate(seconds, proxy_port, closer.port());
  printf(
      "tunnels opened per second (one after the other): %.0f; plain connects to the same "
      "target: %.0f per second\n",
      tunnel_rate, direct_rate);
  return 0;
}
