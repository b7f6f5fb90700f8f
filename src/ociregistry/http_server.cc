// The HTTP server: accept loops (the callers' threads), one poller thread and a bounded pool of
// workers.
//
// A connection is owned by exactly one party at a time, named by its phase: the poller while it
// waits for bytes (kIdle) or is being closed politely (kLingering), the ready queue (kQueued), or
// the worker serving it (every other phase). Workers read and write with blocking calls; the
// poller enforces the time-outs by shutting down the socket of a connection whose deadline
// passed, which makes the blocked call fail. Membership in `conns` and epoll registration change
// only under `mu`, and a socket is shut down only while its connection is still a member, so a
// reused descriptor number is never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/gofmt.h"
#include "ociregistry/http.h"

namespace drovo::ociregistry {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr Clock::time_point kNever = Clock::time_point::max();

// Bodies up to this size are read to their end after an early answer, so that the connection can
// carry the next request.
constexpr size_t kDrainLimit = 8 << 20;
// Files go out in pieces of this size; each piece re-arms the write time-out.
constexpr uint64_t kSendChunk = 1 << 20;
constexpr size_t kTlsChunk = 256 * 1024;
// How long a worker waits for the next request on its connection before handing it to the poller.
constexpr milliseconds kNextRequestWait(5);

constexpr std::string_view kUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

enum class Phase {
  kIdle,       // poller: waiting for the first byte of a request
  kLingering,  // poller: answer sent and write side shut; dropping what the client still sends
  kQueued,     // waiting for a worker
  kHandshake,  // worker: TLS handshake
  kHead,       // worker: reading a request head
  kBody,       // worker: reading a request body
  kHandling,   // worker: the handler runs
  kWriting,    // worker: writing an answer
};

// Phases in which a worker waits for its client: cut at shutdown.
bool WaitsOnClient(Phase p) {
  return p == Phase::kHandshake || p == Phase::kHead || p == Phase::kBody;
}

struct Conn {
  int fd = -1;
  std::optional<tcp::socket> plain;
  std::optional<TlsStream> tls;
  beast::flat_buffer buffer;  // bytes read past the current request (pipelining)
  bool handshaken = false;
  bool registered = false;  // in the poller's epoll set
  Phase phase = Phase::kIdle;
  Clock::time_point deadline = kNever;
};

// Sends `length` bytes of `fd` from `offset`: sendfile for plain sockets, copies through the TLS
// layer otherwise. `progress` re-arms the write time-out before each piece.
template <typename Progress>
bool SendFile(tcp::socket& socket, int fd, uint64_t offset, uint64_t length, Progress progress) {
  off_t off = static_cast<off_t>(offset);
  while (length > 0) {
    progress();
    ssize_t n = ::sendfile(socket.native_handle(), fd, &off, std::min(length, kSendChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

template <typename Progress>
bool SendFile(TlsStream& stream, int fd, uint64_t offset, uint64_t length, Progress progress) {
  std::vector<char> buffer(std::min<uint64_t>(length, kTlsChunk));
  while (length > 0) {
    ssize_t n = ::pread(fd, buffer.data(), std::min<uint64_t>(length, buffer.size()),
                        static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    progress();
    beast::error_code ec;
    asio::write(stream, asio::buffer(buffer.data(), static_cast<size_t>(n)), ec);
    if (ec) return false;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

// Copies `length` bytes of `source` to the client; false when the source fails or ends early.
template <typename Stream, typename Progress>
bool SendStream(Stream& stream, BodySource& source, uint64_t length, Progress progress) {
  std::vector<char> buffer(std::min<uint64_t>(length, kTlsChunk));
  while (length > 0) {
    Result<size_t> n = source.Read(buffer.data(), std::min<uint64_t>(length, buffer.size()));
    if (!n.ok() || *n == 0) return false;
    progress();
    beast::error_code ec;
    asio::write(stream, asio::buffer(buffer.data(), *n), ec);
    if (ec) return false;
    length -= *n;
  }
  return true;
}

// The peer of a connected socket as "host:port"; empty when it cannot be told.
std::string PeerAddress(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return Sprintf("%s:%d", host, ntohs(in->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return Sprintf("[%s]:%d", host, ntohs(in6->sin6_port));
  }
  return "";
}

// Bytes the TLS layer has taken off the socket but not yet handed out: a request that will never
// make the socket readable again.
bool HasBuffered(tcp::socket&) { return false; }
bool HasBuffered(TlsStream& stream) {
  SSL* ssl = stream.native_handle();
  return SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0;
}

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

bool IsConnectionError(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::shut_down ||
         ec == asio::error::bad_descriptor || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::broken_pipe;
}

int DefaultMaxConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 2, 16, 4096));
}

}  // namespace

struct HttpServer::Impl {
  enum class Outcome { kIdle, kClose, kLinger };

  Handler handler;
  std::unique_ptr<asio::ssl::context> tls;
  ServerOptions options;
  asio::io_context io;  // the sockets are used synchronously; never run
  UniqueFd epoll;
  UniqueFd wake;  // eventfd that interrupts the poller
  std::thread poller;

  std::mutex mu;
  std::condition_variable changed;  // a connection or accept loop ended
  std::condition_variable work;     // the ready queue grew, or quitting
  bool stopping = false;            // Shutdown or destruction began
  bool quitting = false;            // the threads are to end
  std::vector<int> listeners;       // borrowed from the Serve calls running
  int serving = 0;
  std::unordered_map<Conn*, std::unique_ptr<Conn>> conns;
  int lingering = 0;
  std::deque<Conn*> ready;
  int workers = 0;
  int idle_workers = 0;
  std::vector<std::thread> worker_threads;

  milliseconds Tick() const {
    milliseconds shortest = milliseconds::max();
    for (milliseconds t : {options.header_timeout, options.body_timeout, options.write_timeout,
                           options.idle_timeout, options.linger_timeout}) {
      if (t.count() > 0) shortest = std::min(shortest, t);
    }
    return std::clamp(shortest / 4, milliseconds(5), milliseconds(250));
  }

  static Clock::time_point After(milliseconds timeout) {
    return timeout.count() > 0 ? Clock::now() + timeout : kNever;
  }

  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  // Moves a worker's connection into a new phase. False when the server is stopping and the
  // phase would wait on the client (the caller then gives the connection up).
  bool Enter(Conn& c, Phase phase, milliseconds timeout) {
    std::lock_guard lock(mu);
    if (stopping && WaitsOnClient(phase)) return false;
    c.phase = phase;
    c.deadline = After(timeout);
    return true;
  }

  // Hands a connection to the poller. Must hold `mu`.
  bool Register(Conn& c, Phase phase, milliseconds timeout) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = &c;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, c.fd, &event) != 0) return false;
    c.registered = true;
    c.phase = phase;
    c.deadline = After(timeout);
    return true;
  }

  // Removes a connection from the set; the caller destroys it (closing the socket) outside the
  // lock. Must hold `mu`.
  std::unique_ptr<Conn> Extract(Conn* c) {
    auto it = conns.find(c);
    if (it == conns.end()) return nullptr;
    std::unique_ptr<Conn> owned = std::move(it->second);
    conns.erase(it);
    if (owned->registered) ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, owned->fd, nullptr);
    if (owned->phase == Phase::kLingering) --lingering;
    changed.notify_all();
    return owned;
  }

  void Close(Conn* c) {
    std::unique_ptr<Conn> owned;
    {
      std::lock_guard lock(mu);
      owned = Extract(c);
    }
    if (owned) ::shutdown(owned->fd, SHUT_WR);
  }

  void GoIdle(Conn* c) {
    c->buffer.shrink_to_fit();
    std::unique_ptr<Conn> owned;
    {
      std::lock_guard lock(mu);
      if (stopping || !Register(*c, Phase::kIdle, options.idle_timeout)) owned = Extract(c);
    }
  }

  // Shuts the write side (the client reads the answer and then end of stream) and lets the
  // poller drop what the client still sends until it closes or the linger time-out passes.
  void Linger(Conn* c) {
    ::shutdown(c->fd, SHUT_WR);
    std::unique_ptr<Conn> owned;
    std::lock_guard lock(mu);
    if (stopping || !Register(*c, Phase::kLingering, options.linger_timeout)) {
      owned = Extract(c);
    } else {
      ++lingering;
    }
  }

  // Accepted sockets: a new connection waits in the poller for its first bytes.
  void Admit(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    beast::error_code ec;
    tcp::socket socket(io);
    socket.assign(tcp::v6(), fd, ec);  // the protocol only matters for address queries
    if (tls) {
      c->tls.emplace(std::move(socket), *tls);
    } else {
      c->plain.emplace(std::move(socket));
    }
    Conn* raw = c.get();
    std::unique_ptr<Conn> refused;
    std::lock_guard lock(mu);
    bool full = static_cast<int>(conns.size()) - lingering >= options.max_connections;
    conns.emplace(raw, std::move(c));
    if (stopping) {
      refused = Extract(raw);
    } else if (full) {
      Refuse(raw, refused);
    } else if (!Register(*raw, Phase::kIdle, options.header_timeout)) {
      refused = Extract(raw);
    }
  }

  // Answers 503 on a connection that no worker can take and closes it politely (TLS clients
  // cannot read a plain answer; they are closed). Must hold `mu`.
  void Refuse(Conn* c, std::unique_ptr<Conn>& closed) {
    bool can_linger = lingering < options.max_connections / 8 + 16;
    if (c->plain && can_linger) {
      [[maybe_unused]] ssize_t n =
          ::send(c->fd, kUnavailable.data(), kUnavailable.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::shutdown(c->fd, SHUT_WR);
      if (Register(*c, Phase::kLingering, options.linger_timeout)) {
        ++lingering;
        return;
      }
    }
    closed = Extract(c);
  }

  // Queues connections that have bytes to read, starting workers as needed. Poller thread only.
  void Dispatch(const std::vector<Conn*>& arrived) {
    if (arrived.empty()) return;
    int start = 0;
    {
      std::lock_guard lock(mu);
      ready.insert(ready.end(), arrived.begin(), arrived.end());
      int wanted = static_cast<int>(ready.size()) - idle_workers;
      start = std::clamp(wanted, 0, options.max_workers - workers);
      workers += start;
      work.notify_all();
    }
    int failed = 0;
    for (int i = 0; i < start; ++i) {
      try {
        std::thread thread([this] { WorkerLoop(); });
        std::lock_guard lock(mu);
        worker_threads.push_back(std::move(thread));
      } catch (const std::system_error&) {
        failed = start - i;  // out of threads (process limit): serve with those there are
        break;
      }
    }
    if (failed == 0) return;
    std::vector<std::unique_ptr<Conn>> closed;
    std::lock_guard lock(mu);
    workers -= failed;
    if (workers > 0) return;
    // No worker at all: nobody would ever serve the queue.
    while (!ready.empty()) {
      Conn* c = ready.front();
      ready.pop_front();
      closed.emplace_back();
      Refuse(c, closed.back());
    }
  }

  void WorkerLoop() {
    // A write to a peer that went away must fail with EPIPE, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock lock(mu);
    while (true) {
      ++idle_workers;
      work.wait(lock, [&] { return !ready.empty() || quitting; });
      --idle_workers;
      if (ready.empty()) return;
      Conn* c = ready.front();
      ready.pop_front();
      lock.unlock();
      ServeConnection(c);
      lock.lock();
    }
  }

  void ServeConnection(Conn* c) {
    Outcome outcome = Outcome::kClose;
    if (c->tls) {
      if (!c->handshaken) {
        if (!Enter(*c, Phase::kHandshake, options.header_timeout)) return Close(c);
        beast::error_code ec;
        c->tls->handshake(asio::ssl::stream_base::server, ec);
        if (ec) return Close(c);
        c->handshaken = true;
      }
      outcome = ServeRequests(*c->tls, *c);
    } else {
      outcome = ServeRequests(*c->plain, *c);
    }
    switch (outcome) {
      case Outcome::kIdle:
        return GoIdle(c);
      case Outcome::kLinger:
        return Linger(c);
      case Outcome::kClose:
        return Close(c);
    }
  }

  // The body of a request being parsed on `Stream`; each read waits at most the body time-out.
  template <typename Stream>
  class BeastBody : public BodySource {
   public:
    BeastBody(Impl& server, Conn& conn, Stream& stream,
              http::request_parser<http::buffer_body>& parser, bool expect_continue)
        : server_(server),
          conn_(conn),
          stream_(stream),
          parser_(parser),
          expect_continue_(expect_continue) {}

    Result<size_t> Read(char* out, size_t size) override {
      if (failed_) return Error::New("request body unreadable");
      if (parser_.is_done()) return size_t{0};
      beast::error_code ec;
      if (expect_continue_) {
        expect_continue_ = false;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        server_.Enter(conn_, Phase::kWriting, server_.options.write_timeout);
        asio::write(stream_, asio::buffer(kContinue.data(), kContinue.size()), ec);
        if (ec) return Fail(ec.message());
      }
      if (!server_.Enter(conn_, Phase::kBody, server_.options.body_timeout)) {
        return Fail("server shutting down");
      }
      size_t got = 0;
      while (!parser_.is_done() && got == 0) {
        parser_.get().body().data = out;
        parser_.get().body().size = size;
        http::read(stream_, conn_.buffer, parser_, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) break;
        got = size - parser_.get().body().size;
      }
      server_.Enter(conn_, Phase::kHandling, milliseconds(0));
      if (ec) return Fail(ec.message());
      return got;
    }

    bool failed() const { return failed_; }

   private:
    Result<size_t> Fail(const std::string& why) {
      failed_ = true;
      return Errorf("reading request body: %s", why);
    }

    Impl& server_;
    Conn& conn_;
    Stream& stream_;
    http::request_parser<http::buffer_body>& parser_;
    bool expect_continue_;
    bool failed_ = false;
  };

  template <typename Stream>
  Outcome ServeRequests(Stream& stream, Conn& c) {
    while (true) {
      if (!Enter(c, Phase::kHead, options.header_timeout)) return Outcome::kClose;
      http::request_parser<http::buffer_body> parser;
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      parser.header_limit(64 * 1024);
      beast::error_code ec;
      http::read_header(stream, c.buffer, parser, ec);
      if (ec == http::error::need_buffer) ec = {};  // body bytes wait in the buffer
      Enter(c, Phase::kHandling, milliseconds(0));
      if (ec) {
        if (IsConnectionError(ec)) return Outcome::kClose;
        if (!WriteSimpleError(stream, c, 400)) return Outcome::kClose;
        return Outcome::kLinger;
      }
      auto& message = parser.get();
      Request request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      request.remote_address = PeerAddress(c.fd);
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      if (auto length = parser.content_length()) request.content_length = *length;
      bool expect_continue =
          beast::iequals(message[http::field::expect], "100-continue") && !parser.is_done();
      BeastBody<Stream> body(*this, c, stream, parser, expect_continue);
      request.body = &body;
      Response response;
      handler(request, response);
      bool keep_alive = message.keep_alive() && !body.failed();
      if (keep_alive && !parser.is_done()) keep_alive = Drain(body);
      {
        std::lock_guard lock(mu);
        if (stopping) keep_alive = false;
      }
      if (!WriteResponse(stream, c, request.method == "HEAD", response, keep_alive)) {
        return Outcome::kClose;
      }
      if (!keep_alive) {
        bool unread = !parser.is_done() || c.buffer.size() > 0;
        return unread && !body.failed() ? Outcome::kLinger : Outcome::kClose;
      }
      if (c.buffer.size() == 0 && !HasBuffered(stream) && !NextRequestSoon(c)) {
        return Outcome::kIdle;
      }
    }
  }

  // A client that sends its next request right after reading an answer (most busy ones) keeps
  // its worker, which saves the trip through the poller; an idle one is handed over after a
  // moment. Not while other connections wait for a worker.
  bool NextRequestSoon(Conn& c) {
    {
      std::lock_guard lock(mu);
      if (!ready.empty() || stopping) return false;
      c.phase = Phase::kHead;
      c.deadline = After(options.header_timeout);
    }
    pollfd p{c.fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(kNextRequestWait.count())) > 0;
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
  bool WriteSimpleError(Stream& stream, Conn& c, int status) {
    std::string head = Sprintf("HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                               status, std::string(http::obsolete_reason(http::status(status))));
    Enter(c, Phase::kWriting, options.write_timeout);
    beast::error_code ec;
    asio::write(stream, asio::buffer(head), ec);
    return !ec;
  }

  template <typename Stream>
  bool WriteResponse(Stream& stream, Conn& c, bool head_request, Response& response,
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
    bool streamed = response.file || response.stream;
    uint64_t length = streamed ? response.file_length : response.body.size();
    if (head_request && response.head_length) length = *response.head_length;
    if (BodyAllowed(response.status)) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    bool send_body = !head_request && BodyAllowed(response.status);
    Enter(c, Phase::kWriting, options.write_timeout);
    beast::error_code ec;
    if (send_body && !streamed) {
      std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(response.body)};
      asio::write(stream, buffers, ec);
      return !ec;
    }
    asio::write(stream, asio::buffer(head), ec);
    if (ec) return false;
    if (send_body && response.file_length > 0 && !response.file) {
      return SendStream(stream, *response.stream, response.file_length,
                        [&] { Enter(c, Phase::kWriting, options.write_timeout); });
    }
    if (send_body && response.file_length > 0) {
      return SendFile(stream, response.file.get(), response.file_offset, response.file_length,
                      [&] { Enter(c, Phase::kWriting, options.write_timeout); });
    }
    return true;
  }

  // The poller: wakes for readable idle connections and lingering ones, and at every tick to
  // enforce deadlines and shutdown.
  void PollerLoop() {
    std::array<epoll_event, 256> events;
    const int tick = static_cast<int>(Tick().count());
    std::vector<char> scratch(64 * 1024);
    while (true) {
      int n = ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), tick);
      std::vector<Conn*> arrived;
      std::vector<std::unique_ptr<Conn>> closed;
      {
        std::lock_guard lock(mu);
        for (int i = 0; i < n; ++i) {
          auto* c = static_cast<Conn*>(events[i].data.ptr);
          if (c == nullptr) {
            uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(wake.get(), &count, sizeof count);
            continue;
          }
          if (conns.count(c) == 0 || !c->registered) continue;
          if (c->phase == Phase::kIdle) {
            ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c->fd, nullptr);
            c->registered = false;
            c->phase = Phase::kQueued;  // no longer the poller's: Sweep must leave it alone
            c->deadline = kNever;
            arrived.push_back(c);
          } else if (c->phase == Phase::kLingering && DropInput(c->fd, scratch)) {
            closed.push_back(Extract(c));
          }
        }
        Sweep(closed);
        if (quitting) {
          while (!conns.empty()) closed.push_back(Extract(conns.begin()->first));
          break;
        }
      }
      Dispatch(arrived);
    }
  }

  // Reads and drops what a lingering connection has; true when it is finished (end of stream,
  // error).
  static bool DropInput(int fd, std::vector<char>& scratch) {
    while (true) {
      ssize_t r = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
      if (r > 0) continue;
      if (r < 0 && errno == EINTR) continue;
      return !(r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
  }

  // Applies deadlines and shutdown to every connection. Must hold `mu`.
  void Sweep(std::vector<std::unique_ptr<Conn>>& closed) {
    Clock::time_point now = Clock::now();
    std::vector<Conn*> expired;
    for (auto& [raw, c] : conns) {
      bool poller_owned = c->phase == Phase::kIdle || c->phase == Phase::kLingering;
      if (poller_owned && (stopping || c->deadline <= now)) {
        expired.push_back(raw);
      } else if (!poller_owned && c->phase != Phase::kQueued &&
                 (c->deadline <= now || (stopping && WaitsOnClient(c->phase)))) {
        // The worker's blocked read or write fails and it gives the connection up.
        ::shutdown(c->fd, SHUT_RDWR);
        c->deadline = kNever;
      }
    }
    for (Conn* c : expired) closed.push_back(Extract(c));
  }

  // Cuts every connection a worker holds. Must hold `mu`.
  void CutAll() {
    for (auto& [raw, c] : conns) {
      if (c->phase != Phase::kIdle && c->phase != Phase::kLingering) ::shutdown(c->fd, SHUT_RDWR);
    }
  }

  void StopAccepting() {
    stopping = true;
    for (int fd : listeners) ::shutdown(fd, SHUT_RDWR);
    Wake();
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  Impl& s = *impl_;
  {
    std::unique_lock lock(s.mu);
    s.StopAccepting();
    s.CutAll();
    // Queued connections are closed by the workers (they see `stopping`), idle ones by the poller.
    s.changed.wait(lock, [&] {
      s.CutAll();
      return s.serving == 0 && s.ready.empty() &&
             std::all_of(s.conns.begin(), s.conns.end(), [](const auto& entry) {
               return entry.second->phase == Phase::kIdle ||
                      entry.second->phase == Phase::kLingering;
             });
    });
    s.quitting = true;
    s.work.notify_all();
    s.Wake();
  }
  s.poller.join();
  for (std::thread& t : s.worker_threads) t.join();
}

Result<std::unique_ptr<HttpServer>> HttpServer::New(Handler handler, std::optional<TlsFiles> tls,
                                                    ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  if (options.max_workers < 1) options.max_workers = 1;
  if (options.max_connections <= 0) options.max_connections = DefaultMaxConnections();
  impl->options = options;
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
  impl->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!impl->epoll)
    return Errorf("starting the server: epoll: %s", Error::FromErrno(errno).message());
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake) {
    return Errorf("starting the server: eventfd: %s", Error::FromErrno(errno).message());
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;
  ::epoll_ctl(impl->epoll.get(), EPOLL_CTL_ADD, impl->wake.get(), &event);
  Impl* raw = impl.get();
  try {
    impl->poller = std::thread([raw] { raw->PollerLoop(); });
  } catch (const std::system_error& e) {
    return Errorf("starting the server: %s", std::string(e.what()));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Error HttpServer::Serve(UniqueFd listener) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return ErrServerClosed();
    s.listeners.push_back(listener.get());
    ++s.serving;
  }
  Error result;
  while (true) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    {
      std::lock_guard lock(s.mu);
      if (s.stopping) {
        if (fd >= 0) ::close(fd);
        result = ErrServerClosed();
        break;
      }
    }
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        // A non-blocking listener (one shared with a Go net.Listener): wait for a client, or for
        // StopAccepting's shutdown of the socket, which makes it readable too.
        pollfd waiting{listener.get(), POLLIN, 0};
        (void)::poll(&waiting, 1, -1);
        continue;
      }
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: the waiting client stays in the backlog until some
        // connection ends.
        std::this_thread::sleep_for(milliseconds(10));
        continue;
      }
      result = Error::Wrap("accept: " + Error::FromErrno(err).message(), Error::FromErrno(err));
      break;
    }
    s.Admit(fd);
  }
  {
    std::lock_guard lock(s.mu);
    s.listeners.erase(std::find(s.listeners.begin(), s.listeners.end(), listener.get()));
    --s.serving;
    s.changed.notify_all();
  }
  return result;
}

Error HttpServer::Shutdown(const Context& ctx) {
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  s.StopAccepting();
  while (s.serving > 0 || !s.conns.empty()) {
    if (ctx.Done()) {
      s.CutAll();
      return ctx.Err();
    }
    s.changed.wait_for(lock, milliseconds(20));
  }
  return Error();
}

}  // namespace drovo::ociregistry
