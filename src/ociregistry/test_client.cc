/*
 * Blocking HTTP helpers and a served engine for tests. Fetch opens a fresh connection per request,
 * writes one HTTP/1.1 request with Boost.Beast and reads one full response, lower-casing header
 * names. ServedEngine binds a loopback listener on a port the kernel picks, wraps an Engine in an
 * HttpServer and runs Serve on its own thread; Stop shuts the server down and joins that thread,
 * and the destructor calls Stop.
 */
#include "test_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/context.h"

namespace drovo::ociregistry::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

tcp::socket Connect(asio::io_context& io, const std::string& address) {
  size_t colon = address.rfind(':');
  tcp::resolver resolver(io);
  tcp::socket socket(io);
  // The throwing overload of asio::connect is used, so a failed resolve or connect throws instead
  // of returning.
  asio::connect(socket, resolver.resolve(address.substr(0, colon), address.substr(colon + 1)));
  return socket;
}

}  // namespace

HttpResult Fetch(const std::string& address, const std::string& method, const std::string& target,
                 const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  asio::io_context io;
  tcp::socket socket = Connect(io, address);
  // 11 selects HTTP/1.1.
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, address);
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // prepare_payload sets Content-Length, so a PUT, POST or PATCH with no body still sends a length
  // of 0 and the server does not wait for a body; other bodiless methods send no length at all.
  if (!body.empty() || method == "PUT" || method == "POST" || method == "PATCH") {
    req.prepare_payload();
  }
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Lifts Beast's default body limit so large blob downloads are read in full.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // A HEAD response carries a Content-Length but no body; skip tells the parser not to wait for
  // one.
  if (method == "HEAD") parser.skip(true);
  http::read(socket, buffer, parser);
  HttpResult result;
  auto& res = parser.get();
  result.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Repeated header names keep only the last value seen.
    result.headers[name] = std::string(field.value());
  }
  result.body = res.body();
  beast::error_code ec;
  // Shutdown failures are captured in ec and not reported.
  socket.shutdown(tcp::socket::shutdown_both, ec);
  return result;
}

void SendRawAndClose(const std::string& address, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket = Connect(io, address);
  asio::write(socket, asio::buffer(bytes));
  beast::error_code ec;
  socket.close(ec);
}

ServedEngine::ServedEngine(EngineConfig config, ServerOptions options, bool nonblocking)
    : engine_(std::make_unique<Engine>(std::move(config))) {
  // Port 0 lets the kernel choose a free port; LocalAddress then reads back the address actually
  // bound.
  Result<UniqueFd> listener = ListenTcp("127.0.0.1:0");
  EXPECT_TRUE(listener.ok()) << listener.error().message();
  if (nonblocking)
    ::fcntl(listener->get(), F_SETFL, ::fcntl(listener->get(), F_GETFL) | O_NONBLOCK);
  address_ = *LocalAddress(listener->get());
  Engine* engine = engine_.get();
  // The handler holds a raw Engine pointer, which stays valid because the destructor's Stop joins
  // the serving thread before engine_ is destroyed.
  server_ = std::move(*HttpServer::New(
      [engine](Request& req, Response& res) { engine->Handle(req, res); }, {}, options));
  thread_ =
      std::thread([this, fd = std::move(*listener)]() mutable { server_->Serve(std::move(fd)); });
}

Error ServedEngine::Stop() {
  // stopped_ makes a second Stop, including the destructor's call, a no-op returning no error.
  if (stopped_) return Error();
  stopped_ = true;
  Error err = server_->Shutdown(Context::Background());
  // Joining after Shutdown ensures Serve has returned before the server or engine can go away.
  thread_.join();
  return err;
}

ServedEngine::~ServedEngine() { Stop(); }

}  // namespace drovo::ociregistry::testing
