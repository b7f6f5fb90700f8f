// The source tree the interpreter reads a plugin through: the host's file system, with the
// plugin package appearing under the interpreter's vendor directory at its module path.
//
// The interpreter's paths are relative to the tree's root, which is the host's "/", so its
// GOPATH is "fakedir" (the host path /fakedir). A host path is served as follows:
//   1. not under /fakedir/src/main/vendor: the host file system, unchanged;
//   2. under <vendor>/<D>/vendor/<M>, else under <vendor>/<M> (M a module path, D the directory
//      of its package in its PackageFS): the rest of the path joined onto D, read through the
//      package's PackageFS; so the module's own vendor directory supplies its dependencies;
//   3. any other path under the vendor directory: the host file system with the vendor prefix
//      removed (import path Q is looked for at /Q).
// Prefixes match whole path elements: example.org/plug does not serve example.org/plugin.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interp/source_fs.h"
#include "pluginhost/package_fs.h"

namespace drovo::pluginhost {

class PackageTree {
 public:
  PackageTree();
  // Registers the package of module `module_path`. Not thread-safe: done before the tree is
  // handed to an interpreter.
  void Add(const std::string& module_path, std::shared_ptr<const PackageFS> fs);

  // Drops the packages (and the image files their file systems keep open): paths under the
  // vendor directory then fail with "file already closed". Called once the interpreter has
  // loaded everything, with no read in progress.
  void Release();

  // The file system serving the absolute path `path` (cleaned first), and the path to ask it for.
  struct Target {
    const PackageFS* fs;
    std::string path;
  };
  Target Resolve(const std::string& path) const;

  // The four read operations, on absolute paths of the tree.
  Result<FileInfo> Stat(const std::string& path) const;
  Result<std::unique_ptr<PackageFile>> Open(const std::string& path) const;
  Result<std::string> ReadFile(const std::string& path) const;
  Result<std::vector<FileInfo>> ReadDir(const std::string& path) const;

  // How messages name the absolute path `path`.
  std::string DisplayName(const std::string& path) const;

 private:
  std::map<std::string, std::shared_ptr<const PackageFS>> packages_;
  bool released_ = false;
  DirPackageFS host_;
};

// The tree as the interpreter sees it: paths relative to "/", directories listed as the go
// command lists them (.go files that are, or link to, regular files, names not starting with
// "." or "_").
class TreeSource final : public interp::SourceFS {
 public:
  explicit TreeSource(std::shared_ptr<const PackageTree> tree) : tree_(std::move(tree)) {}
  std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const override;
  std::optional<std::string> ReadFile(const std::string& path) const override;
  std::string DisplayName(const std::string& path) const override;

 private:
  std::shared_ptr<const PackageTree> tree_;
};

}  // namespace drovo::pluginhost
