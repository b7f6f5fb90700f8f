// The caching registry mirror: one plain-HTTP server that serves several registries told apart by
// the host name a client uses. Each upstream registry gets a read-only pull-through cache with its
// own storage under Dir/<name>; one writable local registry takes pushed images and build caches.
// The server also hands out mirror configurations for container tools (registries.conf), the
// Docker daemon (daemon.json) and BuildKit (buildkitd.toml), registers further upstreams on
// request and garbage-collects the writable registry.
//
// A registry is found through the name <upstream host>.<mirror IPv4>.<kWildcardDomain>, which the
// public wildcard DNS resolves to the mirror's address.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace drovo::mirror {

// Settings: the wildcard DNS domain and Docker Hub's host names.
inline constexpr std::string_view kWildcardDomain = "nip.io";
inline constexpr std::string_view kDockerHubEndpoint = "registry-1.docker.io";
inline constexpr std::string_view kDockerHubShortName = "docker.io";
inline constexpr std::string_view kDockerHubIndexName = "index.docker.io";

struct Config {
  std::string Address;  // listen address host:port (TCP)
  std::string Dir;      // storage root; each registry stores under Dir/<registry name>
  bool NoDockerHub = false;
  bool WritableEndpoint = false;
  // panic, fatal, error, warn, warning, info, debug or trace.
  std::string LogLevel;
  std::vector<std::string> MirrorURLs;
};

struct Mirror {
  std::string Name;
  std::vector<std::string> Aliases;
};
using Mirrors = std::vector<Mirror>;

// The three configuration documents for `mirrors`; `host_suffix` is
// <mirror address>.<domain>:<port> as seen by the client.
Result<std::string> WriteRegistriesConfig(const Mirrors& mirrors, std::string_view host_suffix);
Result<std::string> WriteBuildKitdConfig(const Mirrors& mirrors, std::string_view host_suffix);
Result<std::string> WriteDockerDaemonConfig(const Mirrors& mirrors, std::string_view host_suffix);

// The local address the kernel would use as source to reach `host` (an IP address or a name),
// asked of the routing table over netlink.
Result<std::string> SourceAddressFor(std::string_view host);

// The mirror host pattern: for "<upstream>.<a.b.c.d>.<domain>" the captured upstream host; empty
// when `host` does not match.
std::string MirrorHostUpstream(std::string_view host);

// The text of a URL with its password replaced by "xxxxx", for messages and logs.
std::string RedactURL(std::string_view url);

class Mirrorhold {
 public:
  // No I/O.
  static std::unique_ptr<Mirrorhold> New(const Context& ctx, Config config);
  ~Mirrorhold();

  // Listens, creates the registries and serves until Shutdown; a shutdown ends it without error.
  Error Serve();
  // Graceful shutdown of the HTTP server, bounded by `ctx`.
  Error Shutdown(const Context& ctx);

  // The address the server listens on once Serve has started listening ("" before).
  std::string ListenAddress() const;
  // Blocks until Serve listens or fails; the listen address, or Serve's start-up error.
  Result<std::string> WaitListening() const;
  // Upstream blob fetches started by the pull-through registry `name` (tests, statistics).
  uint64_t BlobFetches(std::string_view name) const;

  struct Impl;

 private:
  explicit Mirrorhold(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace drovo::mirror
