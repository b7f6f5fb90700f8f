// The tool hook's rewriting of Go sources and import configurations on arbitrary input: it must
// fail with an error or succeed, never crash; and a rewritten text rewritten again is unchanged,
// which is what makes running the hook twice harmless.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "patch_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view ns = "1a2b3c4d";
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto source = drovo::goplugin::NamespaceGoImports(text, "fuzz.go", ns);
  if (source.ok() && source->has_value()) {
    auto again = drovo::goplugin::NamespaceGoImports(**source, "fuzz.go", ns);
    if (!again.ok() || again->has_value()) std::abort();
  }

  auto config = drovo::goplugin::NamespaceImportConfig(text, ns);
  if (config.ok()) {
    auto again = drovo::goplugin::NamespaceImportConfig(*config, ns);
    if (!again.ok() || *again != *config) std::abort();
  }
  return 0;
}
