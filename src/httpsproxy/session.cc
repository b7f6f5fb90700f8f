/*
 * Serves one client connection. It reads a request head with Beast and answers anything other than
 * CONNECT with 405 or an error page. For CONNECT it looks the target up in the hijack table, dials
 * it, and hands both sockets to a Tunnel. Each pending handler captures shared_from_this, which
 * keeps the session alive. The busy count in ServerState is raised while an answer is owed and
 * lowered when the session reads again, lingers, closes or becomes a tunnel; graceful shutdown
 * waits on that count.
 */
#include "session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <ctime>

#include "base/gofmt.h"
#include "hostport.h"
#include "tunnel.h"

namespace drovo::httpsproxy::detail {
namespace http = boost::beast::http;
namespace {

// Request heads may be this large, as in Go's HTTP server.
constexpr size_t kMaxHeaderBytes = 1 << 20;

std::string HttpDate() {
  char text[64];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  // Produces the RFC 1123 date form HTTP uses, in GMT.
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// The answer of a failed request: a plain-text body holding the error text and a newline.
std::string ErrorResponse(int status, std::string_view reason, std::string_view text,
                          bool keep_alive) {
  // The body is the error text plus a newline, and Content-Length counts it. For example, "address
  // a:b:c: too many colons in address\n" is 41 bytes.
  std::string body = std::string(text) + "\n";
  return Sprintf(
      "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
      "nosniff\r\nDate: %s\r\n%sContent-Length: %d\r\n\r\n%s",
      status, reason, HttpDate(), keep_alive ? "" : "Connection: close\r\n", body.size(), body);
}

// Answers to requests that cannot be parsed; the connection is closed after them.
std::string BadRequestResponse(std::string_view status) {
  // The status text also serves as the body. No length is sent because the connection is closed
  // right after.
  return Sprintf(
      "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n%s",
      status, status);
}

}  // namespace

Session::Session(ServerState& state, tcp::socket socket)
    : state_(state), socket_(std::move(socket)), buffer_(kMaxHeaderBytes + 4096) {}

Session::~Session() {
  // Lowers the busy count if the session dies mid-request, so Shutdown is not left waiting on it.
  SetBusy(false);
  if (id_ != 0) state_.Unregister(id_);
}

void Session::Start() {
  // Registered here, not in the constructor, because weak_from_this is empty until a shared_ptr
  // owns the session.
  id_ = state_.Register(weak_from_this());
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  ReadRequest();
}

void Session::SetBusy(bool busy) {
  // Skipping repeated states makes the many SetBusy calls safe to stack: each session adds at most
  // one to the counter.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    state_.RequestStarted();
  } else {
    state_.RequestEnded();
  }
}

void Session::CloseNow() {
  closed_ = true;
  // Cancelling the dial keeps a late completion from turning a closed session into a tunnel.
  if (dialer_) dialer_->Cancel();
  dialer_.reset();
  if (linger_timer_) linger_timer_->cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
  SetBusy(false);
}

void Session::ReadRequest() {
  SetBusy(false);
  // Checking shutdown here closes a keep-alive connection after its answer instead of waiting for
  // another request.
  if (closed_ || state_.shutting_down()) return CloseNow();
  // A fresh parser per request, since a Beast parser handles one message.
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                            self->OnRequest(ec);
                          });
}

void Session::OnRequest(const boost::system::error_code& ec) {
  if (closed_) return;
  // The client left or the read was cancelled before a full head arrived: the session closes with
  // no answer.
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
    return CloseNow();
  }
  // From here an answer is owed, so graceful shutdown must wait for it.
  SetBusy(true);
  if (ec == http::error::header_limit) {
    return Respond(BadRequestResponse("431 Request Header Fields Too Large"), false);
  }
  if (ec) return Respond(BadRequestResponse("400 Bad Request"), false);

  const auto& request = parser_->get();
  bool keep_alive = request.keep_alive();
  if (request.method() != http::verb::connect) {
    // The body is not read: a request that has one ends the connection after the answer.
    bool has_body = request.chunked() ||
                    (request.has_content_length() && request[http::field::content_length] != "0");
    keep_alive = keep_alive && !has_body;
    return Respond(Sprintf("HTTP/1.1 405 Method Not Allowed\r\nDate: %s\r\n%sContent-Length: 0"
                           "\r\n\r\n",
                           HttpDate(), keep_alive ? "" : "Connection: close\r\n"),
                   keep_alive);
  }
  std::string authority(request.target());
  // A target written as a path, such as "/", falls back to the Host header.
  if (authority.starts_with("/")) authority = std::string(request[http::field::host]);
  Connect(authority, keep_alive);
}

void Session::Connect(const std::string& authority, bool keep_alive) {
  // The full authority is looked up first, then the bare host, but only when the authority has a
  // colon. An authority without a colon is dialed as given.
  std::optional<std::string> target = state_.Lookup(authority);
  if (!target && authority.find(':') != std::string::npos) {
    auto split = SplitHostPort(authority);
    if (!split.ok()) {
      return Respond(
          ErrorResponse(500, "Internal Server Error", split.error().message(), keep_alive),
          keep_alive);
    }
    target = state_.Lookup(split->host);
  }
  dialer_ = std::make_shared<Dialer>(state_.io(), state_.dial_timeout());
  dialer_->Start(target.value_or(authority), [self = shared_from_this(), keep_alive](
                                                 Error err, tcp::socket target_socket) {
    // Cleared so a later CloseNow has no finished dial to cancel.
    self->dialer_.reset();
    if (err) {
      return self->Respond(ErrorResponse(503, "Service Unavailable", err.message(), keep_alive),
                           keep_alive);
    }
    // The client connection leaves the server: it belongs to the tunnel from now on.
    auto early = static_cast<const char*>(self->buffer_.data().data());
    auto tunnel =
        std::make_shared<Tunnel>(self->state_, std::move(self->socket_), std::move(target_socket),
                                 std::string(early, self->buffer_.size()));
    // Marks the session finished so none of its handlers reads or answers again; its socket now
    // belongs to the tunnel.
    self->closed_ = true;
    self->SetBusy(false);
    tunnel->Start();
  });
}

void Session::Respond(std::string response, bool keep_alive) {
  // Held in shared ownership by the handler, because async_write needs the bytes to stay alive
  // until it completes.
  auto text = std::make_shared<std::string>(std::move(response));
  asio::async_write(
      socket_, asio::buffer(*text),
      [self = shared_from_this(), text, keep_alive](const boost::system::error_code& ec, size_t) {
        if (ec) return self->CloseNow();
        if (!keep_alive) return self->Linger();
        self->ReadRequest();
      });
}

// Sends the end of the answer with a half-close, then reads and discards input for up to 500 ms
// before closing. Closing with unread input would make the kernel send a reset, which can discard
// the answer before the client reads it.
void Session::Linger() {
  SetBusy(false);
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  linger_timer_ = std::make_unique<asio::steady_timer>(state_.io(), std::chrono::milliseconds(500));
  linger_timer_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    // An error here means CloseNow already cancelled the timer.
    if (!ec) self->CloseNow();
  });
  Drain();
}

void Session::Drain() {
  // Drained bytes are thrown away. The read fails at end of stream once the client closes, which
  // closes the session before the timer fires.
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                            if (ec) return self->CloseNow();
                            self->Drain();
                          });
}

}  // namespace drovo::httpsproxy::detail
