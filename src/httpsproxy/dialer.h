// Opening the TCP connection to a tunnel's target, with a time-out over lookup and connect.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "server_state.h"

namespace drovo::httpsproxy::detail {

// One dial. Errors read as Go's net.Dial errors: "dial tcp 127.0.0.1:1: connect: connection
// refused", "dial tcp 10.0.0.1:443: i/o timeout", "dial tcp: lookup name: no such host".
// All methods run on the I/O thread.
class Dialer : public std::enable_shared_from_this<Dialer> {
 public:
  using Callback = std::function<void(Error, tcp::socket)>;

  Dialer(asio::io_context& io, std::chrono::nanoseconds timeout);
  // Calls `done` exactly once (never from inside Start), unless Cancel comes first.
  void Start(const std::string& address, Callback done);
  // Abandons the dial: `done` is dropped without being called.
  void Cancel();

 private:
  void Connect(tcp::resolver::results_type endpoints, size_t index);
  void Finish(Error err);

  asio::io_context& io_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::chrono::nanoseconds timeout_;
  Callback done_;
  bool timed_out_ = false;
  std::string host_;
  tcp::endpoint last_endpoint_;
  boost::system::error_code last_error_;
};

// "a.b.c.d:port" or "[v6]:port".
std::string EndpointText(const tcp::endpoint& endpoint);
// The Go spelling of a socket error ("connection refused").
std::string ErrorText(const boost::system::error_code& ec);

}  // namespace drovo::httpsproxy::detail
