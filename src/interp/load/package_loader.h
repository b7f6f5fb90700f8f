// Maps import paths to package directories of a source tree, as the go command does: standard
// packages first (StdLoader), then either a module (go.mod's module path names subdirectories of
// the module root; other paths come from vendor/, as vendor/modules.txt lists them) or a GOPATH
// tree (vendor directories from the importer up to <gopath>/src, then <gopath>/src/<path>).
// Files are selected by the build constraints with the extra tags; test files never belong.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "check/checker.h"
#include "load/build_context.h"
#include "load/source_fs.h"

namespace drovo::interp {

class StdLoader;

// The module path of a go.mod text: the first `module` directive (comments cut, quoted forms
// unquoted); empty when there is none.
std::string ModulePath(std::string_view go_mod);

// The package paths vendor/modules.txt lists (lines that are not comments or annotations).
std::set<std::string> VendoredPackages(std::string_view modules_txt);

class PackageLoader {
 public:
  struct Options {
    std::shared_ptr<const SourceFS> fs;
    std::optional<std::string> gopath;  // a GOPATH-style tree inside `fs` ("" is its root)
    std::string module_root;            // the directory holding go.mod ("" when not a module)
    std::set<std::string> tags;
  };
  // Reads go.mod and vendor/modules.txt of a module; their errors are returned.
  static Result<std::unique_ptr<PackageLoader>> New(Options options);

  const std::string& module_path() const { return module_path_; }

  // The package imported as `path` by a package in directory `from_dir` (a directory of the
  // tree, or "" for the standard library's packages).
  ResolvedImport Import(const std::string& path, const std::string& from_dir);
  // Where the top-level package `path` is looked for: as if imported from the module root or
  // from <gopath>/src/main (the directory a GOPATH main program lives in).
  ResolvedImport Root(const std::string& path);
  // The package in directory `dir` of the tree, known as `path` (messages name it so).
  ResolvedImport Dir(const std::string& dir, const std::string& path);
  // The resolver handed to the checker.
  PackageResolver Resolver();

 private:
  explicit PackageLoader(Options options);
  // The package in `dir` (nullopt when the directory has no Go files at all).
  std::optional<ResolvedImport> TryDir(const std::string& dir, const std::string& path);
  static bool IsLocalImport(const std::string& path);
  ResolvedImport ImportLocal(const std::string& path, const std::string& from_dir);
  ResolvedImport ImportModule(const std::string& path);
  ResolvedImport ImportGopath(const std::string& path, const std::string& from_dir);
  std::string Display(const std::string& dir) const;

  Options options_;
  BuildContext build_;
  std::string module_path_;
  bool has_vendor_ = false;
  std::optional<std::set<std::string>> vendored_;  // from vendor/modules.txt
  std::map<std::string, std::unique_ptr<PackageSource>> by_dir_;
  std::map<std::string, std::string> dir_of_path_;  // package path -> directory (shadowing)
};

}  // namespace drovo::interp
