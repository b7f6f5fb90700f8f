// Request routing of the distribution API: which endpoint a method and path address, and the
// grammar of repository names and tags.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace drovo::ociregistry {

// "a/b-c/d_e.f": path components of lower-case alphanumerics joined by '.', '_', '__' or runs of
// '-', at most 255 characters in all.
bool ValidRepositoryName(std::string_view name);
// [A-Za-z0-9_][A-Za-z0-9._-]{0,127}
bool ValidTag(std::string_view tag);

enum class Endpoint {
  kNotFound,     // not an API path
  kBase,         // /v2/
  kCatalog,      // /v2/_catalog
  kTags,         // /v2/<name>/tags/list
  kManifest,     // /v2/<name>/manifests/<reference>
  kBlob,         // /v2/<name>/blobs/<digest>
  kUploadStart,  // /v2/<name>/blobs/uploads/
  kUpload,       // /v2/<name>/blobs/uploads/<id>
};

// A routed request target. `name` is checked by the handlers (so that a bad name gets the
// NAME_INVALID answer rather than a plain 404).
struct Route {
  Endpoint endpoint = Endpoint::kNotFound;
  std::string name;
  std::string reference;                     // manifest reference, blob digest or upload id
  std::map<std::string, std::string> query;  // decoded; the first value of each key
};

// Splits "path?query" and finds the endpoint. Never fails: unknown paths give kNotFound.
Route ParseTarget(std::string_view target);

// Decodes %XX escapes (and '+' as space when `plus_is_space`); false on a malformed escape.
bool PercentDecode(std::string_view in, bool plus_is_space, std::string& out);

}  // namespace drovo::ociregistry
