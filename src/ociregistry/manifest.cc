/*
 * Checks manifest and index documents on push. ParseManifest parses the JSON without exceptions
 * and requires schemaVersion 2. It settles the media type from the Content-Type, the body's
 * mediaType or the document's members, in that order. ParseDescriptor then turns every referenced
 * entry into a Descriptor with a checked digest and size. The result says whether the document is
 * an index and lists either its config and layers or its child manifests.
 */
#include "ociregistry/manifest.h"

#include <nlohmann/json.hpp>

#include "base/gofmt.h"

namespace drovo::ociregistry {
namespace {

using nlohmann::json;

// Cuts at the first ';' and drops trailing spaces: "application/vnd.oci.image.index.v1+json;
// charset=utf-8" gives the bare type. Without a ';' the whole string is kept; leading spaces are
// not removed.
std::string_view StripParameters(std::string_view content_type) {
  size_t semi = content_type.find(';');
  std::string_view type = content_type.substr(0, semi);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type;
}

// Every error is prefixed with `where` ("config", "layers" or "manifests"). mediaType is optional,
// while the digest and a non-negative integer size are required. has_urls is set only for a
// non-empty urls array.
Result<Descriptor> ParseDescriptor(const json& value, std::string_view where) {
  if (!value.is_object()) return Errorf("%s: descriptor is not an object", where);
  Descriptor d;
  auto media = value.find("mediaType");
  if (media != value.end()) {
    if (!media->is_string()) return Errorf("%s: mediaType is not a string", where);
    d.media_type = media->get<std::string>();
  }
  auto digest = value.find("digest");
  if (digest == value.end() || !digest->is_string()) return Errorf("%s: missing digest", where);
  Result<Digest> parsed = ParseDigest(digest->get<std::string>());
  if (!parsed.ok()) return Errorf("%s: %s", where, parsed.error().message());
  d.digest = *parsed;
  auto size = value.find("size");
  if (size == value.end() || !size->is_number_integer()) return Errorf("%s: missing size", where);
  d.size = size->get<int64_t>();
  if (d.size < 0) return Errorf("%s: negative size", where);
  auto urls = value.find("urls");
  d.has_urls = urls != value.end() && urls->is_array() && !urls->empty();
  return d;
}

}  // namespace

bool IsManifestMediaType(std::string_view media_type) {
  return media_type == kOciManifest || media_type == kOciIndex || media_type == kDockerManifest ||
         media_type == kDockerManifestList;
}

Result<ParsedManifest> ParseManifest(std::string_view content_type, std::string_view body) {
  // With exceptions off, malformed JSON yields a discarded value instead of throwing.
  json doc = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error::New("manifest is not valid JSON");
  if (!doc.is_object()) return Error::New("manifest is not a JSON object");
  auto version = doc.find("schemaVersion");
  // Only the integer 2 is accepted; a float such as 2.0 fails is_number_integer.
  if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != 2) {
    return Error::New("unsupported manifest schemaVersion");
  }
  std::string body_type;
  auto media = doc.find("mediaType");
  if (media != doc.end()) {
    if (!media->is_string()) return Error::New("mediaType is not a string");
    body_type = media->get<std::string>();
  }
  std::string_view header_type = StripParameters(content_type);
  ParsedManifest out;
  // A Content-Type naming a manifest type wins, and the body's mediaType must then agree with it.
  // Any other Content-Type (such as application/json or empty) falls back to the body's mediaType,
  // which must itself be a manifest type. Failing both, the type is guessed from the members, with
  // "manifests" checked first, so a document holding both members counts as an index.
  if (IsManifestMediaType(header_type)) {
    if (!body_type.empty() && body_type != header_type) {
      return Errorf("mediaType %q does not match Content-Type %q", body_type, header_type);
    }
    out.media_type = std::string(header_type);
  } else if (!body_type.empty()) {
    if (!IsManifestMediaType(body_type)) return Errorf("unsupported mediaType %q", body_type);
    out.media_type = body_type;
  } else if (doc.contains("manifests")) {
    out.media_type = std::string(kOciIndex);
  } else if (doc.contains("config")) {
    out.media_type = std::string(kOciManifest);
  } else {
    return Error::New("cannot tell the manifest type");
  }
  out.is_index = out.media_type == kOciIndex || out.media_type == kDockerManifestList;
  if (out.is_index) {
    auto list = doc.find("manifests");
    // Index entries go only to `manifests`; `blobs` stays empty.
    if (list == doc.end() || !list->is_array()) return Error::New("index without manifests");
    for (const json& entry : *list) {
      Result<Descriptor> d = ParseDescriptor(entry, "manifests");
      if (!d.ok()) return d.error();
      out.manifests.push_back(std::move(*d));
    }
    return out;
  }
  auto config = doc.find("config");
  // The config is required and always comes first in `blobs`, followed by the layers in document
  // order.
  if (config == doc.end()) return Error::New("manifest without config");
  Result<Descriptor> c = ParseDescriptor(*config, "config");
  if (!c.ok()) return c.error();
  out.blobs.push_back(std::move(*c));
  auto layers = doc.find("layers");
  if (layers != doc.end()) {
    if (!layers->is_array()) return Error::New("layers is not an array");
    for (const json& entry : *layers) {
      Result<Descriptor> d = ParseDescriptor(entry, "layers");
      if (!d.ok()) return d.error();
      out.blobs.push_back(std::move(*d));
    }
  } else if (out.media_type == kDockerManifest) {
    return Error::New("manifest without layers");
  }
  return out;
}

}  // namespace drovo::ociregistry
