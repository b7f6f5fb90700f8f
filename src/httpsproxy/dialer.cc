/*
 * Dials one TCP address asynchronously on the io_context. Start splits and checks the address,
 * arms a single timer that covers both lookup and connect, and resolves the host. Connect then
 * tries the resolved endpoints in order until one connects. Finish hands the result to the
 * callback. `done_` doubles as the liveness flag: every handler returns at once when it is null,
 * which is the case after Finish or Cancel. `timed_out_` is set by the timer and turned into an
 * "i/o timeout" error by whichever handler runs next. Every handler holds `shared_from_this()`, so
 * the Dialer must be owned by a shared_ptr before Start.
 */
#include "dialer.h"

#include <boost/asio/post.hpp>
#include <charconv>

#include "base/gofmt.h"
#include "hostport.h"

namespace drovo::httpsproxy::detail {

std::string EndpointText(const tcp::endpoint& endpoint) {
  return JoinHostPort(endpoint.address().to_string(), std::to_string(endpoint.port()));
}

// Errors in the system category are spelled through Error::FromErrno, which gives the errno
// wording; resolver and other categories keep Boost's own message.
std::string ErrorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return Error::FromErrno(ec.value()).message();
  }
  return ec.message();
}

Dialer::Dialer(asio::io_context& io, std::chrono::nanoseconds timeout)
    : io_(io), resolver_(io), socket_(io), timer_(io), timeout_(timeout) {}

void Dialer::Start(const std::string& address, Callback done) {
  done_ = std::move(done);
  auto split = SplitHostPort(address);
  if (!split.ok()) {
    // Posted rather than called directly, so `done` never runs inside Start even when the address
    // is rejected at once.
    asio::post(io_, [self = shared_from_this(), err = split.error()] {
      self->Finish(Errorf("dial tcp: %s", err.message()));
    });
    return;
  }
  host_ = split->host;
  std::string port = split->port;
  unsigned port_number = 0;
  // The port counts as numeric only if every character parses; "https" is not numeric and is left
  // to the resolver as a service name, while "99999" is numeric and is rejected below as out of
  // range.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  bool numeric = ec == std::errc() && end == port.data() + port.size();
  if (numeric && port_number > 65535) {
    asio::post(io_, [self = shared_from_this(), address] {
      self->Finish(Errorf("dial tcp: address %s: invalid port", address));
    });
    return;
  }

  // One deadline for the whole dial: time spent resolving is not given back to the connect
  // attempts.
  timer_.expires_after(timeout_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    // A set `ec` means Finish or Cancel cancelled the timer; a null `done_` means the dial already
    // ended.
    if (ec || !self->done_) return;
    self->timed_out_ = true;
    // Cancelling the resolver and closing the socket make the pending operation complete with an
    // abort error; its handler then sees `timed_out_` and reports the time-out instead.
    self->resolver_.cancel();
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });

  // An empty host means the local system, as in Go.
  std::string host = host_.empty() ? "localhost" : host_;
  // `numeric_service` stops the resolver from looking up a digit-only port as a service name.
  auto flags = numeric ? tcp::resolver::numeric_service : tcp::resolver::flags();
  resolver_.async_resolve(
      host, port, flags,
      [self = shared_from_this(), port](const boost::system::error_code& ec,
                                        tcp::resolver::results_type results) {
        if (!self->done_) return;
        if (self->timed_out_)
          return self->Finish(Errorf("dial tcp: lookup %s: i/o timeout", self->host_));
        // A lookup that succeeds with no addresses is reported the same way as an unknown host.
        if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
            (!ec && results.empty())) {
          return self->Finish(Errorf("dial tcp: lookup %s: no such host", self->host_));
        }
        if (ec == asio::error::service_not_found) {
          return self->Finish(Errorf("dial tcp: lookup tcp/%s: unknown port", port));
        }
        if (ec) return self->Finish(Errorf("dial tcp: lookup %s: %s", self->host_, ErrorText(ec)));
        self->Connect(std::move(results), 0);
      });
}

void Dialer::Connect(tcp::resolver::results_type endpoints, size_t index) {
  // Reached when the time-out closed the socket during an attempt; the time-out is reported
  // against the endpoint being tried.
  if (timed_out_) {
    return Finish(Errorf("dial tcp %s: i/o timeout", EndpointText(last_endpoint_)));
  }
  // Every endpoint failed; only the last endpoint and its error are reported.
  if (index >= endpoints.size()) {
    return Finish(
        Errorf("dial tcp %s: connect: %s", EndpointText(last_endpoint_), ErrorText(last_error_)));
  }
  auto it = endpoints.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  last_endpoint_ = it->endpoint();
  boost::system::error_code ec;
  // The socket of the previous attempt is closed and reopened for this endpoint's protocol, since
  // IPv4 and IPv6 endpoints need different sockets.
  socket_.close(ec);
  socket_.open(last_endpoint_.protocol(), ec);
  // A socket that cannot be opened skips straight to the next endpoint without waiting.
  if (ec) {
    last_error_ = ec;
    return Connect(std::move(endpoints), index + 1);
  }
  socket_.async_connect(last_endpoint_, [self = shared_from_this(), endpoints,
                                         index](const boost::system::error_code& ec) {
    if (!self->done_) return;
    // After a time-out, the close makes the connect fail; the next Connect call sees `timed_out_`
    // at its top and reports the time-out.
    if (ec || self->timed_out_) {
      self->last_error_ = ec;
      return self->Connect(endpoints, index + 1);
    }
    self->Finish(Error());
  });
}

// Runs at most once per Start. The callback is moved out and `done_` cleared before it is called,
// so any handler still pending returns early.
void Dialer::Finish(Error err) {
  if (!done_) return;
  timer_.cancel();
  Callback done = std::move(done_);
  done_ = nullptr;
  if (err) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    // On error the caller gets a fresh, unopened socket, and the partly opened one is closed.
    done(err, tcp::socket(io_));
    return;
  }
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  done(Error(), std::move(socket_));
}

void Dialer::Cancel() {
  // Clearing `done_` first makes every pending handler return without calling back, including the
  // handlers that the cancellations below complete.
  done_ = nullptr;
  timer_.cancel();
  resolver_.cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace drovo::httpsproxy::detail
