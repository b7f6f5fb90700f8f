/*
 * Carries out requests to one registry repository and connects lazily on the first one. Do calls
 * Connect, which holds a mutex while Ping runs once to choose https or http and record the
 * authentication challenge. Authorize then turns that challenge and the configured credentials
 * into an Authorization header value, and later requests reuse scheme_ and authorization_.
 * RequestSettings folds the caller's options, and ResponseError builds error text from a failed
 * response, including the registry's JSON error list when there is one.
 */
#include "session.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/gofmt.h"
#include "base/text.h"
#include "credentials.h"

namespace drovo::registryclient::detail {

namespace {

// Reason phrases for error text; any code not listed gives an empty phrase.
std::string StatusText(long code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 416:
      return "Requested Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace

// Options apply in order, so a later option of the same kind overrides an earlier one; kBasic
// after kKeychain, for instance, leaves basic auth with that username and password.
RequestSettings RequestSettings::From(const std::vector<RequestOption>& options) {
  RequestSettings s;
  for (const auto& o : options) {
    switch (o.kind) {
      case RequestOption::Kind::kKeychain:
        s.auth = Auth::kKeychain;
        break;
      case RequestOption::Kind::kBasic:
        s.auth = Auth::kBasic;
        s.username = o.username;
        s.password = o.password;
        break;
      case RequestOption::Kind::kPlatform:
        s.platform = o.platform;
        break;
      case RequestOption::Kind::kTransport:
        s.transport = o.transport;
        break;
      case RequestOption::Kind::kContext:
        s.context = o.context;
        break;
    }
  }
  return s;
}

Error ResponseError(const HttpRequest& request, const std::string& url,
                    const HttpResponse& response) {
  std::string prefix = request.method + " " + url + ": ";
  // Parsing runs without exceptions: a body that is not JSON yields a discarded value and falls
  // through to the plain status message.
  auto json = nlohmann::json::parse(response.body, nullptr, false);
  if (!json.is_discarded() && json.is_object() && json.contains("errors") &&
      json["errors"].is_array() && !json["errors"].empty()) {
    std::vector<std::string> parts;
    for (const auto& e : json["errors"]) {
      if (!e.is_object()) continue;
      // Each entry becomes "CODE: message", plus "; " and the detail as JSON text when detail is
      // present and not null. For example, {"code":"NAME_UNKNOWN","message":"repository name not
      // known"} gives "NAME_UNKNOWN: repository name not known".
      std::string text = e.value("code", "") + ": " + e.value("message", "");
      if (e.contains("detail") && !e["detail"].is_null()) text += "; " + e["detail"].dump();
      parts.push_back(text);
    }
    if (parts.size() == 1) return Error::New(prefix + parts[0]);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "; " : "") + parts[i];
    return Error::New(prefix + "multiple errors returned: " + joined);
  }
  std::string text =
      Sprintf("unexpected status code %d %s", response.status, StatusText(response.status));
  if (!response.body.empty()) {
    text += ": " + response.body;
  } else if (request.method == "HEAD") {
    text += " (HEAD responses have no body, use GET for details)";
  }
  return Error::New(prefix + text);
}

Session::Session(Reference ref, RequestSettings settings, std::string actions,
                 std::vector<std::string> extra_scopes)
    : ref_(std::move(ref)),
      settings_(std::move(settings)),
      actions_(std::move(actions)),
      extra_scopes_(std::move(extra_scopes)) {}

std::string Session::Url(std::string_view path_or_url) const {
  // Text containing "://" is already absolute, like an upload location, and passes through; a path
  // is joined to scheme_ and the registry, so scheme_ must already be set by Ping.
  if (path_or_url.find("://") != std::string_view::npos) return std::string(path_or_url);
  return scheme_ + "://" + ref_.registry + std::string(path_or_url);
}

Error Session::Ping() {
  // Plain http is tried only after https fails, and only for registries marked insecure or on the
  // local host.
  bool fallback = ref_.insecure || IsLocalHost(ref_.registry);
  Error first_error;
  for (std::string scheme : {"https", "http"}) {
    if (scheme == "http" && !fallback) break;
    HttpRequest ping;
    ping.url = scheme + "://" + ref_.registry + "/v2/";
    ping.max_body = 1 << 20;
    auto response = Send(settings_.context, settings_.transport, ping);
    if (!response.ok()) {
      // A transport failure moves on to the next scheme but keeps the first error, which the
      // caller gets if no scheme answers; a finished context stops the loop at once.
      if (!first_error) first_error = response.error();
      if (settings_.context.Done()) return response.error();
      continue;
    }
    // Any answer other than 200 or 401 is final and does not fall back to http.
    if (response->status != 200 && response->status != 401) {
      return ResponseError(ping, ping.url, *response);
    }
    scheme_ = scheme;
    // A 401 carries the challenge that Authorize reads; a 200 leaves challenge_ empty, so no
    // Authorization header is built.
    if (response->status == 401)
      challenge_ = text::ParseAuthChallenge(response->Header("www-authenticate"));
    return {};
  }
  return first_error;
}

Error Session::Authorize() {
  // Credentials come from the explicit basic option or from the keychain; with any other setting
  // they stay empty.
  Credentials creds;
  if (settings_.auth == RequestSettings::Auth::kBasic) {
    creds.username = settings_.username;
    creds.password = settings_.password;
  } else if (settings_.auth == RequestSettings::Auth::kKeychain) {
    auto found = LookupCredentials(settings_.context, ref_.registry);
    if (!found.ok()) return found.error();
    creds = *found;
  }
  authorized_ = true;
  const std::string scheme = challenge_.count("scheme") ? challenge_["scheme"] : "";
  if (scheme == "basic") {
    // With neither a username nor a password, authorization_ stays empty and requests are sent
    // without the header.
    if (!creds.username.empty() || !creds.password.empty()) {
      authorization_ = "Basic " + Base64Encode(creds.username + ":" + creds.password);
    }
    return {};
  }
  if (scheme != "bearer") return {};
  std::string realm = challenge_["realm"];
  if (realm.empty()) return Error::New("bearer challenge without realm");
  std::string url = realm + (realm.find('?') == std::string::npos ? "?" : "&");
  if (!challenge_["service"].empty())
    url += "service=" + text::PercentEncode(challenge_["service"]) + "&";
  url += "scope=" + text::PercentEncode("repository:" + ref_.repository + ":" + actions_);
  for (const auto& scope : extra_scopes_) url += "&scope=" + text::PercentEncode(scope);
  HttpRequest token_request;
  token_request.url = url;
  token_request.max_body = 1 << 20;
  if (!creds.identity_token.empty()) {
    // A refresh token is exchanged by POSTing an OAuth2 form.
    token_request.method = "POST";
    token_request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    // The POST goes to the bare realm with every parameter in the form body, so the query URL
    // built above is not used.
    token_request.url = realm;
    token_request.body = "grant_type=refresh_token&client_id=drovo&service=" +
                         text::PercentEncode(challenge_["service"]) + "&scope=" +
                         text::PercentEncode("repository:" + ref_.repository + ":" + actions_) +
                         "&refresh_token=" + text::PercentEncode(creds.identity_token);
  } else if (!creds.username.empty() || !creds.password.empty()) {
    token_request.headers.push_back("Authorization: Basic " +
                                    Base64Encode(creds.username + ":" + creds.password));
  }
  auto response = Send(settings_.context, settings_.transport, token_request);
  if (!response.ok()) return response.error();
  if (response->status != 200) return ResponseError(token_request, token_request.url, *response);
  auto json = nlohmann::json::parse(response->body, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return Error::New("token service answered with invalid JSON");
  std::string token = json.value("token", "");
  // Token services answer with either token or access_token; token is preferred when both are set.
  if (token.empty()) token = json.value("access_token", "");
  if (token.empty()) return Error::New("token service answered without a token");
  authorization_ = "Bearer " + token;
  return {};
}

Error Session::Connect() {
  // The mutex makes concurrent first requests wait for one connection rather than each pinging;
  // once authorized_ is set, later calls return at once.
  std::lock_guard lock(connect_mu_);
  if (authorized_) return {};
  // Ping runs only while no scheme has been found, so a Connect after a successful Ping goes
  // straight to Authorize.
  if (scheme_.empty()) {
    if (Error err = Ping()) return err;
  }
  return Authorize();
}

Result<HttpResponse> Session::Do(HttpRequest request) {
  if (Error err = Connect()) return err;
  request.url = Url(request.url);
  if (!authorization_.empty()) request.headers.push_back("Authorization: " + authorization_);
  return Send(settings_.context, settings_.transport, request);
}

}  // namespace drovo::registryclient::detail
