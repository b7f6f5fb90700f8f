// A small blocking HTTP client over libcurl, shaped for the registry protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "registryclient/registryclient.h"

namespace drovo::registryclient::detail {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Request body: `body` when no reader is given; a reader returns the bytes it put into the
  // buffer (0 at the end) or -1 to abort.
  std::string body;
  std::function<int64_t(char*, size_t)> body_reader;
  int64_t body_size = -1;  // with a reader: known length, or -1 for chunked transfer
  // Response body: handed to `sink` when given (return false to abort), else kept in the
  // response up to `max_body` bytes (more is an error).
  std::function<bool(std::string_view)> sink;
  size_t max_body = 16 << 20;
  bool follow_redirects = true;
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased; last value wins
  std::string body;

  std::string Header(std::string_view name) const;
};

// Sends one request. A transport failure (no connection, TLS, cancelled) is an error; any HTTP
// status is a response. Proxies come from HTTPS_PROXY/HTTP_PROXY/NO_PROXY (loopback hosts never
// use a proxy); trusted roots are the system's plus every certificate in the SSL_CERT_DIR
// directories (and the transport's own).
Result<HttpResponse> Send(const Context& ctx, const Transport& transport,
                          const HttpRequest& request);

// True for hosts that get plain HTTP after HTTPS fails even without the insecure option:
// loopback addresses, localhost, private (RFC 1918) addresses and names ending in .local.
bool IsLocalHost(std::string_view host_port);

}  // namespace drovo::registryclient::detail
