// Builds small OCI image layouts on disk for tests (to push with skopeo).
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"

namespace drovo::testing {

inline std::string Sha256Digest(std::string_view data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

struct OciDescriptor {
  std::string media_type;
  std::string digest;
  size_t size = 0;
  std::string platform_json;  // e.g. {"architecture":"amd64","os":"linux"}; empty for none

  std::string Json() const {
    std::string json =
        Sprintf(R"({"mediaType":"%s","digest":"%s","size":%d)", media_type, digest, size);
    if (!platform_json.empty()) json += ",\"platform\":" + platform_json;
    return json + "}";
  }
};

class OciLayout {
 public:
  explicit OciLayout(std::string dir) : dir_(std::move(dir)) {
    (void)fs::MkdirAll(path::Join(dir_, "blobs/sha256"));
    (void)fs::WriteFile(path::Join(dir_, "oci-layout"), R"({"imageLayoutVersion":"1.0.0"})");
  }

  // Stores the blob under blobs/sha256 using the digest without its 7-character "sha256:" prefix,
  // so the file name is the bare hex digest; the returned descriptor has no platform.
  OciDescriptor AddBlob(std::string_view data, std::string media_type) {
    OciDescriptor d{std::move(media_type), Sha256Digest(data), data.size(), ""};
    (void)fs::WriteFile(path::Join(dir_, "blobs/sha256", d.digest.substr(7)), data);
    return d;
  }

  // An image manifest over a config and layers of the given contents.
  OciDescriptor AddImage(const std::string& config_json, const std::vector<std::string>& layers,
                         std::string platform_json = "") {
    // The config and each layer are written as blobs first, so the manifest can refer to them by
    // their descriptors before the manifest itself is written as a blob.
    OciDescriptor config = AddBlob(config_json, "application/vnd.oci.image.config.v1+json");
    std::string manifest =
        R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":)" +
        config.Json() + ",\"layers\":[";
    for (size_t i = 0; i < layers.size(); ++i) {
      if (i > 0) manifest += ",";
      manifest += AddBlob(layers[i], "application/vnd.oci.image.layer.v1.tar").Json();
    }
    manifest += "]}";
    OciDescriptor d = AddBlob(manifest, "application/vnd.oci.image.manifest.v1+json");
    // The platform goes only on the returned descriptor and not into the manifest's content, so it
    // shows up wherever that descriptor is listed, such as in AddIndex or Tag.
    d.platform_json = std::move(platform_json);
    return d;
  }

  // Lists the given descriptors, such as AddImage results carrying platforms, in an image index
  // that is stored as one more blob.
  OciDescriptor AddIndex(const std::vector<OciDescriptor>& manifests) {
    std::string index =
        R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)";
    for (size_t i = 0; i < manifests.size(); ++i) index += (i ? "," : "") + manifests[i].Json();
    index += "]}";
    return AddBlob(index, "application/vnd.oci.image.index.v1+json");
  }

  // Writes index.json naming `top` under the reference name `tag`.
  void Tag(const OciDescriptor& top, const std::string& tag) {
    // Json() ends with the descriptor's closing brace. Dropping that brace lets the annotations go
    // inside the same object, and "}}" then closes both the annotations and the descriptor. Each
    // call overwrites index.json, so it only ever names the last tag written.
    std::string entry = top.Json();
    entry.pop_back();
    entry += Sprintf(R"(,"annotations":{"org.opencontainers.image.ref.name":"%s"}})", tag);
    (void)fs::WriteFile(path::Join(dir_, "index.json"),
                        R"({"schemaVersion":2,"manifests":[)" + entry + "]}");
  }

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace drovo::testing
