/*
 * Scans a go.mod text line by line for the module directive and returns its path, unquoting a
 * quoted one; the first matching line ends the scan.
 */
#include "pluginhost/module_path.h"

#include <algorithm>

#include "rt/strconv.h"

namespace drovo::pluginhost {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string ModulePath(std::string_view go_mod) {
  while (!go_mod.empty()) {
    size_t eol = std::min(go_mod.find('\n'), go_mod.size());
    std::string_view line = go_mod.substr(0, eol);
    // Drops the line and its newline; the min keeps a last line without a newline from stepping
    // past the end.
    go_mod.remove_prefix(std::min(eol + 1, go_mod.size()));
    if (size_t comment = line.find("//"); comment != std::string_view::npos)
      line = line.substr(0, comment);
    line = Trim(line);
    // A blank must follow the keyword, so "modulex y" is skipped; since the trimmed line ends in a
    // non-blank, rest is never empty and front() is valid.
    if (!line.starts_with("module") || line.size() == 6 || !IsBlank(line[6])) continue;
    std::string_view rest = Trim(line.substr(6));
    if (rest.front() == '"' || rest.front() == '`') return rt::Unquote(rest).value_or("");
    return std::string(rest);
  }
  return "";
}

}  // namespace drovo::pluginhost
