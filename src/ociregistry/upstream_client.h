// The pull-through cache's side of the conversation with its upstream registry: plain HTTP(S)
// requests over libcurl with the registry's token authentication (a bearer challenge answered by
// the token service, anonymously or with the configured credentials; a basic challenge answered
// with the credentials directly).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace drovo::ociregistry::detail {

struct UpstreamResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names, of the final answer
  std::string body;                            // unless a sink took it

  std::string Header(const std::string& lower_name) const;
};

struct UpstreamRequest {
  std::string method = "GET";
  std::string path;                  // "/v2/..."
  std::string repository;            // the token scope; empty for the base path
  std::vector<std::string> headers;  // "Name: value"
  // Called once the final status and headers of a 2xx answer are known, before any body byte.
  std::function<void(const UpstreamResponse&)> on_headers;
  // Takes the body of a 2xx answer piece by piece (false aborts); other answers are kept in
  // `body`, at most `max_body` bytes.
  std::function<bool(std::string_view)> sink;
  size_t max_body = 4 << 20;
};

class UpstreamClient {
 public:
  // `base_url` is scheme://host[:port] and holds no credentials.
  UpstreamClient(std::string base_url, Context ctx);

  const std::string& base_url() const { return base_url_; }
  void SetCredentials(std::string username, std::string password);

  // Asks the base path, learning the authentication challenge.
  Error Ping();
  // Sends with authentication, renewing the token once when the upstream refuses it.
  Result<UpstreamResponse> Do(const UpstreamRequest& request);

 private:
  Result<UpstreamResponse> Send(const UpstreamRequest& request, const std::string& url,
                                const std::string& authorization);
  // The Authorization value for `repository`; empty for anonymous access.
  Result<std::string> Authorization(const std::string& repository, bool renew);

  const std::string base_url_;
  Context ctx_;
  std::mutex mu_;
  std::string username_, password_;
  std::map<std::string, std::string> challenge_;  // "scheme" plus the lower-cased parameters
  struct Token {
    std::string value;
    std::chrono::steady_clock::time_point expires;
  };
  std::map<std::string, Token> tokens_;  // by repository
};

}  // namespace drovo::ociregistry::detail
