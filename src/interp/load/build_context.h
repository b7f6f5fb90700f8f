// Which files of a package directory belong to the build: Go's build constraints, evaluated
// for one target (GOOS/GOARCH) and a set of extra tags.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace drovo::interp {

struct BuildContext {
  std::string goos = "linux";
  std::string goarch = "amd64";
  std::set<std::string> tags;  // extra tags (-tags)

  // Whether `tag` is satisfied: GOOS, GOARCH, "unix" on Unix systems, "gc", the release tags
  // go1.1 ... go1.19, and the extra tags.
  bool HasTag(std::string_view tag) const;
  // Whether a file belongs to the build: not a test file, no _GOOS/_GOARCH suffix naming
  // another target, and a header constraint (`//go:build`, else `// +build` lines) that holds.
  // A malformed `//go:build` line sets *error and excludes the file.
  bool Includes(std::string_view file_name, std::string_view text,
                std::string* error = nullptr) const;
  // Evaluates a `//go:build` expression; nullopt when it is malformed.
  std::optional<bool> Eval(std::string_view expr) const;
};

}  // namespace drovo::interp
