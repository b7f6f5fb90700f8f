// Slash-separated path manipulation with Go's path/filepath semantics (Unix).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace drovo::path {

// Go's filepath.Clean: the shortest equivalent path; "" becomes ".".
std::string Clean(std::string_view p);
// Go's filepath.Join: joins the non-empty elements with "/" and cleans; all empty gives "".
std::string Join(std::string_view a, std::string_view b);
template <typename... Rest>
std::string Join(std::string_view a, std::string_view b, const Rest&... rest) {
  return Join(Join(a, b), rest...);
}
// Go's filepath.Dir and filepath.Base.
std::string Dir(std::string_view p);
std::string Base(std::string_view p);
bool IsAbs(std::string_view p);
// Go's filepath.Abs: cleans an absolute path; joins any other with the working directory.
Result<std::string> Abs(std::string_view p);

}  // namespace drovo::path
