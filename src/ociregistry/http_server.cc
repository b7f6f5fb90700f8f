#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/gofmt.h"
#include "ociregistry/http.h"

namespace drovo::ociregistry {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Bodies up to this size are read to their end after an early answer, so that clients that
// send the whole body before reading get the answer rather than a reset.
constexpr size_t kDrainLimit = 8 << 20;
constexpr size_t kFileChunk = 256 * 1024;

// Sends `length` bytes of `fd` from `offset`: sendfile for plain sockets, copies through the TLS
// layer otherwise.
bool SendFile(tcp::socket& socket, int fd, uint64_t offset, uint64_t length) {
  off_t off = static_cast<off_t>(offset);
  while (length > 0) {
    ssize_t n = ::sendfile(socket.native_handle(), fd, &off, std::min<uint64_t>(length, 1 << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

bool SendFile(TlsStream& stream, int fd, uint64_t offset, uint64_t length) {
  std::vector<char> buffer(std::min<uint64_t>(length, kFileChunk));
  while (length > 0) {
    ssize_t n = ::pread(fd, buffer.data(), std::min<uint64_t>(length, buffer.size()),
                        static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    beast::error_code ec;
    asio::write(stream, asio::buffer(buffer.data(), static_cast<size_t>(n)), ec);
    if (ec) return false;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

// The body of a request being parsed on `Stream`.
template <typename Stream>
class BeastBody : public BodySource {
 public:
  BeastBody(Stream& stream, beast::flat_buffer& buffer,
            http::request_parser<http::buffer_body>& parser, bool expect_continue)
      : stream_(stream), buffer_(buffer), parser_(parser), expect_continue_(expect_continue) {}

  Result<size_t> Read(char* out, size_t size) override {
    if (failed_) return Error::New("request body unreadable");
    if (expect_continue_) {
      expect_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::error_code ec;
      asio::write(stream_, asio::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return Fail(ec);
    }
    while (!parser_.is_done()) {
      parser_.get().body().data = out;
      parser_.get().body().size = size;
      beast::error_code ec;
      http::read(stream_, buffer_, parser_, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return Fail(ec);
      size_t got = size - parser_.get().body().size;
      if (got > 0) return got;
    }
    return size_t{0};
  }

  bool failed() const { return failed_; }

 private:
  Result<size_t> Fail(const beast::error_code& ec) {
    failed_ = true;
    return Errorf("reading request body: %s", ec.message());
  }

  Stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::buffer_body>& parser_;
  bool expect_continue_;
  bool failed_ = false;
};

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

Result<size_t> StringBody::Read(char* buffer, size_t size) {
  size_t n = std::min(size, data_.size() - offset_);
  std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

void Response::SetHeader(std::string name, std::string value) {
  for (auto& [key, old] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      old = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

const Error& ErrServerClosed() {
  static const Error kErr = Error::New("http: Server closed");
  return kErr;
}

struct HttpServer::Impl {
  struct Connection {
    int fd = -1;
    bool idle = true;
  };

  Handler handler;
  std::unique_ptr<asio::ssl::context> tls;
  asio::io_context io;  // the sockets are used synchronously; never run

  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  std::set<int> listeners;  // borrowed from the Serve calls running
  int serving = 0;
  int threads = 0;
  std::set<Connection*> connections;

  // Cuts the connections: idle ones only, or all.
  void CutConnections(bool all) {
    for (Connection* c : connections) {
      if (all || c->idle) ::shutdown(c->fd, SHUT_RDWR);
    }
  }

  void SetIdle(Connection& c, bool idle) {
    std::lock_guard lock(mu);
    c.idle = idle;
  }

  void RunConnection(int fd) {
    beast::error_code ec;
    tcp::socket socket(io);
    socket.assign(tcp::v6(), fd, ec);  // the protocol only matters for address queries
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection conn{fd, true};
    {
      std::lock_guard lock(mu);
      connections.insert(&conn);
      if (stopping) ::shutdown(fd, SHUT_RDWR);
    }
    if (tls) {
      TlsStream stream(std::move(socket), *tls);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) ServeRequests(stream, conn);
      Finish(stream.next_layer(), conn);
    } else {
      ServeRequests(socket, conn);
      Finish(socket, conn);
    }
  }

  void Finish(tcp::socket& socket, Connection& conn) {
    {
      std::lock_guard lock(mu);
      connections.erase(&conn);
    }
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }

  template <typename Stream>
  void ServeRequests(Stream& stream, Connection& conn) {
    beast::flat_buffer buffer;
    while (true) {
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        conn.idle = true;
      }
      http::request_parser<http::buffer_body> parser;
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      parser.header_limit(64 * 1024);
      beast::error_code ec;
      http::read_header(stream, buffer, parser, ec);
      if (ec == http::error::need_buffer) ec = {};  // body bytes wait in `buffer`
      SetIdle(conn, false);
      if (ec) {
        if (ec != http::error::end_of_stream && ec != asio::error::eof &&
            ec != asio::error::connection_reset && ec != asio::error::shut_down &&
            ec != asio::error::bad_descriptor && ec != asio::ssl::error::stream_truncated) {
          WriteSimpleError(stream, 400);
        }
        return;
      }
      auto& message = parser.get();
      Request request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      if (auto length = parser.content_length()) request.content_length = *length;
      bool expect_continue =
          beast::iequals(message[http::field::expect], "100-continue") && !parser.is_done();
      BeastBody<Stream> body(stream, buffer, parser, expect_continue);
      request.body = &body;
      Response response;
      handler(request, response);
      bool keep_alive = message.keep_alive() && !body.failed();
      if (keep_alive && !parser.is_done()) keep_alive = Drain(body);
      {
        std::lock_guard lock(mu);
        if (stopping) keep_alive = false;
      }
      if (!WriteResponse(stream, request.method == "HEAD", response, keep_alive)) return;
      if (!keep_alive) return;
    }
  }

  // Reads what the handler left of a body, so the connection can carry the next request.
  template <typename Stream>
  static bool Drain(BeastBody<Stream>& body) {
    char scratch[16 * 1024];
    size_t total = 0;
    while (total < kDrainLimit) {
      Result<size_t> n = body.Read(scratch, sizeof scratch);
      if (!n.ok()) return false;
      if (*n == 0) return true;
      total += *n;
    }
    return false;
  }

  template <typename Stream>
  static void WriteSimpleError(Stream& stream, int status) {
    std::string head = Sprintf("HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                               status, std::string(http::obsolete_reason(http::status(status))));
    beast::error_code ec;
    asio::write(stream, asio::buffer(head), ec);
  }

  template <typename Stream>
  static bool WriteResponse(Stream& stream, bool head_request, Response& response,
                            bool keep_alive) {
    std::string head = "HTTP/1.1 ";
    head += std::to_string(response.status);
    head += ' ';
    auto reason = http::obsolete_reason(http::status(response.status));
    head.append(reason.data(), reason.size());
    head += "\r\n";
    for (const auto& [name, value] : response.headers) {
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
    uint64_t length = response.file ? response.file_length : response.body.size();
    if (head_request && response.head_length) length = *response.head_length;
    if (BodyAllowed(response.status)) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    bool send_body = !head_request && BodyAllowed(response.status);
    beast::error_code ec;
    if (send_body && !response.file) {
      std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(response.body)};
      asio::write(stream, buffers, ec);
      return !ec;
    }
    asio::write(stream, asio::buffer(head), ec);
    if (ec) return false;
    if (send_body && response.file_length > 0) {
      return SendFile(stream, response.file.get(), response.file_offset, response.file_length);
    }
    return true;
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  std::unique_lock lock(impl_->mu);
  impl_->stopping = true;
  for (int fd : impl_->listeners) ::shutdown(fd, SHUT_RDWR);
  impl_->CutConnections(true);
  impl_->changed.wait(lock, [&] { return impl_->threads == 0 && impl_->serving == 0; });
}

Result<std::unique_ptr<HttpServer>> HttpServer::New(Handler handler, std::optional<TlsFiles> tls) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  if (tls) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1,
                         ec);
    context->use_certificate_chain_file(tls->certificate_file, ec);
    if (ec) return Errorf("loading TLS certificate %s: %s", tls->certificate_file, ec.message());
    context->use_private_key_file(tls->key_file, asio::ssl::context::pem, ec);
    if (ec) return Errorf("loading TLS key %s: %s", tls->key_file, ec.message());
    impl->tls = std::move(context);
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Error HttpServer::Serve(UniqueFd listener) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return ErrServerClosed();
    s.listeners.insert(listener.get());
    ++s.serving;
  }
  Error result;
  while (true) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    std::unique_lock lock(s.mu);
    if (s.stopping) {
      if (fd >= 0) ::close(fd);
      result = ErrServerClosed();
      break;
    }
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EMFILE || err == ENFILE || err == ENOBUFS ||
          err == ENOMEM) {
        lock.unlock();
        if (err != EINTR && err != ECONNABORTED)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      result = Error::Wrap("accept: " + Error::FromErrno(err).message(), Error::FromErrno(err));
      break;
    }
    ++s.threads;
    std::thread([&s, fd] {
      s.RunConnection(fd);
      std::lock_guard done(s.mu);
      --s.threads;
      s.changed.notify_all();
    }).detach();
  }
  {
    std::lock_guard lock(s.mu);
    s.listeners.erase(listener.get());
    --s.serving;
    s.changed.notify_all();
  }
  return result;
}

Error HttpServer::Shutdown(const Context& ctx) {
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  s.stopping = true;
  for (int fd : s.listeners) ::shutdown(fd, SHUT_RDWR);
  s.CutConnections(false);
  while (s.threads > 0 || s.serving > 0) {
    if (ctx.Done()) {
      s.CutConnections(true);
      return ctx.Err();
    }
    s.changed.wait_for(lock, std::chrono::milliseconds(20));
    s.CutConnections(false);
  }
  return Error();
}

}  // namespace drovo::ociregistry

namespace drovo::ociregistry {

Result<UniqueFd> ListenTcp(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Errorf("listen %s: missing port", address);
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return Errorf("listen %s: %s", address, std::string(gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  int last_errno = 0;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      last_errno = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd.get(), 1024) == 0) {
      return fd;
    }
    last_errno = errno;
  }
  return Errorf("listen tcp %s: %s", address, Error::FromErrno(last_errno).message());
}

Result<std::string> LocalAddress(int socket_fd) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    return Errorf("getsockname: %s", Error::FromErrno(errno).message());
  }
  char host[NI_MAXHOST], port[NI_MAXSERV];
  int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), len, host, sizeof host, port,
                         sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  if (rc != 0) return Errorf("getnameinfo: %s", std::string(gai_strerror(rc)));
  if (storage.ss_family == AF_INET6) return Sprintf("[%s]:%s", host, port);
  return Sprintf("%s:%s", host, port);
}

}  // namespace drovo::ociregistry
