// One authenticated conversation with a registry about one repository.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http.h"
#include "registryclient/reference.h"
#include "registryclient/registryclient.h"

namespace drovo::registryclient::detail {

// The effect of the request options, applied in order.
struct RequestSettings {
  enum class Auth { kKeychain, kBasic, kAnonymous };
  Auth auth = Auth::kKeychain;
  std::string username, password;
  std::optional<Platform> platform;
  Transport transport;
  Context context = Context::Background();

  static RequestSettings From(const std::vector<RequestOption>& options);
};

class Session {
 public:
  // `actions` is the scope asked of a token service: "pull" or "pull,push". `extra_scopes` adds
  // whole scopes (for cross-repository mounts).
  Session(Reference ref, RequestSettings settings, std::string actions,
          std::vector<std::string> extra_scopes = {});

  const Reference& reference() const { return ref_; }
  const RequestSettings& settings() const { return settings_; }

  // Sends `request` whose url is a path ("/v2/...") or an absolute URL (an upload location),
  // with authentication. The first call finds the scheme and the authentication challenge.
  // Safe to call from several threads at once.
  Result<HttpResponse> Do(HttpRequest request);
  // The absolute URL for a path of this registry.
  std::string Url(std::string_view path_or_url) const;

 private:
  Error Ping();
  Error Authorize();
  Error Connect();  // Ping and Authorize once

  Reference ref_;
  RequestSettings settings_;
  std::string actions_;
  std::vector<std::string> extra_scopes_;
  std::string scheme_;                            // "https" or "http" once pinged
  std::map<std::string, std::string> challenge_;  // lower-cased params; "scheme" holds the kind
  std::string authorization_;  // the Authorization header value, empty for anonymous
  bool authorized_ = false;
  std::mutex connect_mu_;
  Error connect_error_;
};

// The registry's error answer in the client's usual form: "GET <url>: CODE: message; detail" or
// "unexpected status code 404 Not Found".
Error ResponseError(const HttpRequest& request, const std::string& url,
                    const HttpResponse& response);

}  // namespace drovo::registryclient::detail
