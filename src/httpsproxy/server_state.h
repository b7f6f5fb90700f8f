// State shared by the proxy's acceptor, its client sessions and its tunnels.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace drovo::httpsproxy::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connection the server may have to close: a client session or a tunnel.
class Closable {
 public:
  virtual ~Closable() = default;
  // Closes every socket at once. Runs on the I/O thread.
  virtual void CloseNow() = 0;
  // True for a client session waiting for its next request (closed by a graceful shutdown).
  virtual bool Idle() const = 0;
};

class ServerState {
 public:
  explicit ServerState(std::chrono::nanoseconds dial_timeout) : dial_timeout_(dial_timeout) {}

  asio::io_context& io() { return io_; }
  std::chrono::nanoseconds dial_timeout() const { return dial_timeout_; }

  // Hijack table; any thread.
  void Hijack(std::string original, std::string to);
  std::optional<std::string> Lookup(const std::string& key) const;

  // Live connections; I/O thread only.
  uint64_t Register(std::weak_ptr<Closable> connection);
  void Unregister(uint64_t id);
  // Closes the live connections (all, or only the idle ones).
  void CloseConnections(bool idle_only);
  bool shutting_down() const { return shutting_down_; }
  void set_shutting_down() { shutting_down_ = true; }

  // Number of sessions handling a request; updated on the I/O thread, awaited from any thread.
  void RequestStarted();
  void RequestEnded();
  // Blocks until no request is being handled or `stop()` returns true; woken by Notify.
  template <typename Stop>
  bool WaitIdle(Stop stop) {
    std::unique_lock lock(busy_mu_);
    busy_cv_.wait(lock, [&] { return busy_ == 0 || stop(); });
    return busy_ == 0;
  }
  void Notify() {
    std::lock_guard lock(busy_mu_);
    busy_cv_.notify_all();
  }

 private:
  const std::chrono::nanoseconds dial_timeout_;

  mutable std::shared_mutex table_mu_;
  std::unordered_map<std::string, std::string> hijacked_;

  std::mutex busy_mu_;
  std::condition_variable busy_cv_;
  int busy_ = 0;

  bool shutting_down_ = false;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, std::weak_ptr<Closable>> live_;

  // Last member: destroyed first, so handlers it still holds may unregister themselves.
  asio::io_context io_{1};
};

}  // namespace drovo::httpsproxy::detail
