/*
 * Implements the source trees: EmbeddedFS over a table compiled into the binary, DirFS over a host
 * directory, MemFS over an in-memory map of paths, and MountFS, which routes each path to the tree
 * mounted at its longest matching directory. GoFiles gives nullopt when a tree finds no such
 * directory and a possibly empty list otherwise, and ReadFile gives nullopt for a missing file.
 * MountFS strips the mount directory before delegating, so a mounted tree sees paths relative to
 * its own root.
 */
#include "load/source_fs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace drovo::interp {

namespace {

// Orders by package directory, then file name; FilesOf and View binary-search this order.
bool FileBefore(const EmbeddedFile* a, const EmbeddedFile* b) {
  return a->package != b->package ? a->package < b->package : a->name < b->name;
}

// These overloads let one comparator in FilesOf compare a table entry with a directory key in
// either argument order, as equal_range needs.
std::string_view PackageOf(const EmbeddedFile* f) { return f->package; }
std::string_view PackageOf(std::string_view dir) { return dir; }

}  // namespace

EmbeddedFS::EmbeddedFS(std::span<const EmbeddedFile> files, std::string display_root)
    : display_root_(std::move(display_root)) {
  files_.reserve(files.size());
  for (const EmbeddedFile& f : files) files_.push_back(&f);
  // Stable, so entries with the same package and name stay in listing order, which the
  // deduplication below relies on.
  std::stable_sort(files_.begin(), files_.end(), FileBefore);
  // A file listed twice keeps its last entry, as the map this replaced did.
  auto last = std::unique(files_.rbegin(), files_.rend(), [](const auto* a, const auto* b) {
    return a->package == b->package && a->name == b->name;
  });
  files_.erase(files_.begin(), last.base());
}

std::span<const EmbeddedFile* const> EmbeddedFS::FilesOf(std::string_view dir) const {
  auto [lo, hi] =
      std::equal_range(files_.begin(), files_.end(), dir,
                       [](const auto& x, const auto& y) { return PackageOf(x) < PackageOf(y); });
  return {lo, hi};
}

std::optional<std::vector<std::string>> EmbeddedFS::GoFiles(const std::string& dir) const {
  std::span<const EmbeddedFile* const> files = FilesOf(dir);
  // A directory exists here only if some file is listed directly in it; one holding only
  // subdirectories gives nullopt.
  if (files.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const EmbeddedFile* f : files) {
    // The length check rejects a bare ".go"; names starting with '.' or '_' are kept here, unlike
    // in DirFS and MemFS.
    if (f->name.size() > 3 && f->name.ends_with(".go")) names.emplace_back(f->name);
  }
  return names;
}

std::optional<std::string> EmbeddedFS::ReadFile(const std::string& path) const {
  std::optional<std::string_view> text = View(path);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string_view> EmbeddedFS::View(const std::string& path) const {
  // A path without a slash names a file in the root directory "".
  size_t slash = path.rfind('/');
  std::string_view dir =
      slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
  std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1);
  std::span<const EmbeddedFile* const> files = FilesOf(dir);
  // Entries within one directory are sorted by name, so lower_bound finds the exact name or proves
  // it absent.
  auto f = std::lower_bound(files.begin(), files.end(), name,
                            [](const EmbeddedFile* f, std::string_view n) { return f->name < n; });
  if (f == files.end() || (*f)->name != name) return std::nullopt;
  return (*f)->text;
}

std::string EmbeddedFS::DisplayName(const std::string& path) const {
  return display_root_ + "/" + path;
}

DirFS::DirFS(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string DirFS::Join(const std::string& path) const {
  if (path.empty()) return root_;
  return root_ == "/" ? "/" + path : root_ + "/" + path;
}

std::optional<std::vector<std::string>> DirFS::GoFiles(const std::string& dir) const {
  DIR* d = ::opendir(Join(dir).c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Skips hidden files, underscore-prefixed files and a bare ".go".
    if (name.size() <= 3 || !name.ends_with(".go") || name[0] == '.' || name[0] == '_') continue;
    struct stat st {};
    // stat follows symlinks, so a link to a regular file counts, while a directory named x.go does
    // not.
    if (::stat((Join(dir) + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir returns entries in no set order; sorting makes the list deterministic.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> DirFS::ReadFile(const std::string& path) const {
  std::ifstream in(Join(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // Only a read error fails; an empty file yields "".
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::string DirFS::DisplayName(const std::string& path) const { return Join(path); }

std::optional<std::vector<std::string>> MemFS::GoFiles(const std::string& dir) const {
  std::vector<std::string> names;
  // The root always exists. Any other directory exists if some stored path lies in it or below it,
  // so "a/b/x.go" alone makes GoFiles("a") an empty list.
  bool found = dir.empty();
  for (const auto& [path, text] : files_) {
    (void)text;
    size_t slash = path.rfind('/');
    std::string d = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (d == dir) {
      found = true;
      if (name.size() > 3 && name.ends_with(".go") && name[0] != '.' && name[0] != '_')
        names.push_back(name);
    } else if (d.starts_with(dir + "/")) {
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return names;
}

std::optional<std::string> MemFS::ReadFile(const std::string& path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void MountFS::Mount(std::string dir, std::shared_ptr<const SourceFS> fs) {
  // Mounting the same directory again replaces the earlier tree.
  mounts_[std::move(dir)] = std::move(fs);
}

const SourceFS* MountFS::Find(const std::string& path, std::string* inner) const {
  const SourceFS* best = nullptr;
  size_t best_len = 0;
  for (const auto& [dir, fs] : mounts_) {
    // An empty mount directory matches every path. Otherwise the match must end at a slash, so
    // mount "lib" covers "lib/x" but not "library".
    bool match = dir.empty() || path == dir ||
                 (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
    if (match && (!best || dir.size() >= best_len)) {
      best = fs.get();
      best_len = dir.size();
      *inner = path.size() > dir.size() ? path.substr(dir.empty() ? 0 : dir.size() + 1) : "";
    }
  }
  // The fallback serves only paths that no mount covers, and it gets them unchanged.
  if (!best && fallback_) {
    *inner = path;
    return fallback_.get();
  }
  return best;
}

std::optional<std::vector<std::string>> MountFS::GoFiles(const std::string& dir) const {
  std::string inner;
  if (const SourceFS* fs = Find(dir, &inner)) {
    if (auto names = fs->GoFiles(inner)) return names;
  }
  for (const auto& [mount, fs] : mounts_) {
    (void)fs;
    // A directory above a mount point exists even when no tree has it, so mount "a/b" makes
    // GoFiles("a") an empty list rather than nullopt.
    if (dir.empty() || (mount.size() > dir.size() && mount.starts_with(dir + "/")))
      return std::vector<std::string>{};
  }
  return std::nullopt;
}

std::optional<std::string> MountFS::ReadFile(const std::string& path) const {
  std::string inner;
  const SourceFS* fs = Find(path, &inner);
  return fs ? fs->ReadFile(inner) : std::nullopt;
}

std::string MountFS::DisplayName(const std::string& path) const {
  std::string inner;
  const SourceFS* fs = Find(path, &inner);
  // Paths no tree covers are shown as absolute paths under "/".
  return fs ? fs->DisplayName(inner) : "/" + path;
}

}  // namespace drovo::interp
