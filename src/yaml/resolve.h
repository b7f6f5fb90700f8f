// go-yaml's resolution of plain scalars to typed values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drovo::yaml::detail {

struct Resolved {
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kTimestamp };
  Kind kind = Kind::kString;
  std::string tag;  // "!!null", "!!bool", "!!int", "!!float", "!!str", "!!timestamp"
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
};

// Resolves `in` carrying the explicit short tag `tag` ("" when untagged). An explicit tag the
// text does not fit sets `error` to go-yaml's "cannot decode ..." text.
Resolved Resolve(std::string_view tag, std::string_view in, std::string* error);

// Short form of a tag: "tag:yaml.org,2002:str" -> "!!str".
std::string ShortTag(std::string_view tag);

// go-yaml's extra checks before writing text unquoted: YAML 1.1 booleans and base-60 floats.
bool IsOldBool(std::string_view s);
bool IsBase60Float(std::string_view s);

}  // namespace drovo::yaml::detail
