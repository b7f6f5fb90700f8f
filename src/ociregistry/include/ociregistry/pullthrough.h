// A read-only cache of another registry: manifests and blobs missing locally are fetched from the
// upstream, stored in the same on-disk layout as pushed content and served from storage from then
// on. Blobs are streamed to the client while they are being stored; concurrent requests for one
// blob share one fetch; nothing becomes visible before its digest is checked. When the upstream
// cannot be reached, what is stored keeps being served (tags as last seen).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "ociregistry/engine.h"

namespace drovo::ociregistry {

enum class LogLevel { kPanic, kFatal, kError, kWarn, kInfo, kDebug, kTrace };

struct PullThroughOptions {
  std::string remote_url;  // scheme://host[:port], no credentials
  std::string username;
  std::string password;
  // Receives the cache's log lines (never credentials); null: silent.
  std::function<void(LogLevel, const std::string&)> log;
};

class PullThrough : public Upstream {
 public:
  PullThrough(PullThroughOptions options, Context ctx);
  ~PullThrough() override;  // cancels fetches in flight and waits for them

  // Asks the upstream's base path, learning how it authenticates.
  Error Ping();
  void SetCredentials(std::string username, std::string password);
  // Number of blob fetches started (for tests and statistics).
  uint64_t blob_fetches() const;

  bool FetchManifest(Storage& storage, std::string_view name, std::string_view reference) override;
  UpstreamBlob FetchBlob(Storage& storage, std::string_view name, const Digest& digest) override;
  bool ListTags(std::string_view name, std::string_view query, Response& response) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drovo::ociregistry
