// Manifest and index documents as the registry checks them on push: media type, and the content
// they reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ociregistry/digest.h"

namespace drovo::ociregistry {

inline constexpr std::string_view kOciManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr std::string_view kOciIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr std::string_view kDockerManifest =
    "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kDockerManifestList =
    "application/vnd.docker.distribution.manifest.list.v2+json";

struct Descriptor {
  std::string media_type;
  Digest digest;
  int64_t size = 0;
  bool has_urls = false;  // content that lives elsewhere (foreign / non-distributable layers)
};

struct ParsedManifest {
  std::string media_type;  // one of the four types above
  bool is_index = false;
  std::vector<Descriptor> blobs;      // config and layers of an image manifest
  std::vector<Descriptor> manifests;  // entries of an index
};

// Parses `body` as one of the four manifest types. `content_type` is the Content-Type the client
// sent (empty for stored content): when it names a manifest type, the body's own mediaType (if
// any) must agree with it. Without any media type, an index is recognised by its "manifests"
// member, an image manifest by its "config" member. Errors say what is wrong with the document.
Result<ParsedManifest> ParseManifest(std::string_view content_type, std::string_view body);

// True for the four manifest media types.
bool IsManifestMediaType(std::string_view media_type);

}  // namespace drovo::ociregistry
