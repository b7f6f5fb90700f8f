/*
 * Implements Proxy around one ServerState, whose single io_context runs on one background thread.
 * Start binds the acceptor, arms the accept loop and launches that thread. Each accepted socket
 * becomes a Session that registers itself with the shared state. Anything that touches the
 * acceptor or the live-connection table is posted onto the I/O thread, so Shutdown and the
 * destructor hand their closing steps to that thread. A work guard keeps run() going while nothing
 * is pending, and releasing it lets the thread end once the last handler finishes.
 */
#include "httpsproxy/proxy.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "base/gofmt.h"
#include "dialer.h"
#include "hostport.h"
#include "server_state.h"
#include "session.h"

namespace drovo::httpsproxy {

using detail::ServerState;
using detail::tcp;
namespace asio = boost::asio;

struct Proxy::Impl {
  // Members are built in declaration order, so state exists before acceptor, retry_timer and work
  // take its io_context.
  explicit Impl(const ProxyOptions& options)
      : state(options.dial_timeout),
        acceptor(state.io()),
        retry_timer(state.io()),
        work(asio::make_work_guard(state.io())) {}

  ~Impl() {
    // Posted because the acceptor and the live table belong to the I/O thread. Closing every
    // connection, not only idle tunnels, lets their handlers finish so run() can return.
    asio::post(state.io(), [this] {
      state.set_shutting_down();
      CloseAcceptor();
      state.CloseConnections(/*idle_only=*/false);
    });
    // Without releasing the guard, run() would never return and join would block. When Start
    // failed before launching the thread, the posted handler never runs and there is no thread to
    // join.
    work.reset();
    if (thread.joinable()) thread.join();
  }

  void CloseAcceptor() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Cancelling the timer keeps a pending retry from re-arming Accept on the closed acceptor.
    retry_timer.cancel();
  }

  void Accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      // After shutdown the loop ends here: no Session is made and no accept is re-armed.
      if (state.shutting_down() || ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors or a connection aborted before it was taken: wait and go on, as
        // Go's server does, rather than stop serving.
        retry_delay = retry_delay.count() == 0 ? std::chrono::milliseconds(5)
                                               : std::min(retry_delay * 2, kMaxRetryDelay);
        // The backoff doubles from 5 ms: 5, 10, 20 … 640, then 1280 is capped to 1000 ms.
        retry_timer.expires_after(retry_delay);
        retry_timer.async_wait([this](const boost::system::error_code& ec) {
          if (!ec && !state.shutting_down()) Accept();
        });
        return;
      }
      // A successful accept resets the backoff, so the next error starts again at 5 ms.
      retry_delay = {};
      std::make_shared<detail::Session>(state, std::move(socket))->Start();
      Accept();
    });
  }

  static constexpr std::chrono::milliseconds kMaxRetryDelay{1000};

  ServerState state;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  std::chrono::milliseconds retry_delay{};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::string addr;
  std::thread thread;
};

namespace {

// Resolves the host with a numeric port and binds the first endpoint found. An empty host binds
// every IPv4 interface. Errors come back in the form "listen tcp <address>: <step>: <text>".
Error Listen(tcp::acceptor& acceptor, std::string_view address) {
  auto fail = [&](std::string_view op, const boost::system::error_code& ec) {
    return Errorf("listen tcp %s: %s: %s", address, op, detail::ErrorText(ec));
  };
  auto split = detail::SplitHostPort(address);
  if (!split.ok()) return Errorf("listen tcp: %s", split.error().message());
  std::string host = split->host.empty() ? "0.0.0.0" : split->host;
  boost::system::error_code ec;
  tcp::resolver resolver(acceptor.get_executor());
  // numeric_service means the port must be digits; a service name fails as a lookup error.
  auto endpoints = resolver.resolve(host, split->port, tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) {
    return Errorf("listen tcp: lookup %s: no such host", host);
  }
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  if (acceptor.open(endpoint.protocol(), ec); ec) return fail("socket", ec);
  // A failure to set this option is ignored; only open, bind and listen failures abort.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return fail("bind", ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail("listen", ec);
  return Error();
}

}  // namespace

Result<std::unique_ptr<Proxy>> Proxy::Start(std::string_view listen_address, ProxyOptions options) {
  auto impl = std::make_unique<Impl>(options);
  if (Error err = Listen(impl->acceptor, listen_address)) {
    return Errorf("while creating proxy listener: %s", err.message());
  }
  boost::system::error_code ec;
  // local_endpoint reports the port the system picked when port 0 was asked for.
  impl->addr = detail::EndpointText(impl->acceptor.local_endpoint(ec));
  // The accept is armed before any thread runs the context, so only this thread touches the
  // acceptor at this point.
  impl->Accept();
  // Captures the io_context's address, not impl, because impl is moved into the Proxy. The Impl
  // stays on the heap, so the address stays valid.
  impl->thread = std::thread([io = &impl->state.io()] { io->run(); });
  return std::unique_ptr<Proxy>(new Proxy(std::move(impl)));
}

Proxy::Proxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Proxy::~Proxy() = default;

const std::string& Proxy::Addr() const { return impl_->addr; }

void Proxy::Hijack(std::string_view original, std::string_view to) {
  impl_->state.Hijack(std::string(original), std::string(to));
}

Error Proxy::Shutdown(const Context& ctx) {
  std::promise<void> stopped;
  // stopped lives on this stack, so the wait below must complete before returning; the handler's
  // own closing steps stay on the I/O thread.
  asio::post(impl_->state.io(), [this, &stopped] {
    impl_->state.set_shutting_down();
    impl_->CloseAcceptor();
    impl_->state.CloseConnections(/*idle_only=*/true);
    stopped.set_value();
  });
  stopped.get_future().wait();
  // When ctx is cancelled, this wakes WaitIdle so it re-checks ctx.Done(). The registration is
  // held only for the length of the wait.
  CancelRegistration wake = ctx.OnCancel([this] { impl_->state.Notify(); });
  // WaitIdle returns true only when the busy count reached zero, not when it stopped because ctx
  // was done.
  if (impl_->state.WaitIdle([&] { return ctx.Done(); })) return Error();
  return ctx.Err();
}

}  // namespace drovo::httpsproxy
