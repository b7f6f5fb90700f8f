/*
 * Decides whether a Go source file belongs to a build for one target. Includes first filters by
 * file name: a .go suffix, not a _test file, and any known _GOOS/_GOARCH suffix. It then scans the
 * comment lines before the package clause for a //go:build expression, which ExprParser parses
 * through Eval, or for // +build lines, which PlusBuildLine parses. Every test ends in HasTag,
 * which matches the target, the release tags and the extra tags. A //go:build line overrides any
 * // +build lines.
 */
#include "load/build_context.h"

#include <cctype>
#include <vector>

namespace drovo::interp {

namespace {

// The targets Go 1.19 knows; a file suffix names a target only when it is one of these.
const std::set<std::string_view> kKnownOS = {
    "aix",   "android", "darwin", "dragonfly", "freebsd", "hurd",    "illumos", "ios", "js",
    "linux", "nacl",    "netbsd", "openbsd",   "plan9",   "solaris", "windows", "zos"};
// Suffixes are checked against these lists, not against the target. So a_other.go has no suffix at
// all, while a_arm64.go names a target and is excluded on amd64.
const std::set<std::string_view> kKnownArch = {
    "386",     "amd64",  "amd64p32", "arm",      "armbe",     "arm64",       "arm64be", "loong64",
    "mips",    "mipsle", "mips64",   "mips64le", "mips64p32", "mips64p32le", "ppc",     "ppc64",
    "ppc64le", "riscv",  "riscv64",  "s390",     "s390x",     "sparc",       "sparc64", "wasm"};
// The systems that satisfy the "unix" tag. Among the known systems, js, nacl, plan9, windows and
// zos do not.
const std::set<std::string_view> kUnixOS = {"aix",     "android", "darwin",  "dragonfly",
                                            "freebsd", "hurd",    "illumos", "ios",
                                            "linux",   "netbsd",  "openbsd", "solaris"};

// Recursive descent over `||`, `&&`, `!`, parentheses and tags.
class ExprParser {
 public:
  ExprParser(std::string_view s, const BuildContext& ctx) : s_(s), ctx_(ctx) {}
  // Or calls And, which calls Not, so && binds tighter than || and ! applies to a single operand.
  // The whole string must be consumed: "linux amd64" parses "linux", then fails because pos_ stops
  // short of the end.
  std::optional<bool> Parse() {
    std::optional<bool> v = Or();
    Skip();
    if (!v || pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // Leading blanks are skipped first, so operators may be surrounded by spaces or tabs.
  bool Take(std::string_view op) {
    Skip();
    if (s_.substr(pos_, op.size()) != op) return false;
    pos_ += op.size();
    return true;
  }
  std::optional<bool> Or() {
    std::optional<bool> v = And();
    while (v && Take("||")) {
      std::optional<bool> w = And();
      if (!w) return std::nullopt;
      v = *v || *w;
    }
    return v;
  }
  std::optional<bool> And() {
    std::optional<bool> v = Not();
    while (v && Take("&&")) {
      std::optional<bool> w = Not();
      if (!w) return std::nullopt;
      v = *v && *w;
    }
    return v;
  }
  std::optional<bool> Not() {
    if (Take("!")) {
      std::optional<bool> v = Not();
      if (!v) return std::nullopt;
      return !*v;
    }
    if (Take("(")) {
      std::optional<bool> v = Or();
      if (!v || !Take(")")) return std::nullopt;
      return v;
    }
    // A tag is a run of letters, digits, underscores and dots; the dot is what lets go1.18 be a
    // tag. An empty run, as after a trailing "&&", makes the whole expression malformed.
    Skip();
    size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                s_[pos_] == '_' || s_[pos_] == '.')) {
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return ctx_.HasTag(s_.substr(start, pos_ - start));
  }

  std::string_view s_;
  size_t pos_ = 0;
  const BuildContext& ctx_;
};

// One `// +build` line: space-separated options ORed, each a comma-separated AND of tags that
// may be negated with `!`.
bool PlusBuildLine(std::string_view line, const BuildContext& ctx) {
  // Example for linux/amd64: in "linux,amd64 windows" the first option holds, so the line holds.
  // An empty term, as in "linux,,", makes its option false. A line with no options gives false.
  bool any = false;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (start == i) break;
    std::string_view option = line.substr(start, i - start);
    bool all = true;
    size_t j = 0;
    // The <= lets the term after the last comma be read, or the whole option when it has no comma.
    // The comma index then equals size, and j moves past it, which ends the loop.
    while (j <= option.size()) {
      size_t comma = option.find(',', j);
      if (comma == std::string_view::npos) comma = option.size();
      std::string_view term = option.substr(j, comma - j);
      bool negated = !term.empty() && term[0] == '!';
      if (negated) term.remove_prefix(1);
      if (term.empty() || ctx.HasTag(term) == negated) all = false;
      j = comma + 1;
    }
    any = any || all;
  }
  return any;
}

// Go's rule for _GOOS, _GOARCH and _GOOS_GOARCH suffixes (only after the first underscore).
bool GoodOSArchFile(std::string_view name, const BuildContext& ctx) {
  // The part before the first underscore is never a suffix. The name keeps its leading underscore,
  // so parts[0] is empty. "a_linux_amd64" splits to ("", "linux", "amd64") and needs both tags;
  // "a_arm64" gives ("", "arm64") and needs only arm64.
  size_t us = name.find('_');
  if (us == std::string_view::npos) return true;
  name.remove_prefix(us);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (true) {
    size_t next = name.find('_', i);
    parts.push_back(
        name.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
    if (next == std::string_view::npos) break;
    i = next + 1;
  }
  size_t n = parts.size();
  if (n >= 2 && kKnownOS.count(parts[n - 2]) && kKnownArch.count(parts[n - 1]))
    return ctx.HasTag(parts[n - 2]) && ctx.HasTag(parts[n - 1]);
  if (n >= 1 && (kKnownOS.count(parts[n - 1]) || kKnownArch.count(parts[n - 1])))
    return ctx.HasTag(parts[n - 1]);
  return true;
}

}  // namespace

bool BuildContext::HasTag(std::string_view tag) const {
  // An android target also satisfies linux. go1.N holds for N of one or two digits from 1 to 19:
  // go1.18 holds, while go1.20 and go1.x do not. A bare "go1." falls through to the extra tags.
  if (tag == goos || tag == goarch || tag == "gc") return true;
  if (tag == "unix") return kUnixOS.count(goos) > 0;
  if (goos == "android" && tag == "linux") return true;
  if (tag.size() > 4 && tag.substr(0, 4) == "go1.") {
    std::string_view minor = tag.substr(4);
    if (minor.size() > 2) return false;
    int v = 0;
    for (char c : minor) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 19;
  }
  return tags.count(std::string(tag)) > 0;
}

std::optional<bool> BuildContext::Eval(std::string_view expr) const {
  return ExprParser(expr, *this).Parse();
}

bool BuildContext::Includes(std::string_view file_name, std::string_view text,
                            std::string* error) const {
  if (!file_name.ends_with(".go")) return false;
  std::string_view stem = file_name.substr(0, file_name.size() - 3);
  // GoodOSArchFile sees only the stem, without ".go", so the extension is never taken for a
  // suffix.
  if (stem.ends_with("_test") || !GoodOSArchFile(stem, *this)) return false;
  // Constraints sit in the comments before the package clause.
  std::optional<bool> go_build;
  bool plus_build = true;
  bool saw_plus = false;
  bool in_block = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Each line is trimmed of blanks and a trailing carriage return before it is classified.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (in_block) {
      size_t close = line.find("*/");
      if (close == std::string_view::npos) continue;
      in_block = false;
      line.remove_prefix(close + 2);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (line.empty()) continue;
    }
    if (line.empty()) continue;
    if (line.starts_with("/*")) {
      // A line that opens a block comment is skipped whole. in_block stays set only when the same
      // line does not also close the comment.
      in_block = line.find("*/", 2) == std::string_view::npos;
      continue;
    }
    if (!line.starts_with("//")) break;  // the package clause (or other code)
    // The check for a blank or end of line after the prefix keeps a comment such as "//go:builder"
    // from being read as a constraint.
    if (line.starts_with("//go:build") &&
        (line.size() == 10 || line[10] == ' ' || line[10] == '\t')) {
      std::optional<bool> v = Eval(line.substr(10));
      if (!v) {
        if (error) *error = "invalid //go:build line: " + std::string(line);
        return false;
      }
      // A later //go:build line replaces an earlier one.
      go_build = v;
    } else if (line.starts_with("// +build") &&
               (line.size() == 9 || line[9] == ' ' || line[9] == '\t')) {
      saw_plus = true;
      // Several // +build lines must all hold.
      plus_build = plus_build && PlusBuildLine(line.substr(9), *this);
    }
  }
  if (go_build) return *go_build;
  // When there is no //go:build line, a file with no // +build lines is included.
  return !saw_plus || plus_build;
}

}  // namespace drovo::interp
