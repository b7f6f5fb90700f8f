// A small HTTP/1.1 server (plain or TLS) that hands each request to one blocking handler.
//
// A bounded pool of worker threads serves requests; connections waiting between requests are
// watched by one poller thread and hold no worker. Requests on a connection are handled in order.
// The handler must be safe to call from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"

namespace drovo::ociregistry {

// The body of a request, read as a stream.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads up to `size` bytes into `buffer`; 0 at the end of the body. An error means the body
  // could not be read to its end (the client went away or sent a malformed chunk).
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
};

// A body held in memory (tests, fuzzing, internal calls).
class StringBody : public BodySource {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buffer, size_t size) override;

 private:
  std::string data_;
  size_t offset_ = 0;
};

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<uint64_t> content_length;  // absent for chunked bodies
  BodySource* body = nullptr;              // never null while a handler runs
  std::string remote_address;              // the peer's "host:port" ("[v6]:port" for IPv6)

  // The first value of a header (case-insensitive name), empty when absent.
  std::string_view Header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When valid, the body is `file_length` bytes of `file` from `file_offset` (`body` unused).
  UniqueFd file;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  // When set (and `file` is not), the body is `file_length` bytes read from this source while
  // the answer is written: content that is still arriving from elsewhere. A read error cuts the
  // connection, so the client sees a short body rather than a wrong one.
  std::shared_ptr<BodySource> stream;
  // For answers to HEAD: the length the body of a GET would have.
  std::optional<uint64_t> head_length;

  void SetHeader(std::string name, std::string value);
};

using Handler = std::function<void(Request&, Response&)>;

// The error Serve returns once Shutdown was called: "http: Server closed".
const Error& ErrServerClosed();

struct TlsFiles {
  std::string certificate_file;  // PEM chain
  std::string key_file;          // PEM private key
};

// A listening TCP socket on "host:port" (port 0: one the system picks; "[::1]:0" for IPv6).
Result<UniqueFd> ListenTcp(std::string_view address);
// The "host:port" a socket is bound to.
Result<std::string> LocalAddress(int socket_fd);

// Limits that keep slow, stalled or too many clients from exhausting the server. A time-out of
// zero disables it.
struct ServerOptions {
  // Threads serving requests, started as needed. When none can be started the request is
  // answered 503.
  int max_workers = 64;
  // Open connections; beyond it new ones are answered 503 and closed. 0: half the process's
  // descriptor limit, at most 4096.
  int max_connections = 0;
  // From a connection's first byte (or the end of the previous answer) to a whole request head,
  // TLS handshake included.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  // The longest pause while reading a request body.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
  // The longest pause while writing an answer.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  // How long a connection may wait for its next request (or a new one for its first).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // After an answer that closes the connection with request bytes unread, how long the rest is
  // read and dropped so that the client sees the answer rather than a reset.
  std::chrono::milliseconds linger_timeout{std::chrono::seconds(2)};
};

class HttpServer {
 public:
  // Loads the TLS certificate and key when `tls` is given and starts the poller thread.
  static Result<std::unique_ptr<HttpServer>> New(Handler handler, std::optional<TlsFiles> tls,
                                                 ServerOptions options = {});
  ~HttpServer();  // stops serving, cuts every connection and joins the threads

  // Accepts connections on `listener` (a listening stream socket) until Shutdown; then returns
  // ErrServerClosed. Other accept failures are returned as they come.
  Error Serve(UniqueFd listener);
  // Stops accepting, closes idle connections, cuts those waiting on their client (a request
  // head or body still arriving) and waits for the handlers in flight to finish and answer, or
  // until `ctx` is done (then the remaining connections are cut and ctx's error returned).
  Error Shutdown(const Context& ctx);

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace drovo::ociregistry
