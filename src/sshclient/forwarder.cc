#include "detail/forwarder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <thread>

#include "base/gofmt.h"

namespace drovo::sshclient::detail {

namespace {

struct IfaddrsFree {
  void operator()(ifaddrs* a) const { freeifaddrs(a); }
};

// True when `host` is an address of one of this machine's interfaces.
Result<bool> IsLocalInterfaceAddr(const std::string& host) {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0)
    return Errorf("while listing interfaces: %s", Error::FromErrno(errno));
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  for (ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    int family = a->ifa_addr->sa_family;
    if (family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                  sizeof text);
    } else if (family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                  sizeof text);
    } else {
      continue;
    }
    if (host == text) return true;
  }
  return false;
}

struct Listener {
  UniqueFd fd;
  std::shared_ptr<NodeLink> link;
  std::string remote_addr;
  std::atomic<bool> stop{false};
  std::thread accept_thread;
  struct Carried {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mu;
  std::list<Carried> carried;

  // Opening the channel may wait for the target; it happens on the connection's own thread so
  // that accepting goes on meanwhile.
  void CarryOne(UniqueFd client) {
    std::shared_ptr<Conn> conn = link->Get();
    if (!conn) return;  // not connected: the accepted connection is closed
    auto ch = conn->OpenTcpChannel(remote_addr, std::chrono::steady_clock::now() + link->timeout(),
                                   &stop);
    if (!ch.ok()) return;
    PumpEnds ends;
    ends.in_fd = ends.out_fd = client.get();
    ends.socket_mode = true;
    ends.stop = &stop;
    // A failure reaches the local peer as a reset, never as an orderly end of the stream.
    if (Pump(*conn, *ch, ends)) ResetSocket(client);
    FreeChannel(*conn, *ch);
  }

  void Carry(UniqueFd client) {
    std::lock_guard lock(mu);
    // Reap connections that have ended.
    for (auto it = carried.begin(); it != carried.end();) {
      if (it->done) {
        it->thread.join();
        it = carried.erase(it);
      } else {
        ++it;
      }
    }
    Carried& c = carried.emplace_back();
    c.thread = std::thread([this, &c, sock = std::move(client)]() mutable {
      CarryOne(std::move(sock));
      c.done = true;
    });
  }

  void AcceptLoop() {
    while (!stop) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      UniqueFd client(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) continue;  // transient accept errors are skipped
      Carry(std::move(client));
    }
  }

  ~Listener() { Close(); }

  void Close() {
    stop = true;
    if (accept_thread.joinable()) accept_thread.join();
    fd.reset();
    std::lock_guard lock(mu);
    for (auto& c : carried) c.thread.join();
    carried.clear();
  }
};

Result<UniqueFd> Listen(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp.ok()) return hp.error();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string port = std::to_string(hp->second);
  int rc =
      ::getaddrinfo(hp->first.empty() ? nullptr : hp->first.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Errorf("listen tcp %s: %s", addr, gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(res, freeaddrinfo);
  UniqueFd fd(::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Errorf("listen tcp %s: %s", addr, Error::FromErrno(errno));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd.get(), 128) != 0) {
    return Errorf("listen tcp %s: bind: %s", addr, Error::FromErrno(errno));
  }
  return fd;
}

}  // namespace

std::string SocketAddr(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return Sprintf("[%s]:%d", text, ntohs(a->sin6_port));
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
  return Sprintf("%s:%d", text, ntohs(a->sin_port));
}

Result<Forwarding> Forward(std::shared_ptr<NodeLink> link, const std::string& local_addr,
                           const std::string& remote_addr) {
  auto nothing = [] { return Error(); };
  if (local_addr == remote_addr) return Forwarding{local_addr, nothing};
  auto hp = SplitHostPort(remote_addr);
  if (!hp.ok()) return Errorf("while getting host/port: %s", hp.error());
  if (hp->first != "127.0.0.1") {
    auto local = IsLocalInterfaceAddr(hp->first);
    if (!local.ok()) return local.error();
    // An address of this machine is reached directly.
    if (*local) return Forwarding{remote_addr, nothing};
  }
  auto fd = Listen(local_addr);
  if (!fd.ok()) return Errorf("while creating listener: %s", fd.error());
  auto listener = std::make_shared<Listener>();
  listener->fd = std::move(*fd);
  listener->link = std::move(link);
  listener->remote_addr = remote_addr;
  std::string actual = SocketAddr(listener->fd.get());
  listener->accept_thread = std::thread([l = listener.get()] { l->AcceptLoop(); });
  return Forwarding{actual, [listener] {
                      listener->Close();
                      return Error();
                    }};
}

}  // namespace drovo::sshclient::detail
