// Parses and type-checks arbitrary source text as a main package: it must give errors or
// succeed, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "interp/interp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drovo::interp::SourceFile f;
  f.name = "fuzz.go";
  f.text.assign(reinterpret_cast<const char*>(data), size);
  (void)drovo::interp::Check({f});
  return 0;
}
