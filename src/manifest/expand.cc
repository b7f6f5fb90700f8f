// Variable expansion with the shell's simple rules, as the manifests' getters use it.
#include <cstdlib>

#include "manifest/manifest.h"

namespace drovo::manifest {

namespace {

bool IsSpecial(char c) {
  switch (c) {
    case '*':
    case '#':
    case '$':
    case '@':
    case '!':
    case '?':
    case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

bool IsNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name after a "$" at the start of `s` (not empty) and how many bytes it takes. An empty name
// with a width is malformed syntax to drop; an empty name without width leaves the "$" alone.
std::pair<std::string_view, size_t> ShellName(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && IsSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};  // "${}"
        return {s.substr(1, i - 1), i + 1};
      }
    }
    return {{}, 1};  // "${" never closed: drop "${", keep the rest
  }
  if (IsSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && IsNameChar(s[i])) ++i;
  return {s.substr(0, i), i};
}

}  // namespace

std::string Expand(std::string_view text,
                   const std::function<std::string(const std::string&)>& lookup) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (size_t j = 0; j < text.size(); ++j) {
    if (text[j] != '$' || j + 1 >= text.size()) continue;
    out.append(text.substr(i, j - i));
    auto [name, width] = ShellName(text.substr(j + 1));
    if (name.empty() && width > 0) {
      // malformed: dropped
    } else if (name.empty()) {
      out.push_back('$');
    } else {
      out += lookup(std::string(name));
    }
    j += width;
    i = j + 1;
  }
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

std::string ExpandEnv(std::string_view text) {
  return Expand(text, [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return std::string(value == nullptr ? "" : value);
  });
}

}  // namespace drovo::manifest
