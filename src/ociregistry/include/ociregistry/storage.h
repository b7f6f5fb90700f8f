// Content on disk in the reference registry's filesystem layout, under
// <root>/docker/registry/v2:
//
//   blobs/<alg>/<first 2 hex>/<hex>/data
//   repositories/<name>/_layers/<alg>/<hex>/link                     "<alg>:<hex>"
//   repositories/<name>/_manifests/revisions/<alg>/<hex>/link
//   repositories/<name>/_manifests/tags/<tag>/current/link
//   repositories/<name>/_manifests/tags/<tag>/index/<alg>/<hex>/link
//   repositories/<name>/_uploads/<id>/{data,startedat}
//
// Every file is published by writing a temporary file in the same directory and renaming it, so
// a reader (in this process or another registry over the same directory) sees a whole file or
// none. Blob data is published only from a file whose digest the caller verified.
//
// Names, tags and digests must be validated by the caller (route.h, digest.h): they become path
// components. All methods are safe to call concurrently.
//
// Only a missing file (ENOENT) means absent content. Any other failure (out of descriptors, an
// I/O error, a damaged link) is an error, so that content that exists is never reported gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "ociregistry/digest.h"

namespace drovo::ociregistry {

// True when `err` says the content does not exist (as opposed to could not be read).
bool IsAbsent(const Error& err);

class Storage {
 public:
  // `root` is the directory given to the registry (the layout lies below it).
  explicit Storage(std::string root);

  const std::string& root() const { return root_; }
  std::string BlobPath(const Digest& digest) const;  // the blob's data file
  std::string RepositoryPath(std::string_view name) const;
  // An upload's directory; `id` comes from NewUploadId.
  std::string UploadPath(std::string_view name, std::string_view id) const;

  bool RepositoryExists(std::string_view name) const;
  Result<bool> HasBlob(const Digest& digest) const;
  // The blob is linked into the repository and its data is present.
  Result<bool> HasLayer(std::string_view name, const Digest& digest) const;
  Error LinkLayer(std::string_view name, const Digest& digest);
  Error UnlinkLayer(std::string_view name, const Digest& digest);

  // Moves `verified_file` (same file system) into place as the data of `digest`. When the blob
  // exists already, the file is removed and the existing data kept.
  Error PublishBlob(const std::string& verified_file, const Digest& digest);
  // Opens the blob's data for reading; `size` receives its length. IsAbsent(error) when the blob
  // does not exist.
  Result<UniqueFd> OpenBlob(const Digest& digest, uint64_t& size) const;
  Result<std::string> ReadBlob(const Digest& digest) const;

  // IsAbsent(error) when the tag does not exist.
  Result<Digest> ResolveTag(std::string_view name, std::string_view tag) const;
  Result<bool> HasManifest(std::string_view name, const Digest& digest) const;
  // Stores `content` as a blob, links it as a revision of `name` and, when `tag` is not empty,
  // points the tag at it.
  Error PutManifest(std::string_view name, const Digest& digest, std::string_view content,
                    std::string_view tag);
  // Removes the revision link and every tag of `name` that points at `digest`.
  Error DeleteManifest(std::string_view name, const Digest& digest);
  // Tag names of a repository, sorted; IsAbsent(error) when the repository has no tags
  // directory.
  Result<std::vector<std::string>> Tags(std::string_view name) const;
  // Names of every repository that holds manifests, sorted.
  Result<std::vector<std::string>> Repositories() const;

 private:
  std::string LinkPath(std::string_view name, std::string_view kind, const Digest& d) const;
  Result<Digest> ReadLink(const std::string& path) const;

  std::string root_;
  std::string base_;  // <root>/docker/registry/v2
};

// A random (version 4) UUID naming an upload session or the directory pulled content is staged in.
std::string NewUploadId();

}  // namespace drovo::ociregistry
