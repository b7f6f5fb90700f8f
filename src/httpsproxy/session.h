// One client connection of the proxy until it becomes a tunnel: reads requests, answers anything
// but CONNECT with 405, and dials the target of a CONNECT.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>
#include <string>

#include "dialer.h"
#include "server_state.h"

namespace drovo::httpsproxy::detail {

// Runs on the I/O thread.
class Session : public Closable, public std::enable_shared_from_this<Session> {
 public:
  Session(ServerState& state, tcp::socket socket);
  ~Session() override;

  void Start();
  void CloseNow() override;
  bool Idle() const override { return !busy_; }

 private:
  void ReadRequest();
  void OnRequest(const boost::system::error_code& ec);
  void Connect(const std::string& authority, bool keep_alive);
  // Writes `response`; then reads the next request, or closes when `keep_alive` is false.
  void Respond(std::string response, bool keep_alive);
  // Ends a connection after its last answer without resetting it: stops sending, then drains
  // what the client still sends for a short while so the answer is not lost to a reset.
  void Linger();
  void Drain();
  void SetBusy(bool busy);

  ServerState& state_;
  uint64_t id_ = 0;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::shared_ptr<Dialer> dialer_;
  std::unique_ptr<asio::steady_timer> linger_timer_;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace drovo::httpsproxy::detail
