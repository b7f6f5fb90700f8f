// Where package sources come from. One interface for every origin: the toolchain's library
// embedded in the binary, a directory on disk, a tree assembled from mounts (an embedding host's
// virtual GOPATH), and later SquashFS images.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drovo::interp {

// Paths are slash-separated and relative to the tree's root ("" is the root).
class SourceFS {
 public:
  virtual ~SourceFS() = default;
  // The names of the .go files directly in directory `dir`, sorted (files whose names start
  // with "." or "_" are ignored, as the go command does); nullopt when there is no such
  // directory.
  virtual std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const = 0;
  // The text of file `path`; nullopt when it cannot be read.
  virtual std::optional<std::string> ReadFile(const std::string& path) const = 0;
  // The name positions and stack traces show for `path`.
  virtual std::string DisplayName(const std::string& path) const = 0;
};

// A directory of the host's file system.
class DirFS : public SourceFS {
 public:
  explicit DirFS(std::string root);
  std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const override;
  std::optional<std::string> ReadFile(const std::string& path) const override;
  std::string DisplayName(const std::string& path) const override;

 private:
  std::string Join(const std::string& path) const;
  std::string root_;
};

// Files held in memory, shown under their own names.
class MemFS : public SourceFS {
 public:
  // `files`: path -> text.
  explicit MemFS(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const override;
  std::optional<std::string> ReadFile(const std::string& path) const override;
  std::string DisplayName(const std::string& path) const override { return path; }

 private:
  std::map<std::string, std::string> files_;
};

// A tree assembled from other trees, each mounted at a directory: a path is served by the mount
// with the longest matching prefix (relative to its mount point), and the directories leading to
// a mount point exist. Paths under no mount are served by `fallback` (when there is one).
class MountFS : public SourceFS {
 public:
  explicit MountFS(std::shared_ptr<const SourceFS> fallback = nullptr)
      : fallback_(std::move(fallback)) {}
  void Mount(std::string dir, std::shared_ptr<const SourceFS> fs);
  std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const override;
  std::optional<std::string> ReadFile(const std::string& path) const override;
  std::string DisplayName(const std::string& path) const override;

 private:
  // The mount serving `path` and the path inside it; null when none does.
  const SourceFS* Find(const std::string& path, std::string* inner) const;
  std::map<std::string, std::shared_ptr<const SourceFS>> mounts_;
  std::shared_ptr<const SourceFS> fallback_;
};

}  // namespace drovo::interp
