/*
 * Lexical path operations on "/"-separated paths. Clean does the real work: it splits on slashes,
 * drops empty and "." parts, and resolves ".." against a stack of kept parts. Join, Dir and Abs
 * each end by passing their result through Clean. Only Abs consults the system, to read the
 * working directory.
 */
#include "base/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace drovo::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    // A ".." cancels the last kept part unless that part is itself "..". With nothing to cancel,
    // it is kept in a relative path ("../../a" stays) and dropped in a rooted one ("/../a" gives
    // "/a").
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Reached only when a relative path cancels out entirely: "a/.." leaves no parts and no root, so
  // the result is ".".
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

std::string Dir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash in the prefix makes "/a" clean "/" and give "/", where an empty prefix would
  // give ".".
  return Clean(p.substr(0, slash + 1));
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p = p.substr(slash + 1);
  return p.empty() ? "." : std::string(p);
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE when the buffer is too small. The buffer doubles from 4096 until the
  // path fits; any other failure is returned as an error.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Error::FromErrno(errno);
    buf.resize(buf.size() * 2);
  }
  return Join(buf.data(), p);
}

}  // namespace drovo::path
