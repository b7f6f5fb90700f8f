/*
 * Sends single blocking HTTP requests over libcurl for the registry client. Send sets up one easy
 * handle per call and wires four callbacks to a Transfer record on its stack, which carries the
 * request, the response, the context and the stall state. Trusted roots come from a process-wide
 * cache of X509 stores, keyed by the certificate environment and the transport's extra PEMs, and
 * are installed through curl's SSL context callback. The proxy comes from the transport or the
 * environment, and loopback hosts always connect directly. When curl_easy_perform fails, context
 * cancellation is checked first and then the flags the callbacks set, which choose the error
 * message; Download wraps Send for a streamed GET.
 */
#include "http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/text.h"

namespace drovo::registryclient {
namespace detail {

namespace {

// Returns the first variable, or the second when the first is unset or empty, or "" when neither
// is set.
std::string Getenv(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v == nullptr || *v == '\0') v = std::getenv(lower);
  return v == nullptr ? "" : v;
}

// Host without port and brackets.
std::string HostOnly(std::string_view host_port) {
  // Bracketed IPv6 literal: "[::1]:5000" yields "::1"; with no ']' everything after '[' is kept.
  if (!host_port.empty() && host_port[0] == '[') {
    size_t close = host_port.find(']');
    return std::string(
        host_port.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // Only a lone colon is taken as a port separator, so "reg:5000" becomes "reg" while a bare IPv6
  // address such as "::1" has several colons and stays whole.
  size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && host_port.find(':') == colon)
    host_port = host_port.substr(0, colon);
  return std::string(host_port);
}

std::string UrlHost(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url = url.substr(scheme + 3);
  size_t end = url.find_first_of("/?#");
  return std::string(url.substr(0, end));
}

// A purely textual test with no name resolution; "127." covers all of 127/8, and the ".localhost"
// suffix needs at least one character before it.
bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 ||
         (host.size() > 10 && host.substr(host.size() - 10) == ".localhost");
}

// Trusted roots as Go builds its system pool: the system bundle (SSL_CERT_FILE or Debian's) and
// every certificate file in the SSL_CERT_DIR directories, whatever their names, plus the
// transport's own. Parsing them is costly, so one store per distinct setting is kept for the
// process and shared by all connections (X509_STORE is safe to share between threads).
class TrustStores {
 public:
  // The environment is read on every call, so changing SSL_CERT_FILE or SSL_CERT_DIR yields a new
  // store. The key joins the settings with NUL separators so that different settings cannot
  // collide. The lock is held while building, so concurrent first callers with the same key build
  // only once.
  static X509_STORE* For(const std::vector<std::string>& extra_pem) {
    // Never deleted, so the store pointers handed to curl stay valid until the process exits.
    static TrustStores* stores = new TrustStores();  // lives for the process
    std::string file = Getenv("SSL_CERT_FILE", "SSL_CERT_FILE");
    if (file.empty()) file = "/etc/ssl/certs/ca-certificates.crt";
    std::string dirs = Getenv("SSL_CERT_DIR", "SSL_CERT_DIR");
    std::string key = file + '\0' + dirs;
    for (const auto& pem : extra_pem) key += '\0' + pem;
    std::lock_guard lock(stores->mu_);
    // On the first sight of a key, operator[] inserts an empty slot, which the next line fills.
    auto& slot = stores->stores_[key];
    if (!slot) slot.reset(Build(file, dirs, extra_pem));
    return slot.get();
  }

 private:
  // Reads certificates until parsing fails and ignores failures to add, such as duplicates. The
  // store keeps its own reference, so the local copy is freed. The error queue is cleared because
  // the final failed read leaves an end-of-data error that later OpenSSL calls on this thread
  // would otherwise see.
  static void AddPem(X509_STORE* store, std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    ERR_clear_error();
  }

  // A missing bundle file, or any unreadable directory or file, is skipped rather than reported,
  // so a store is always returned.
  static X509_STORE* Build(const std::string& file, const std::string& dirs,
                           const std::vector<std::string>& extra) {
    X509_STORE* store = X509_STORE_new();
    if (fs::IsRegular(file)) X509_STORE_load_file(store, file.c_str());
    size_t start = 0;
    // Splits SSL_CERT_DIR on ':': "a:b" visits "a" and then "b". Each regular file is parsed as
    // PEM whatever its name, and subdirectories are skipped.
    while (!dirs.empty() && start <= dirs.size()) {
      size_t colon = dirs.find(':', start);
      if (colon == std::string::npos) colon = dirs.size();
      std::string dir = dirs.substr(start, colon - start);
      start = colon + 1;
      auto names = fs::ReadDirNames(dir);
      if (!names.ok()) continue;
      for (const auto& name : *names) {
        std::string p = path::Join(dir, name);
        if (!fs::IsRegular(p)) continue;
        if (auto data = fs::ReadFile(p); data.ok()) AddPem(store, *data);
      }
    }
    for (const auto& pem : extra) AddPem(store, pem);
    ERR_clear_error();
    return store;
  }

  struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  };
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<X509_STORE, StoreFree>> stores_;
};

// curl calls this for each new SSL_CTX; set1 takes its own reference, so freeing the context
// leaves the shared store intact.
CURLcode UseTrustStore(CURL*, void* ssl_ctx, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

// "90s" or "250ms".
std::string DurationText(std::chrono::milliseconds d) {
  // 60000 ms prints as "60s" and 1500 ms as "1500ms".
  if (d.count() % 1000 == 0) return Sprintf("%ds", d.count() / 1000);
  return Sprintf("%dms", d.count());
}

// The user pointer of every callback. Its flags record why one of our callbacks stopped the
// transfer so that Send can report it; `sent` is OnRead's offset into request->body.
struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  const Context* ctx;
  std::chrono::milliseconds stall_timeout;
  size_t sent = 0;
  bool too_large = false;
  bool sink_aborted = false;
  bool stalled = false;
  // The last time bytes moved or a callback of ours returned (time spent waiting in the sink or
  // the body reader is the other side's, not this transfer's stall).
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  // The sum of downloaded and uploaded bytes seen at the last progress callback.
  curl_off_t last_bytes = 0;

  void Progressed() { last_progress = std::chrono::steady_clock::now(); }
};

// The Touch destructor marks progress on every return, so time spent inside the sink does not
// count as a stall. Returning anything other than len makes curl abort with a write error, which
// Send then names from the flags.
size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  struct Touch {
    Transfer* t;
    ~Touch() { t->Progressed(); }
  } touch{t};
  size_t len = size * n;
  // Bodies of redirects and errors are kept small in memory; the sink gets only success bodies.
  if (t->request->sink && t->response->status >= 200 && t->response->status < 300) {
    if (!t->request->sink(std::string_view(data, len))) {
      t->sink_aborted = true;
      return 0;
    }
    return len;
  }
  // Checked before appending: with the 16 MiB limit, a body 10 bytes short of it plus a 20-byte
  // chunk fails.
  if (t->response->body.size() + len > t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response->body.append(data, len);
  return len;
}

// Called once for each header line, including the status line and the blank line that ends the
// headers; the blank line has no colon and is ignored.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or 100-continue) starts: forget the previous headers.
    t->response->headers.clear();
    t->response->body.clear();
    // The status is the three characters after the first space: "HTTP/1.1 307 Temporary Redirect"
    // gives 307 and "HTTP/2 200" gives 200. OnWrite relies on it to route the body.
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->response->status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    // Names are lower-cased so that Header lookups ignore case, and a repeated header overwrites
    // the earlier value.
    t->response->headers[text::AsciiLower(line.substr(0, colon))] = std::string(value);
  }
  return size * n;
}

// A reader's 0 ends the body and a negative value aborts the upload. Without a reader, bytes are
// copied from request->body starting at `sent`, and 0 is returned once it is used up.
size_t OnRead(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  struct Touch {
    Transfer* t;
    ~Touch() { t->Progressed(); }
  } touch{t};
  size_t len = size * n;
  if (t->request->body_reader) {
    int64_t r = t->request->body_reader(buffer, len);
    if (r < 0) return CURL_READFUNC_ABORT;
    return static_cast<size_t>(r);
  }
  size_t left = t->request->body.size() - t->sent;
  size_t take = std::min(left, len);
  std::copy_n(t->request->body.data() + t->sent, take, buffer);
  t->sent += take;
  return take;
}

// curl calls this periodically even while idle, and a nonzero return aborts the transfer.
// Cancellation is tested first. A stall needs unchanged byte counts for longer than stall_timeout
// since the last progress: with 60 s and no movement for 61 s, the transfer stops. A zero timeout
// disables the check.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx->Done()) return 1;
  if (dlnow + ulnow != t->last_bytes) {
    t->last_bytes = dlnow + ulnow;
    t->Progressed();
  } else if (t->stall_timeout.count() > 0 &&
             std::chrono::steady_clock::now() - t->last_progress > t->stall_timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

// A missing header and an empty value both give "".
std::string HttpResponse::Header(std::string_view name) const {
  auto it = headers.find(text::AsciiLower(name));
  return it == headers.end() ? "" : it->second;
}

bool IsLocalHost(std::string_view host_port) {
  std::string host = HostOnly(host_port);
  if (IsLoopback(host)) return true;
  if (host.size() > 6 && host.substr(host.size() - 6) == ".local") return true;
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 &&
      b < 256) {
    if (a == 10) return true;
    if (a == 172 && b >= 16 && b <= 31) return true;
    if (a == 192 && b == 168) return true;
  }
  return false;
}

Result<HttpResponse> Send(const Context& ctx, const Transport& transport,
                          const HttpRequest& request) {
  // curl_global_init runs once per process even when several threads send requests at once.
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // An already cancelled context fails before any handle is created.
  if (Error err = ctx.Err()) return err;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error::New("could not create an HTTP client");
  HttpResponse response;
  Transfer transfer{&request, &response, &ctx, transport.stall_timeout};
  CURL* h = curl.get();
  // curl writes its message here during perform; the buffer stays on the stack until Send returns.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals, which would disturb a multithreaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Only the connection phase has a timeout; after that, a hung transfer is caught by the stall
  // check in OnProgress.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(transport.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // Must be 0, or curl never calls the XFERINFO callback, and both cancellation and stall
  // detection would be lost.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "drovo");
  // Our own store replaces curl's default bundle (so curl does not parse it on every request).
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, UseTrustStore);
  // The cached store outlives the handle because the cache never frees it.
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, TrustStores::For(transport.ca_certificates_pem));
  if (transport.insecure_skip_verify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  // Proxies as Go's ProxyFromEnvironment chooses them: never for loopback hosts.
  std::string host = HostOnly(UrlHost(request.url));
  // A proxy the caller chose (or none) is final: NO_PROXY only filters the environment's.
  std::string proxy = transport.direct ? "" : transport.proxy;
  // The environment is consulted only when the transport neither forces direct connections nor
  // names a proxy; `direct` gives "" and also skips NO_PROXY.
  const bool from_environment = !transport.direct && proxy.empty();
  if (from_environment) {
    proxy = request.url.rfind("https://", 0) == 0 ? Getenv("HTTPS_PROXY", "https_proxy")
                                                  : Getenv("HTTP_PROXY", "http_proxy");
  }
  // This overrides even a proxy the caller named explicitly.
  if (IsLoopback(host)) proxy.clear();
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" disables curl's own env lookup
  std::string no_proxy = from_environment ? Getenv("NO_PROXY", "no_proxy") : "";
  if (!no_proxy.empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());

  struct curl_slist* headers = nullptr;
  // curl_slist_append copies each string. The list must outlive curl_easy_perform and is freed by
  // header_list.
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // A DELETE with an empty body and no reader sends no body, while a bodiless PUT still uploads,
    // with Content-Length: 0.
    bool has_body = request.body_reader || !request.body.empty() || request.method == "PUT" ||
                    request.method == "PATCH" || request.method == "POST";
    if (has_body) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
      int64_t size =
          request.body_reader ? request.body_size : static_cast<int64_t>(request.body.size());
      // A known size is sent as Content-Length; the reader's default of -1 selects chunked
      // encoding. A string body always has a known size.
      if (size >= 0) {
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
      } else {
        // Release and reset keep the list owned even though curl_slist_append returns the head it
        // was given.
        header_list.reset(curl_slist_append(header_list.release(), "Transfer-Encoding: chunked"));
      }
      // No "Expect: 100-continue" round trip.
      header_list.reset(curl_slist_append(header_list.release(), "Expect:"));
    }
    // Needed because upload mode alone makes curl send PUT.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Checked first because OnProgress aborts the transfer for both cancellation and stalls, and
    // the flags alone cannot tell the two apart.
    if (ctx.Done()) return ctx.Err();
    if (transfer.too_large) {
      return Errorf("%s %s: response body larger than %d bytes", request.method, request.url,
                    request.max_body);
    }
    if (transfer.sink_aborted)
      return Errorf("%s %s: transfer aborted", request.method, request.url);
    if (transfer.stalled) {
      return Errorf("%s %s: no progress for %s", request.method, request.url,
                    DurationText(transport.stall_timeout));
    }
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    return Errorf("%s %q: %s", request.method, request.url, detail);
  }
  // Replaces the status parsed by OnHeader with curl's code for the final response. Any HTTP
  // status, 4xx and 5xx included, is returned as a response, not an error.
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  response.status = code;
  return response;
}

}  // namespace detail

// Uses the request defaults: GET, redirects followed, and the 16 MiB in-memory limit for any body
// that OnWrite does not pass to the sink.
Result<long> Download(const Context& ctx, std::string_view url,
                      const std::function<bool(std::string_view)>& sink,
                      const Transport& transport) {
  detail::HttpRequest request;
  request.url = std::string(url);
  request.sink = sink;
  Result<detail::HttpResponse> response = detail::Send(ctx, transport, request);
  if (!response.ok()) return response.error();
  return response->status;
}

}  // namespace drovo::registryclient
