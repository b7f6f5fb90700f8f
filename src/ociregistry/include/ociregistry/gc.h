// Mark-and-sweep garbage collection of a registry directory: blobs that no manifest of any
// repository references are deleted. Must not run while the registry takes pushes (the caller
// holds the registry's write lock): an upload finished but not yet named by a manifest would be
// collected.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "ociregistry/storage.h"

namespace drovo::ociregistry {

struct GcOptions {
  // Also delete manifests that no tag names (nor any kept index lists) first.
  bool remove_untagged = false;
  // Told what is deleted ("blob eligible for deletion: ...", "manifest eligible ..."); may be null.
  std::function<void(const std::string&)> log;
};

struct GcStats {
  uint64_t manifests_deleted = 0;
  uint64_t blobs_deleted = 0;
  uint64_t bytes_freed = 0;
};

// Any failure to read what is stored stops the collection before anything is deleted, so that
// content is never lost to an unreadable link or manifest.
Result<GcStats> CollectGarbage(Storage& storage, const GcOptions& options);

}  // namespace drovo::ociregistry
