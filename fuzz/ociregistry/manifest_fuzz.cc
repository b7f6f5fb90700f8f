// Manifest parsing: the first line is the Content-Type, the rest the document.
#include <cstdint>
#include <string_view>

#include "ociregistry/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view type = input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? "" : input.substr(nl + 1);
  (void)drovo::ociregistry::ParseManifest(type, body);
  (void)drovo::ociregistry::ParseManifest("", input);
  return 0;
}
