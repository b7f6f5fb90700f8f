// Any document either fails to parse with a message or parses, validates without crashing, and
// saves to a text that parses again strictly and saves to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "test_plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drovo::config::Parse;
  using drovo::config::testing::FakePlugins;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool strict : {true, false}) {
    FakePlugins plugins;
    auto config = Parse(text, strict, plugins.Loader());
    if (!config.ok()) {
      if (config.error().message().empty()) abort();
      continue;
    }
    (void)config->Validate();
    auto saved = config->SaveToString();
    if (!saved.ok()) abort();
    FakePlugins again;
    auto reread = Parse(*saved, /*strict=*/true, again.Loader());
    if (!reread.ok()) abort();
    auto resaved = reread->SaveToString();
    if (!resaved.ok() || *resaved != *saved) abort();
  }
  return 0;
}
