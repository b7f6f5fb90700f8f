// Copying and comparing content between OCI registries.
//
// References are text, parsed with ParseReference (so the host's registries configuration
// applies). Credentials come from the Docker client configuration unless an option replaces them.
// Blobs are streamed from source to destination, never held whole in memory, and a manifest is
// written only after every blob it names is in place, so a failed copy leaves nothing visible
// under the destination reference.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "registryclient/reference.h"

namespace drovo::registryclient {

struct Platform {
  std::string architecture = "amd64";
  std::string os = "linux";
  std::string variant;         // matched only when set
  std::string String() const;  // "linux/amd64" or "linux/arm/v7"
};

// How requests reach registries. The default proxies and trust come from the environment.
struct Transport {
  std::string proxy;    // empty: HTTPS_PROXY/HTTP_PROXY
  bool direct = false;  // no proxy, whatever `proxy` and the environment say
  std::vector<std::string> ca_certificates_pem;  // trusted in addition to the system's
  bool insecure_skip_verify = false;
  std::chrono::milliseconds connect_timeout{30000};
  // A request fails when no byte moves either way for this long (a peer that stopped answering
  // mid-transfer, or never answers); zero waits for ever. Time spent waiting for the other
  // registry of a copy does not count.
  std::chrono::milliseconds stall_timeout{60000};
};

// One request option. Slot 0 of Options::Remote is always authentication, slot 1 the platform.
struct RequestOption {
  enum class Kind { kKeychain, kBasic, kPlatform, kTransport, kContext };
  Kind kind = Kind::kKeychain;
  std::string username, password;                // kBasic
  ::drovo::registryclient::Platform platform;    // kPlatform
  ::drovo::registryclient::Transport transport;  // kTransport
  Context context = Context::Background();       // kContext
};

struct Options {
  std::vector<ReferenceOption> Name;
  std::vector<RequestOption> Remote;
  std::optional<::drovo::registryclient::Platform> Platform;
};

using Option = std::function<void(Options&)>;

// The defaults: keychain authentication, linux/amd64.
Options DefaultOptions();

// Tries HTTPS first, then plain HTTP.
Option Insecure();
Option WithAuthBasic(std::string username, std::string password);
// With a platform: indexes resolve to it. With none: whole indexes are copied.
Option WithPlatform(std::optional<Platform> platform);
Option WithTransport(Transport transport);
// Binds requests to `ctx`: cancelling it aborts them.
Option WithContext(Context ctx);

// Copies the image (or, with the platform cleared, the whole index) named by `src` to `dst`.
// Errors: "parsing reference %q: %w", "parsing reference for %q: %w", "fetching %q: %w",
// "failed to copy image: %w", "failed to copy index: %w".
Error Copy(std::string_view src, std::string_view dst, const std::vector<Option>& src_options = {},
           const std::vector<Option>& dst_options = {});

// True when both references' manifests have the same media type and digest.
Result<bool> Identical(std::string_view src, std::string_view dst,
                       const std::vector<Option>& src_options = {},
                       const std::vector<Option>& dst_options = {});

// Fetches `url` with one GET (redirects followed, proxies and trust as for registries) and hands
// the response body to `sink` as it arrives, whatever the status; `sink` returns false to stop.
// Returns the HTTP status; an error when no answer came, the transfer broke off or `sink` stopped.
Result<long> Download(const Context& ctx, std::string_view url,
                      const std::function<bool(std::string_view)>& sink,
                      const Transport& transport = {});

}  // namespace drovo::registryclient
