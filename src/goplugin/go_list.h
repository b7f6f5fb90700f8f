// Where a module's or a GOPATH tree's packages are: `go list -deps -json`, run in the package's
// directory, so the Go command applies go.mod, replacements, vendor/ and build constraints.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace drovo::goplugin {

struct ListedPackage {
  std::string import_path;
  std::string name;
  std::string dir;
  std::vector<std::string> go_files;  // names inside dir, after build constraints
  bool standard = false;
  bool dep_only = false;  // listed only as a dependency of the packages asked for
  std::map<std::string, std::string> import_map;  // import path in source -> package path
  std::string error;                              // "position: text", or the text alone
  std::vector<std::string> deps_errors;
};

// Lists the packages matching `pattern` and their dependencies, dependencies first. Packages
// with errors are listed with their error (-e); only a failing go command is an error here.
Result<std::vector<ListedPackage>> GoListDeps(const std::string& dir, const std::string& pattern);

}  // namespace drovo::goplugin
