// The round-trip check the codec fuzz targets share: what decodes must encode, the encoding must
// decode again, and re-encoding must settle on one text. Header-only; fuzz targets find it on
// their include path.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.h"
#include "rt/native.h"

namespace fuzz {

inline void Check(bool ok, const char* what, const std::string& detail) {
  if (ok) return;
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// Encodes `value` with `marshal` (rt::Value -> drovo::Result<std::string>), decodes the text with
// `unmarshal` ((std::string_view, rt::Value) -> drovo::Error) into `fresh()` and encodes that
// again, `settle` + 1 times; after the first `settle` rounds each encoding must equal the one it
// was decoded from. A value that cannot be encoded (NaN in JSON, nesting too deep) is skipped.
template <typename T, typename Marshal, typename Unmarshal, typename Fresh>
void CheckRoundTrip(const T& value, Marshal marshal, Unmarshal unmarshal, Fresh fresh, int settle) {
  drovo::Result<std::string> first = marshal(drovo::rt::ValueOf(value));
  if (!first.ok()) return;
  std::string text = *first;
  for (int round = 0; round <= settle; ++round) {
    T again = fresh();
    drovo::Error err = unmarshal(std::string_view(text), drovo::rt::ValueOf(again));
    Check(!err, "encoded text does not decode", text + "\n" + err.message());
    drovo::Result<std::string> next = marshal(drovo::rt::ValueOf(again));
    Check(next.ok(), "re-encoding failed", text);
    if (round == settle) Check(*next == text, "encoding is not stable", text + "\n---\n" + *next);
    text = *next;
  }
}

}  // namespace fuzz
