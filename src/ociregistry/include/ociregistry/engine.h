// The OCI distribution API over a Storage: the version check, manifests by tag and digest,
// blobs with ranges, uploads (monolithic, chunked, cross-repository mount), tag listing and the
// catalog, with the OCI error bodies.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ociregistry/digest.h"
#include "ociregistry/http.h"
#include "ociregistry/storage.h"

namespace drovo::ociregistry {

// A blob an upstream was asked for.
struct UpstreamBlob {
  enum class State {
    kStored,       // now in storage: the engine looks again
    kArriving,     // being fetched and stored: `body` yields its `size` bytes as they come
    kNotFound,     // the upstream does not have it
    kUnavailable,  // the upstream could not be asked (`detail` says why)
  };
  State state = State::kNotFound;
  uint64_t size = 0;
  std::shared_ptr<BodySource> body;
  std::string detail;
};

// Where a pull-through cache plugs in. Tags are always asked of the upstream (they move there);
// content by digest only when it is missing locally. An implementation stores what it fetches
// through the Storage it is given, verifying digests before anything becomes visible.
class Upstream {
 public:
  virtual ~Upstream() = default;
  // Brings the manifest named by `reference` (a tag or a digest) into storage, moving a tag to
  // what the upstream names now. Returns false when nothing changed; whatever storage holds is
  // served then (a cache serving while its upstream is away).
  virtual bool FetchManifest(Storage& storage, std::string_view name,
                             std::string_view reference) = 0;
  virtual UpstreamBlob FetchBlob(Storage& storage, std::string_view name, const Digest& digest) = 0;
  // The upstream's tag list of `name` (`query` is the request's query text); false when it
  // cannot be had, and the stored tags are listed instead.
  virtual bool ListTags(std::string_view name, std::string_view query, Response& response) = 0;
};

struct EngineConfig {
  std::string root;             // storage root directory
  bool delete_enabled = false;  // DELETE of manifests and blobs; refused with UNSUPPORTED if off
  bool read_only = false;       // refuse every push with UNSUPPORTED
  // Headers added to every answer (e.g. X-Content-Type-Options: nosniff).
  std::vector<std::pair<std::string, std::string>> extra_headers;
  size_t max_manifest_size = 4 << 20;
  std::shared_ptr<Upstream> upstream;  // may be null
};

class Engine {
 public:
  explicit Engine(EngineConfig config);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Answers one request. Thread-safe; requests for the same upload are serialised.
  void Handle(Request& request, Response& response);

  Storage& storage();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drovo::ociregistry
