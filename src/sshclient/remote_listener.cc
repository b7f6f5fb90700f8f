// Listeners on the node: the node's SSH server listens and hands each connection over as a
// forwarded channel, which is relayed to a local socket pair.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>

#include "base/gofmt.h"
#include "detail/client_impl.h"

namespace drovo::sshclient {

struct Client::RemoteListener::Impl {
  std::shared_ptr<detail::Conn> conn;
  std::string host;
  int port = 0;
  std::chrono::milliseconds timeout{30000};  // for the server's answers
  std::atomic<bool> stop{false};
  std::thread accept_thread;
  std::mutex mu;
  std::condition_variable ready;
  std::deque<UniqueFd> pending;
  bool closed = false;
  std::list<std::thread> carried;

  bool stop_accepting = false;  // accept thread only

  // The next forwarded channel for this listener's port, or null when none is waiting. The
  // server announces every forwarded connection of the session the same way, whichever listener
  // asked for it, so channels for other ports are left for their own listeners.
  ssh_channel TakeChannel() {
    std::lock_guard lock(conn->mu);
    if (!conn->Alive()) {
      stop_accepting = true;
      return nullptr;
    }
    if (auto it = conn->forwarded_for_port.find(port); it != conn->forwarded_for_port.end()) {
      ssh_channel ch = it->second;
      conn->forwarded_for_port.erase(it);
      return ch;
    }
    for (;;) {
      char* originator = nullptr;
      int originator_port = 0;
      int dest_port = 0;
      ssh_channel ch = ssh_channel_open_forward_port(conn->session(), 0, &dest_port, &originator,
                                                     &originator_port);
      ssh_string_free_char(originator);
      if (ch == nullptr || dest_port == port) return ch;
      conn->forwarded_for_port.emplace(dest_port, ch);
    }
  }

  void AcceptLoop() {
    while (!stop) {
      ssh_channel ch = TakeChannel();
      if (stop_accepting) return;
      if (ch == nullptr) {
        conn->AwaitTraffic(50);
        continue;
      }
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        detail::FreeChannel(*conn, ch);
        continue;
      }
      UniqueFd mine(fds[0]);
      std::lock_guard lock(mu);
      pending.emplace_back(fds[1]);
      ready.notify_all();
      carried.emplace_back([this, ch, sock = std::move(mine)]() mutable {
        detail::PumpEnds ends;
        ends.in_fd = ends.out_fd = sock.get();
        ends.socket_mode = true;
        ends.stop = &stop;
        if (detail::Pump(*conn, ch, ends)) detail::ResetSocket(sock);
        detail::FreeChannel(*conn, ch);
      });
    }
  }

  void Close() {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
      ready.notify_all();
    }
    stop = true;
    if (accept_thread.joinable()) accept_thread.join();
    {
      std::lock_guard request_lock(conn->global_request_mu);
      (void)conn->Retry(
          [&] { return ssh_channel_cancel_forward(conn->session(), host.c_str(), port); },
          std::chrono::steady_clock::now() + timeout);
    }
    {
      std::lock_guard lock(conn->mu);
      auto [first, last] = conn->forwarded_for_port.equal_range(port);
      if (conn->Alive()) {  // else disconnecting freed every channel
        for (auto it = first; it != last; ++it) {
          ssh_channel_close(it->second);
          ssh_channel_free(it->second);
        }
      }
      conn->forwarded_for_port.erase(first, last);
    }
    for (auto& t : carried) t.join();
    carried.clear();
    pending.clear();
  }
  ~Impl() { Close(); }
};

Client::RemoteListener::RemoteListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::RemoteListener::RemoteListener(RemoteListener&&) noexcept = default;
Client::RemoteListener& Client::RemoteListener::operator=(RemoteListener&&) noexcept = default;
Client::RemoteListener::~RemoteListener() = default;

Result<UniqueFd> Client::RemoteListener::Accept() {
  std::unique_lock lock(impl_->mu);
  impl_->ready.wait(lock, [&] { return impl_->closed || !impl_->pending.empty(); });
  if (impl_->closed) return Error::New("use of closed network connection");
  UniqueFd fd = std::move(impl_->pending.front());
  impl_->pending.pop_front();
  return fd;
}

Error Client::RemoteListener::Close() {
  impl_->Close();
  return {};
}

Result<Client::RemoteListener> Client::GetRemoteListener(const std::string& network,
                                                         const std::string& addr) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return Errorf("ssh: unsupported network %s for a remote listener", network);
  }
  auto conn = impl_->NodeConn();
  if (!conn.ok()) return conn.error();
  auto hp = detail::SplitHostPort(addr);
  if (!hp.ok()) return hp.error();
  auto impl = std::make_shared<RemoteListener::Impl>();
  impl->conn = *conn;
  impl->host = hp->first;
  impl->timeout = impl_->settings.timeout;
  {
    std::lock_guard request_lock((*conn)->global_request_mu);
    int bound = 0;
    std::string refusal;
    auto rc = (*conn)->Retry(
        [&] {
          int r =
              ssh_channel_listen_forward((*conn)->session(), hp->first.c_str(), hp->second, &bound);
          if (r == SSH_ERROR) refusal = ssh_get_error((*conn)->session());
          return r;
        },
        std::chrono::steady_clock::now() + impl->timeout);
    if (!rc.ok()) return Errorf("ssh: tcpip-forward request: %s", rc.error());
    if (*rc != SSH_OK) return Errorf("ssh: tcpip-forward request denied by peer: %s", refusal);
    impl->port = hp->second == 0 ? bound : hp->second;
  }
  RemoteListener::Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] { raw->AcceptLoop(); });
  return RemoteListener(std::move(impl));
}

}  // namespace drovo::sshclient
