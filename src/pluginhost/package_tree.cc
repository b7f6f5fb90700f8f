/*
 * Routes every path the interpreter asks for to either the host file system or one registered
 * plugin PackageFS, rewriting the path for the chosen one. Resolve does the routing, and the four
 * read operations plus DisplayName forward to its target. TreeSource adds the interpreter's
 * relative-path view and its go-command-style file listing on top. Once Release has run, vendor
 * paths resolve to a file system that fails every call.
 */
#include "package_tree.h"

#include <algorithm>

#include "base/path.h"
#include "pluginhost/host.h"

namespace drovo::pluginhost {
namespace {

// The rest of `p` after `prefix` when `prefix` is `p` itself or one of its leading directories.
std::optional<std::string> Below(const std::string& p, const std::string& prefix) {
  if (!p.starts_with(prefix)) return std::nullopt;
  if (p.size() == prefix.size()) return std::string();
  // A match must end at a path separator: Below("/v/a/b", "/v/a") gives "/b", Below("/v/ab",
  // "/v/a") gives nothing, and a prefix ending in '/', such as "/", gives the rest with no leading
  // slash.
  if (prefix.ends_with('/') || p[prefix.size()] == '/') return p.substr(prefix.size());
  return std::nullopt;
}

// What a released package's paths read from.
class ClosedFS final : public PackageFS {
 public:
  Result<FileInfo> Stat(const std::string&) const override { return squashfs::ErrClosed(); }
  Result<std::unique_ptr<PackageFile>> Open(const std::string&) const override {
    return squashfs::ErrClosed();
  }
  Result<std::string> ReadFile(const std::string&) const override { return squashfs::ErrClosed(); }
  Result<std::vector<FileInfo>> ReadDir(const std::string&) const override {
    return squashfs::ErrClosed();
  }
  const std::string& Path() const override {
    static const std::string kNone;
    return kNone;
  }
  std::string DisplayName(const std::string& path) const override { return path; }
};

}  // namespace

// The host side is a DirPackageFS rooted at "/", whose operations use the given path unchanged.
PackageTree::PackageTree() : host_("/") {}

void PackageTree::Release() {
  // Dropping these shared pointers is what lets the images' files close once nothing else holds
  // them.
  packages_.clear();
  released_ = true;
}

void PackageTree::Add(const std::string& module_path, std::shared_ptr<const PackageFS> fs) {
  packages_[module_path] = std::move(fs);
}

PackageTree::Target PackageTree::Resolve(const std::string& raw) const {
  // Cleaned first, so that ".." cannot climb out of the package's directory.
  const std::string path = path::Clean(raw);
  const std::string vendor(kPackagePrefix);
  std::optional<std::string> under_vendor = Below(path, vendor);
  if (!under_vendor) return {&host_, path};
  if (released_) {
    static const ClosedFS kClosed;
    return {&kClosed, path};
  }
  // Packages are tried in module-path order, and the first matching prefix wins; for each, the
  // module's own vendor tree is checked before the module itself. Example: with module
  // example.org/plug at dir /src, /fakedir/src/main/vendor/example.org/plug/a.go resolves to
  // /src/a.go in that package.
  for (const auto& [module, fs] : packages_) {
    const std::string& dir = fs->Path();
    for (const std::string& prefix :
         {path::Join(vendor, dir, "vendor", module), path::Join(vendor, module)}) {
      if (std::optional<std::string> rest = Below(path, prefix))
        return {fs.get(), path::Join(dir, *rest)};
    }
  }
  // A path equal to the vendor directory itself maps to the host root.
  return {&host_, under_vendor->empty() ? "/" : *under_vendor};
}

Result<FileInfo> PackageTree::Stat(const std::string& path) const {
  Target t = Resolve(path);
  return t.fs->Stat(t.path);
}

Result<std::unique_ptr<PackageFile>> PackageTree::Open(const std::string& path) const {
  Target t = Resolve(path);
  return t.fs->Open(t.path);
}

Result<std::string> PackageTree::ReadFile(const std::string& path) const {
  Target t = Resolve(path);
  return t.fs->ReadFile(t.path);
}

Result<std::vector<FileInfo>> PackageTree::ReadDir(const std::string& path) const {
  Target t = Resolve(path);
  return t.fs->ReadDir(t.path);
}

std::string PackageTree::DisplayName(const std::string& path) const {
  Target t = Resolve(path);
  return t.fs->DisplayName(t.path);
}

namespace {

// Example: "fakedir/src/../x" becomes "/fakedir/x".
std::string Absolute(const std::string& relative) { return path::Clean("/" + relative); }

}  // namespace

std::optional<std::vector<std::string>> TreeSource::GoFiles(const std::string& dir) const {
  std::string abs = Absolute(dir);
  Result<std::vector<FileInfo>> entries = tree_->ReadDir(abs);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (const FileInfo& e : *entries) {
    const std::string& name = e.name;
    // The size check excludes a file named just ".go".
    if (e.is_dir || name.size() <= 3 || !name.ends_with(".go") || name[0] == '.' || name[0] == '_')
      continue;
    uint32_t type = e.mode & squashfs::kModeType;
    if (type == squashfs::kModeSymlink) {
      // A link counts only when Stat through the tree finds a regular file behind it; a dangling
      // link is skipped.
      Result<FileInfo> target = tree_->Stat(path::Join(abs, name));
      if (!target || (target->mode & squashfs::kModeType) != 0) continue;
    } else if (type != 0) {
      continue;
    }
    names.push_back(name);
  }
  // Sorted so that the interpreter sees the same order whatever order the directory listing gave.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> TreeSource::ReadFile(const std::string& path) const {
  Result<std::string> text = tree_->ReadFile(Absolute(path));
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string TreeSource::DisplayName(const std::string& path) const {
  return tree_->DisplayName(Absolute(path));
}

}  // namespace drovo::pluginhost
