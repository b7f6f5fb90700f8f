/*
 * Runs the caching registry mirror. Serve sets the log level, opens the listener, and registers
 * one pull-through registry per configured upstream URL, adding Docker Hub unless it is disabled
 * or already listed. It can also add a writable registry, then serves HTTP through Impl::Handle
 * until shut down. Registries live in a map under a shared mutex, keyed by host name and by every
 * alias, so one Registry can sit under several keys. Handle routes each request by its Host header
 * to a registry's engine, a generated configuration file, garbage collection or upstream
 * registration; a second mutex and condition variable carry the start-up state that WaitListening,
 * ListenAddress and Shutdown read.
 */
#include "mirror/mirror.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/gofmt.h"
#include "base/path.h"
#include "log.h"
#include "ociregistry/engine.h"
#include "ociregistry/gc.h"
#include "ociregistry/http.h"
#include "ociregistry/pullthrough.h"
#include "url.h"

namespace drovo::mirror {

using detail::Log;
using detail::ParseUrl;
using detail::Url;
using ociregistry::LogLevel;

namespace {

// One registry the mirror serves.
struct Registry {
  // The engine that answers this registry's /v2 requests from storage under root.
  std::unique_ptr<ociregistry::Engine> app;
  std::shared_ptr<ociregistry::PullThrough> upstream;  // null for the writable registry
  std::string name;
  // Upstream path that request targets are rewritten under, with no trailing slash; empty when the
  // URL path is empty, "/", "/v2" or "/v2/".
  std::string prefix;
  std::string root;
  std::vector<std::string> aliases;
  bool writable = false;
  std::mutex write_lock;  // every request to a writable registry, and its collection

  // Pull-through registries return at once. Holding write_lock keeps requests to the writable
  // registry from touching its storage during the collection, which also removes untagged
  // manifests.
  Error RunGC() {
    if (!writable) return {};
    std::lock_guard lock(write_lock);
    ociregistry::Storage storage(root);
    ociregistry::GcOptions options;
    options.remove_untagged = true;
    options.log = [](const std::string& line) { Log(LogLevel::kInfo, line); };
    Result<ociregistry::GcStats> stats = ociregistry::CollectGarbage(storage, options);
    if (!stats.ok()) return Errorf("failed to garbage collect: %s", stats.error());
    Log(LogLevel::kInfo,
        Sprintf("garbage collection of %s: %d manifests and %d blobs deleted, "
                "%d bytes freed",
                name, stats->manifests_deleted, stats->blobs_deleted, stats->bytes_freed));
    return {};
  }
};

// Docker Hub's endpoint with its two other names as aliases, in the "?aliases=a|b" form that
// AddRegistry reads.
std::string DefaultUpstreamURL() {
  return Sprintf("https://%s?aliases=%s|%s", kDockerHubEndpoint, kDockerHubShortName,
                 kDockerHubIndexName);
}

// Keeps empty fields: "a||b" gives three parts and "" gives one empty part, which AddRegistry
// treats as no aliases.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Text forms of every IPv4 address of the machine's interfaces, except 127.0.0.1.
std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  // On failure the list is empty, and the writable registry then falls back to its host-derived
  // alias.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    std::string address(text);
    if (address != "127.0.0.1" && std::find(out.begin(), out.end(), address) == out.end()) {
      out.push_back(address);
    }
  }
  ::freeifaddrs(list);
  return out;
}

// Any headers already set on the response are discarded, so the reply carries only these two.
void PlainError(ociregistry::Response& response, int status, const std::string& text) {
  response.status = status;
  response.headers.clear();
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.body = text + "\n";
}

// The user name and password of a Basic Authorization header.
bool BasicAuth(std::string_view header, std::string& user, std::string& password) {
  // The "Basic " scheme is matched without regard to case; spaces after it are skipped.
  if (header.size() < 6 || strncasecmp(header.data(), "basic ", 6) != 0) return false;
  std::string_view encoded = header.substr(6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  // The standard base64 alphabet. Decoding stops at the first '=' padding, and any other character
  // outside the alphabet rejects the header.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string decoded;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : encoded) {
    if (c == '=') break;
    size_t v = kAlphabet.find(c);
    if (v == std::string::npos) return false;
    // Each character adds six bits, and a byte is emitted once eight are held; for example
    // "YWI6Yw==" decodes to "ab:c".
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Splits at the first colon, so the password may itself contain colons; a decoded value without
  // a colon is rejected.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

}  // namespace

std::string RedactURL(std::string_view text) {
  Result<Url> u = ParseUrl(text);
  if (u.ok()) return u->Redacted();
  // Text that does not parse is shown only up to its scheme, since it may hold a secret.
  size_t scheme = text.find("://");
  // Text containing "://" keeps only its scheme and "://" followed by "..."; other text is
  // replaced whole.
  return scheme == std::string_view::npos ? "<unparsable URL>"
                                          : std::string(text.substr(0, scheme + 3)) + "...";
}

// Example: "ghcr.io.192.168.1.5.nip.io" yields "ghcr.io". Each address group is one to three
// digits, and the loop stops counting at four so that longer runs fail. Nothing after the domain
// is checked, and a match at position 0 captures an empty upstream.
std::string MirrorHostUpstream(std::string_view host) {
  // ".<a>.<b>.<c>.<d>.<domain>" at `at`, each of a-d one to three decimal digits.
  auto matches_at = [&](size_t at) {
    size_t i = at;
    for (int group = 0; group < 4; ++group) {
      if (i >= host.size() || host[i] != '.') return false;
      ++i;
      size_t digits = 0;
      while (i < host.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(host[i]))) {
        ++i;
        ++digits;
      }
      if (digits == 0 || digits > 3) return false;
    }
    return host.substr(i, 1) == "." &&
           host.substr(i + 1, kWildcardDomain.size()) == kWildcardDomain;
  };
  // The capture ends at the last occurrence; the match is anchored at neither end.
  for (size_t at = host.size(); at-- > 0;) {
    if (matches_at(at)) return std::string(host.substr(0, at));
  }
  return "";
}

struct Mirrorhold::Impl {
  Context ctx = Context::Background();
  Config config;

  mutable std::shared_mutex mu;  // guards `registries`
  std::map<std::string, std::shared_ptr<Registry>> registries;

  // Guards every field from server to shut_down, and pairs with state_changed for WaitListening.
  mutable std::mutex state_mu;
  mutable std::condition_variable state_changed;
  std::unique_ptr<ociregistry::HttpServer> server;
  std::string listen_address;
  std::string port;
  bool started = false;  // listening, or failed before
  Error start_error;
  // Set by Shutdown; if Serve sees it before installing the server, Serve returns without serving.
  bool shut_down = false;

  void Started(Error err) {
    {
      std::lock_guard lock(state_mu);
      started = true;
      start_error = std::move(err);
    }
    // Waiters are notified after the lock is released.
    state_changed.notify_all();
  }

  Result<std::shared_ptr<Registry>> CreateRegistry(const std::string& name, const Url& url,
                                                   const std::vector<std::string>& aliases,
                                                   bool writable, bool tolerate_offline);
  Error AddRegistry(const Url& url, bool writable, bool tolerate_offline);
  std::shared_ptr<Registry> Lookup(const std::string& name) const;
  Mirrors GetMirrors() const;
  Result<std::string> HostSuffix(const ociregistry::Request& request) const;
  void Handle(ociregistry::Request& request, ociregistry::Response& response);
  void ServeConfig(const std::string& file, ociregistry::Request& request,
                   ociregistry::Response& response);
};

Result<std::shared_ptr<Registry>> Mirrorhold::Impl::CreateRegistry(
    const std::string& name, const Url& url, const std::vector<std::string>& aliases, bool writable,
    bool tolerate_offline) {
  auto registry = std::make_shared<Registry>();
  registry->name = name;
  registry->aliases = aliases;
  registry->writable = writable;
  // For example, a URL path of "/library/" becomes the prefix "/library".
  registry->prefix = url.path == "/v2" || url.path == "/v2/" ? "" : url.path;
  while (!registry->prefix.empty() && registry->prefix.back() == '/') registry->prefix.pop_back();
  registry->root = path::Join(config.Dir, name);
  ociregistry::EngineConfig engine;
  engine.root = registry->root;
  engine.delete_enabled = true;
  // Pull-through registries are read-only; only the writable one accepts pushes.
  engine.read_only = !writable;
  engine.extra_headers = {{"X-Content-Type-Options", "nosniff"}};
  if (!writable) {
    ociregistry::PullThroughOptions options;
    // Only scheme and host reach the upstream client; the URL path acts only through prefix when
    // Handle rewrites targets.
    options.remote_url = url.scheme + "://" + url.host;
    options.username = url.username.value_or("");
    options.password = url.password.value_or("");
    options.log = [](LogLevel level, const std::string& line) { Log(level, line); };
    registry->upstream = std::make_shared<ociregistry::PullThrough>(std::move(options), ctx);
    if (Error err = registry->upstream->Ping()) {
      // Registrations that are not offline-tolerant fail at once when the upstream cannot be
      // reached.
      if (!tolerate_offline) return err;
      // An offline machine with a warm cache still builds: the cache serves what it holds and
      // the upstream is asked again on the next request.
      Log(LogLevel::kWarn, Sprintf("upstream %s unreachable, serving from cache: %s",
                                   url.scheme + "://" + url.host, err));
    }
    engine.upstream = registry->upstream;
  }
  registry->app = std::make_unique<ociregistry::Engine>(std::move(engine));
  return registry;
}

Error Mirrorhold::Impl::AddRegistry(const Url& url, bool writable, bool tolerate_offline) {
  if (url.scheme != "http" && url.scheme != "https") {
    return Error::New("URL scheme must be either http or https");
  }
  std::vector<std::string> aliases;
  std::optional<std::string> query = url.Query("aliases");
  if (query) aliases = Split(*query, '|');
  if (aliases.empty() || aliases[0].empty()) {
    std::string alias = url.host;
    std::string port = url.Port();
    if (url.host.find(':') != std::string::npos || !port.empty()) {
      std::string host, p;
      if (Error err = detail::SplitHostPort(url.host, host, p)) {
        return Errorf("while splitting host %s: %s", url.host, err);
      }
      if ((url.scheme == "http" && p == "80") || (url.scheme == "https" && p == "443")) {
        alias = host.find(':') != std::string::npos ? "[" + host + "]" : host;
      }
    }
    aliases = {alias};
  }
  // The map key is the host without any port.
  std::string name = url.Hostname();
  // The registry is made outside the map's lock: creating one asks its upstream, and a slow
  // upstream must not hold up every request to the others.
  std::shared_ptr<Registry> existing = Lookup(name);
  if (!existing) {
    Result<std::shared_ptr<Registry>> created =
        CreateRegistry(name, url, aliases, writable, tolerate_offline);
    if (!created.ok()) {
      return Errorf("while creating %s mirror registry: %s", url.Redacted(), created.error());
    }
    // Checked again under the exclusive lock, because another request may have registered the same
    // name while this one was creating its registry.
    std::unique_lock lock(mu);
    auto it = registries.find(name);
    if (it == registries.end()) {
      registries[name] = *created;
      // Every alias points at the same shared Registry; an alias equal to an existing key replaces
      // that entry.
      for (const std::string& alias : aliases) registries[alias] = *created;
      Log(LogLevel::kInfo, Sprintf("added %s registry %s (aliases %s) for %s",
                                   writable ? "writable" : "pull-through", name,
                                   Join(aliases, ", "), url.Redacted()));
      return {};
    }
    existing = it->second;  // registered by a concurrent request meanwhile
  }
  // For a name that is already known, a URL carrying both user and password replaces the
  // upstream's credentials. A writable registry has no upstream and is left unchanged, as is a URL
  // with only one of the two.
  if (url.username && url.password && existing->upstream) {
    existing->upstream->SetCredentials(*url.username, *url.password);
    Log(LogLevel::kInfo, Sprintf("credentials of registry %s replaced", name));
  }
  return {};
}

std::shared_ptr<Registry> Mirrorhold::Impl::Lookup(const std::string& name) const {
  std::shared_lock lock(mu);
  auto it = registries.find(name);
  // Returns a shared_ptr copy, so the registry stays alive after the lock is released.
  return it == registries.end() ? nullptr : it->second;
}

// Writable registries are left out. A registry stored under several keys is listed once, for its
// smallest key, and keys are visited in sorted order.
Mirrors Mirrorhold::Impl::GetMirrors() const {
  std::shared_lock lock(mu);
  std::vector<std::string> keys;
  for (const auto& [key, registry] : registries) {
    if (!registry->writable) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  Mirrors out;
  std::set<const Registry*> listed;
  for (const std::string& key : keys) {
    const Registry* r = registries.at(key).get();
    if (!listed.insert(r).second) continue;
    out.push_back({r->name, r->aliases});
  }
  return out;
}

Result<std::string> Mirrorhold::Impl::HostSuffix(const ociregistry::Request& request) const {
  std::string host, port_text;
  if (Error err = detail::SplitHostPort(request.remote_address, host, port_text)) {
    return Errorf("while getting remote addr: %+v", err);
  }
  Result<std::string> source = SourceAddressFor(host);
  if (!source.ok()) return Errorf("while determining source addr: %+v", source.error());
  // port is written by Serve under state_mu, so it is read under the same lock.
  std::lock_guard lock(state_mu);
  return Sprintf("%s.%s:%s", *source, kWildcardDomain, port);
}

void Mirrorhold::Impl::ServeConfig(const std::string& file, ociregistry::Request& request,
                                   ociregistry::Response& response) {
  Result<std::string> body = [&]() -> Result<std::string> {
    Result<std::string> suffix = HostSuffix(request);
    if (!suffix.ok()) return suffix.error();
    Mirrors mirrors = GetMirrors();
    if (file == "registries.conf") return WriteRegistriesConfig(mirrors, *suffix);
    if (file == "daemon.json") return WriteDockerDaemonConfig(mirrors, *suffix);
    // Handle passes only the three known names, so anything other than the first two is
    // buildkitd.toml.
    return WriteBuildKitdConfig(mirrors, *suffix);
  }();
  if (!body.ok()) {
    std::string line = Sprintf("while generating %s: %s\n", file, body.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
    // The failure is logged straight to standard error with the file name, and the client gets a
    // 500 with only the error text.
    return PlainError(response, 500, body.error().message());
  }
  response.SetHeader("Content-Type",
                     file == "daemon.json" ? "application/json" : "application/text");
  response.body = std::move(*body);
}

void Mirrorhold::Impl::Handle(ociregistry::Request& request, ociregistry::Response& response) {
  if (request.method == "CONNECT") return PlainError(response, 405, "method not allowed");
  // A client that reaches us as its HTTP proxy sends absolute URLs.
  std::string target = request.target;
  if (target.rfind("http://", 0) == 0) {
    size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  std::string host(request.Header("Host"));
  // Drops the port from the Host header; an IPv6 host such as "[::1]:5000" keeps its brackets.
  size_t colon = host.rfind(':');
  std::string name = colon == std::string::npos ? host : host.substr(0, colon);
  std::shared_ptr<Registry> registry = Lookup(name);
  size_t query_at = target.find('?');
  std::string path = target.substr(0, query_at);
  std::string query = query_at == std::string::npos ? "" : target.substr(query_at + 1);
  if (path.rfind("/v2", 0) != 0) {
    // The root path answers with an empty body and only a no-cache header.
    if (path == "/") {
      response.SetHeader("Cache-Control", "no-cache");
      return;
    }
    if (path == "/registries.conf" || path == "/daemon.json" || path == "/buildkitd.toml") {
      return ServeConfig(path.substr(1), request, response);
    }
    if (path == "/gc") {
      // Collects the registry named by the Host header; for a pull-through registry RunGC does
      // nothing and the request succeeds.
      if (!registry) return PlainError(response, 404, "404 page not found");
      if (Error err = registry->RunGC()) return PlainError(response, 500, err.message());
      return;
    }
    // The Host names the upstream through the mirror pattern, and the upstream is always https.
    // The request's query becomes the URL query, so "?aliases=" works, and Basic credentials
    // become the upstream's. Offline tolerance is off, so an unreachable upstream fails the
    // request.
    if (path == "/register") {
      std::string upstream_host = MirrorHostUpstream(name);
      if (upstream_host.empty()) return PlainError(response, 404, "404 page not found");
      Url url;
      url.scheme = "https";
      url.host = upstream_host;
      url.raw_query = query;
      std::string user, password;
      if (BasicAuth(request.Header("Authorization"), user, password)) {
        url.username = user;
        url.password = password;
      }
      if (Error err = AddRegistry(url, false, false)) {
        return PlainError(response, 500,
                          Sprintf("while creating %s mirror registry: %s", target, err));
      }
      return;
    }
    return PlainError(response, 404, "404 page not found");
  }
  if (!registry) {
    // A /v2 request under an unregistered mirror name falls back to the captured upstream, so
    // "ghcr.io.10.0.0.2.nip.io" reaches the registry keyed "ghcr.io".
    std::string upstream_host = MirrorHostUpstream(name);
    if (!upstream_host.empty()) registry = Lookup(upstream_host);
  }
  if (!registry) return PlainError(response, 404, "404 page not found");
  if (!registry->prefix.empty()) {
    // path.substr(3) drops the leading "/v2": with prefix "/library", "/v2/alpine/manifests/3"
    // becomes "/v2/library/alpine/manifests/3", and the query is kept.
    request.target = "/v2" + registry->prefix + path.substr(3) +
                     (query_at == std::string::npos ? "" : "?" + query);
  } else {
    // The proxy form is stripped but the path is otherwise unchanged.
    request.target = target;
  }
  // Requests to the writable registry run one at a time, and never alongside its garbage
  // collection; pull-through requests take no lock here.
  if (registry->writable) {
    std::lock_guard lock(registry->write_lock);
    registry->app->Handle(request, response);
    return;
  }
  registry->app->Handle(request, response);
}

Mirrorhold::Mirrorhold(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mirrorhold::~Mirrorhold() = default;

std::unique_ptr<Mirrorhold> Mirrorhold::New(const Context& ctx, Config config) {
  auto impl = std::make_unique<Impl>();
  impl->ctx = ctx;
  impl->config = std::move(config);
  return std::unique_ptr<Mirrorhold>(new Mirrorhold(std::move(impl)));
}

Error Mirrorhold::Serve() {
  Impl& m = *impl_;
  Error err = [&]() -> Error {
    Result<LogLevel> level = detail::ParseLogLevel(m.config.LogLevel);
    if (!level.ok()) return level.error();
    detail::SetLogLevel(*level);
    Result<UniqueFd> listener = ociregistry::ListenTcp(m.config.Address);
    if (!listener.ok()) return listener.error();
    Result<std::string> local = ociregistry::LocalAddress(listener->get());
    if (!local.ok()) return local.error();
    std::string ignored_host, port;
    if (Error e = detail::SplitHostPort(*local, ignored_host, port)) return e;

    // Parses every configured URL until Docker Hub's endpoint is found. A URL that fails to parse
    // before that point returns its error without the redacted context that the later loop adds.
    bool has_hub = false;
    for (const std::string& text : m.config.MirrorURLs) {
      Result<Url> u = ParseUrl(text);
      if (!u.ok()) return u.error();
      if (u->Hostname() == kDockerHubEndpoint) {
        has_hub = true;
        break;
      }
    }
    std::vector<std::string> urls = m.config.MirrorURLs;
    if (!has_hub && !m.config.NoDockerHub) urls.push_back(DefaultUpstreamURL());
    for (const std::string& text : urls) {
      Result<Url> u = ParseUrl(text);
      if (!u.ok()) return Errorf("while parsing mirror URL %s: %s", RedactURL(text), u.error());
      // Configured upstreams are offline-tolerant, so an unreachable upstream is logged and served
      // from cache.
      if (Error e = m.AddRegistry(*u, false, true)) {
        return Errorf("while creating %s mirror registry: %s", u->Redacted(), e);
      }
    }
    if (m.config.WritableEndpoint) {
      std::string host, ignored_port;
      if (Error e = detail::SplitHostPort(m.config.Address, host, ignored_port)) return e;
      std::string address = host;
      std::vector<std::string> aliases = {host};
      if (host == "0.0.0.0") {
        address = "127.0.0.1";
        aliases = InterfaceAddresses();
      }
      std::string text = Sprintf("http://%s.%s:%s", address, kWildcardDomain, port);
      // With no interface addresses, AddRegistry derives the alias from the URL host instead.
      if (!aliases.empty()) text += "?aliases=" + Join(aliases, "|");
      Result<Url> u = ParseUrl(text);
      if (!u.ok()) return u.error();
      if (Error e = m.AddRegistry(*u, true, true)) {
        return Errorf("while creating %s mirror registry: %s", text, e);
      }
    }
    Result<std::unique_ptr<ociregistry::HttpServer>> server = ociregistry::HttpServer::New(
        [&m](ociregistry::Request& request, ociregistry::Response& response) {
          m.Handle(request, response);
        },
        std::nullopt);
    if (!server.ok()) return server.error();
    {
      std::lock_guard lock(m.state_mu);
      // A Shutdown that came before this point ends Serve quietly; the block after the lambda then
      // releases WaitListening with "mirror shut down".
      if (m.shut_down) return {};
      m.server = std::move(*server);
      m.listen_address = *local;
      m.port = port;
    }
    m.Started({});
    Log(LogLevel::kInfo, Sprintf("mirror listening on %s", *local));
    Error served = m.server->Serve(std::move(*listener));
    // Matched by message text: a graceful shutdown is reported as success.
    if (served && served.message() == ociregistry::ErrServerClosed().message()) return {};
    return served;
  }();
  if (err) Log(LogLevel::kError, err.message());
  {
    std::lock_guard lock(m.state_mu);
    // Any path that returned before Started, whether a failed step or an early shutdown, still
    // marks the start as done, so WaitListening always returns.
    if (!m.started) {
      m.started = true;
      m.start_error = err ? err : Error::New("mirror shut down");
    }
  }
  m.state_changed.notify_all();
  return err;
}

// The lock is released before the server's Shutdown runs. With no server yet, the shut_down flag
// alone makes a later Serve return without serving.
Error Mirrorhold::Shutdown(const Context& ctx) {
  ociregistry::HttpServer* server;
  {
    std::lock_guard lock(impl_->state_mu);
    impl_->shut_down = true;
    server = impl_->server.get();
  }
  if (server == nullptr) return {};
  return server->Shutdown(ctx);
}

std::string Mirrorhold::ListenAddress() const {
  std::lock_guard lock(impl_->state_mu);
  return impl_->listen_address;
}

Result<std::string> Mirrorhold::WaitListening() const {
  std::unique_lock lock(impl_->state_mu);
  impl_->state_changed.wait(lock, [&] { return impl_->started; });
  // After a start-up failure this returns the error even though Serve has finished.
  if (impl_->start_error) return impl_->start_error;
  return impl_->listen_address;
}

uint64_t Mirrorhold::BlobFetches(std::string_view name) const {
  std::shared_ptr<Registry> r = impl_->Lookup(std::string(name));
  // Unknown names and the writable registry, which has no upstream, report zero.
  return r && r->upstream ? r->upstream->blob_fetches() : 0;
}

}  // namespace drovo::mirror
