// The in-process registry server: the OCI distribution API over a directory in the reference
// registry's layout, served on a listener the caller supplies, plainly or with TLS.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"

namespace drovo::localregistry {

// Limits of the HTTP front against slow, stalled or too many clients. They are not part of the
// configuration document; the defaults suit every use of the tool. A zero time-out disables it.
struct HttpLimits {
  int max_workers = 64;     // threads serving requests; idle connections hold none
  int max_connections = 0;  // more are answered 503; 0: half the descriptor limit, at most 4096
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};  // TLS handshake included
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};    // longest pause in a body
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};   // longest pause writing
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};   // between requests
  std::chrono::milliseconds linger_timeout{std::chrono::seconds(2)};   // after an early answer
};

// The registry configuration, parsed from the default document and then changed by options.
struct RegistryConfig {
  std::string version;
  std::string blob_descriptor_cache;  // storage.cache.blobdescriptor
  std::string root_directory;         // storage.filesystem.rootdirectory
  bool delete_enabled = false;        // storage.delete.enabled
  bool redirect_disable = false;      // storage.redirect.disable
  std::string http_addr;              // http.addr (informative: the caller supplies the listener)
  std::vector<std::pair<std::string, std::vector<std::string>>> http_headers;
  std::string tls_certificate;  // http.tls.certificate: PEM file; empty for plain HTTP
  std::string tls_key;          // http.tls.key
  HttpLimits http_limits;
};

// Changes the configuration; an error stops NewRegistry and is returned unchanged.
using RegistryOption = std::function<Error(RegistryConfig&)>;

// The configuration document every registry starts from.
extern const char kDefaultConfig[];

class Registry {
 public:
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Serves on `listener` (a listening TCP socket, owned from now on) until Shutdown, then
  // returns ErrServerClosed ("http: Server closed"). With a TLS certificate configured, serves
  // TLS; failing to load it is returned at once. Blocks: run it in a thread of its own.
  Error Serve(UniqueFd listener);
  // Stops accepting and waits for the requests in flight, bounded by the registry's context.
  Error Shutdown();

  const RegistryConfig& config() const;

 private:
  friend Result<std::unique_ptr<Registry>> NewRegistry(const Context&, const std::string&,
                                                       const std::vector<RegistryOption>&);
  struct Impl;
  explicit Registry(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Parses the default document, applies `options` in order, points the storage at `dir` and
// builds the request handler. Thread-safe: a Registry may be served on several listeners and
// shut down from any thread.
Result<std::unique_ptr<Registry>> NewRegistry(const Context& ctx, const std::string& dir,
                                              const std::vector<RegistryOption>& options = {});

// Issues a one-day certificate for `host` signed by the CA in `ca_cert`/`ca_key` (PEM files),
// writes it to <dir>/registry.crt and <dir>/registry.key (0600; directories 0700) and configures
// TLS with them. Errors: "while loading CA certificate: %s", "while generating registry
// certificate: %s", "while creating certificate: %s", "while creating key: %s".
RegistryOption WithTLS(std::string host, std::string ca_cert, std::string ca_key, std::string dir);

// Replaces the HTTP front's limits.
RegistryOption WithHttpLimits(HttpLimits limits);

// Serves TLS with a certificate and key the caller already has (PEM files).
RegistryOption WithTLSFiles(std::string certificate, std::string key);

}  // namespace drovo::localregistry
