/*
 * Sends HTTP(S) requests to an upstream registry through libcurl and attaches the Authorization
 * value that the last learned challenge calls for. Do is the entry point: on first use it calls
 * Ping to learn the challenge from the base path. It then asks Authorization for a header value
 * and hands it to Send, retrying once with a renewed value after a 401. Authorization answers a
 * basic challenge from the stored credentials and a bearer challenge from a per-repository token
 * cache, fetching a missing token from the realm through Send. The challenge, credentials and
 * tokens are shared state guarded by mu_, while Send uses only its arguments and ctx_.
 */
#include "upstream_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/gofmt.h"
#include "base/text.h"

namespace drovo::ociregistry::detail {
namespace {

std::string Lower(std::string_view s) { return text::AsciiLower(s); }
std::string Trim(std::string_view s) { return std::string(text::TrimSpace(s)); }

// EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL, so 5 input bytes need
// 4*2+1 = 9 bytes; resizing to the returned count (8) drops the NUL.
std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

void GlobalInit() {
  // curl_global_init must run once per process before any handle exists; a function-local static
  // runs the lambda exactly once, even when clients are built concurrently.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// The state one transfer's callbacks share.
struct Transfer {
  const UpstreamRequest* request = nullptr;
  const Context* ctx = nullptr;
  UpstreamResponse response;
  // Set once on_headers has been called, so that it is called at most once per transfer.
  bool headers_done = false;
  bool aborted = false;
  bool too_large = false;

  bool Success() const { return response.status >= 200 && response.status < 300; }
};

// curl calls this for every header line of every answer, status lines included; returning the full
// length lets the transfer go on.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or an interim 100): forget the previous one's headers.
    t->response.headers.clear();
    // The status is the three characters after the first space, so "HTTP/1.1 404 Not Found" and
    // "HTTP/2 200" give 404 and 200; a line without a space gives 0.
    size_t sp = line.find(' ');
    t->response.status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return line.size();
  }
  // Lines without a colon, such as the blank line ending a block, are skipped; a repeated header
  // name keeps only its last value.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
  }
  return line.size();
}

// A 2xx answer with a sink is streamed, and on_headers runs before its first piece; any other
// answer is buffered. Returning 0 makes curl fail the transfer, and the flag set beforehand tells
// Send why.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * count);
  if (t->Success() && t->request->sink) {
    if (!t->headers_done) {
      t->headers_done = true;
      if (t->request->on_headers) t->request->on_headers(t->response);
    }
    if (!t->request->sink(piece)) {
      t->aborted = true;
      return 0;
    }
    return piece.size();
  }
  // With max_body 1 MiB and 100 bytes short of it already buffered, a 200-byte piece stops the
  // transfer.
  if (t->response.body.size() + piece.size() > t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(piece);
  return piece.size();
}

// Returning nonzero makes curl abort the transfer, so a cancelled ctx stops even a stalled
// download.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

}  // namespace

std::string UpstreamResponse::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  // A missing header and an empty one both yield "".
  return it == headers.end() ? "" : it->second;
}

UpstreamClient::UpstreamClient(std::string base_url, Context ctx)
    : base_url_(std::move(base_url)), ctx_(std::move(ctx)) {
  GlobalInit();
}

void UpstreamClient::SetCredentials(std::string username, std::string password) {
  std::lock_guard lock(mu_);
  username_ = std::move(username);
  password_ = std::move(password);
  // Cached tokens were obtained with the previous credentials; dropping them makes the next
  // Authorization fetch new ones.
  tokens_.clear();
}

Result<UpstreamResponse> UpstreamClient::Send(const UpstreamRequest& request,
                                              const std::string& url,
                                              const std::string& authorization) {
  // The deleter frees the handle on every return path.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error::New("could not start an HTTP request");
  Transfer t;
  t.request = &request;
  t.ctx = &ctx_;
  curl_slist* list = nullptr;
  for (const std::string& h : request.headers) list = curl_slist_append(list, h.c_str());
  if (!authorization.empty()) {
    list = curl_slist_append(list, ("Authorization: " + authorization).c_str());
  }
  // The list must outlive curl_easy_perform, which reads it during the transfer.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // nullptr keeps curl's default GET; HEAD also needs NOBODY so that curl does not wait for a
  // body.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                   request.method == "GET" ? nullptr : request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // Blob stores answer with redirects to other hosts; curl never sends our Authorization there.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Only http and https are allowed, both for the first URL and for any redirect target.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // A transfer that moves nothing for a minute has stalled.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // A non-empty SSL_CERT_FILE replaces curl's default CA bundle.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
  CURLcode code = curl_easy_perform(h);
  // Checked before the curl code, because a callback that returned 0 surfaces as a generic curl
  // failure, and these flags give the real cause.
  if (t.too_large) return Error::New(Sprintf("%s %s: answer too large", request.method, url));
  if (t.aborted) return Error::New(Sprintf("%s %s: aborted", request.method, url));
  if (code != CURLE_OK) {
    // A cancelled ctx is reported as the context's own error rather than curl's abort message.
    if (ctx_.Done()) return ctx_.Err();
    return Error::New(Sprintf("%s %s: %s", request.method, url, curl_easy_strerror(code)));
  }
  // A 2xx answer whose body never reached OnBody's streaming path (HEAD, an empty body, no sink)
  // still gets its on_headers call here.
  if (t.Success() && request.on_headers && !t.headers_done) request.on_headers(t.response);
  return std::move(t.response);
}

// Challenge and credentials are copied under the lock, which is released during the token request
// so that other requests are not blocked; two concurrent misses may both fetch, and the later
// store wins.
Result<std::string> UpstreamClient::Authorization(const std::string& repository, bool renew) {
  std::unique_lock lock(mu_);
  std::map<std::string, std::string> challenge = challenge_;
  std::string username = username_, password = password_;
  // An empty or unknown scheme means anonymous access: the empty string.
  std::string scheme = challenge.count("scheme") ? challenge["scheme"] : "";
  bool has_credentials = !username.empty() || !password.empty();
  if (scheme == "basic") {
    return has_credentials ? "Basic " + Base64(username + ":" + password) : std::string();
  }
  if (scheme != "bearer") return std::string();
  auto now = std::chrono::steady_clock::now();
  // With renew set, the cache is skipped even for an unexpired token.
  if (!renew) {
    auto it = tokens_.find(repository);
    if (it != tokens_.end() && it->second.expires > now) return it->second.value;
  }
  lock.unlock();
  std::string realm = challenge["realm"];
  if (realm.empty()) return Error::New("bearer challenge without realm");
  // A realm R without '?' yields R?service=…&scope=…; the check at the next step adds '&' only
  // when a parameter already follows the separator.
  std::string url = realm + (realm.find('?') == std::string::npos ? "?" : "&");
  if (!challenge["service"].empty()) url += "service=" + text::PercentEncode(challenge["service"]);
  if (!repository.empty()) {
    if (url.back() != '?' && url.back() != '&') url += "&";
    url += "scope=" + text::PercentEncode("repository:" + repository + ":pull");
  }
  UpstreamRequest token_request;
  token_request.path = url;
  // No sink, so the token answer is buffered, with at most 1 MiB accepted.
  token_request.max_body = 1 << 20;
  std::string basic = has_credentials ? "Basic " + Base64(username + ":" + password) : "";
  Result<UpstreamResponse> answer = Send(token_request, url, basic);
  if (!answer.ok()) return answer.error();
  if (answer->status != 200) {
    return Error::New(Sprintf("token service answered %d", answer->status));
  }
  auto json = nlohmann::json::parse(answer->body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return Error::New("token service answered with invalid JSON");
  }
  // Either "token" or "access_token" is accepted, in that order.
  std::string token = json.value("token", "");
  if (token.empty()) token = json.value("access_token", "");
  if (token.empty()) return Error::New("token service answered without a token");
  // A missing or non-integer expires_in means 60 seconds, and smaller values are raised to 60;
  // expires_in 300 is cached for 290 seconds, a missing one for 50.
  int64_t lifetime = 60;
  if (json.contains("expires_in") && json["expires_in"].is_number_integer()) {
    lifetime = std::max<int64_t>(json["expires_in"].get<int64_t>(), 60);
  }
  std::string value = "Bearer " + token;
  lock.lock();
  // Renewed a little early, so that a token never runs out in the middle of a request.
  tokens_[repository] = {value, now + std::chrono::seconds(lifetime - 10)};
  return value;
}

// Asks the base path without credentials. A 401 stores the parsed challenge, and a 200 stores an
// empty scheme; any other status leaves challenge_ unchanged, so the next Do pings again while it
// is still empty.
Error UpstreamClient::Ping() {
  UpstreamRequest ping;
  ping.path = "/v2/";
  ping.max_body = 1 << 20;
  Result<UpstreamResponse> answer = Send(ping, base_url_ + ping.path, "");
  if (!answer.ok()) return answer.error();
  if (answer->status == 401) {
    std::lock_guard lock(mu_);
    challenge_ = text::ParseAuthChallenge(answer->Header("www-authenticate"));
    return {};
  }
  if (answer->status != 200) {
    return Error::New(Sprintf("GET %s/v2/: unexpected status code %d", base_url_, answer->status));
  }
  // Any non-empty map marks the challenge as known, so Do stops pinging.
  std::lock_guard lock(mu_);
  challenge_ = {{"scheme", ""}};  // open to everyone
  return {};
}

Result<UpstreamResponse> UpstreamClient::Do(const UpstreamRequest& request) {
  bool known;
  {
    std::lock_guard lock(mu_);
    known = !challenge_.empty();
  }
  if (!known) {
    if (Error err = Ping()) return err;
  }
  std::string url = base_url_ + request.path;
  // The loop runs at most twice: first with the cached value, then once more with a renewed one.
  for (int attempt = 0;; ++attempt) {
    Result<std::string> authorization = Authorization(request.repository, attempt > 0);
    if (!authorization.ok()) return authorization.error();
    Result<UpstreamResponse> answer = Send(request, url, *authorization);
    // The request ends on a transport error, on any status other than 401, or after the second
    // attempt.
    if (!answer.ok() || answer->status != 401 || attempt > 0) return answer;
    // The token ran out or the upstream changed how it authenticates: learn and try once more.
    std::string header = answer->Header("www-authenticate");
    // A 401 without a challenge keeps the old one and only renews the token.
    if (!header.empty()) {
      std::lock_guard lock(mu_);
      challenge_ = text::ParseAuthChallenge(header);
    }
  }
}

}  // namespace drovo::ociregistry::detail
