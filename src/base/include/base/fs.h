// Small file-system helpers. Errors read as Go's os package writes them ("open /x: permission
// denied"). New directories default to mode 0700 and new files to 0600 (before the umask).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace drovo::fs {

Result<std::string> ReadFile(const std::string& path);
// Creates or truncates `path` and writes `data`; a new file gets `mode`.
Error WriteFile(const std::string& path, std::string_view data, mode_t mode = 0600);
// Writes to a temporary file beside `path`, then renames it over `path`: readers see the old or
// the new contents, never a part.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);
// Creates `path` and its missing parents; an existing directory is no error.
Error MkdirAll(const std::string& path, mode_t mode = 0700);
// Removes `path` and everything below it; a missing path is no error. Symbolic links are removed,
// never followed.
Error RemoveAll(const std::string& path);
// Copies a regular file's contents to `to` (created with `mode`, truncated when it exists).
Error CopyFile(const std::string& from, const std::string& to, mode_t mode = 0600);
// Reads up to buf.size() bytes at `offset` of `fd` with pread(2), going on after interruptions
// and partial reads. The count is short only at the end of the file (0 wholly past it, or past
// the largest offset the system takes); a failing read is an error. Thread-safe on one fd.
Result<size_t> PreadFull(int fd, std::span<uint8_t> buf, uint64_t offset);
// The names in a directory, sorted, without "." and "..".
Result<std::vector<std::string>> ReadDirNames(const std::string& path);

Result<struct stat> Stat(const std::string& path);   // follows symbolic links
Result<struct stat> Lstat(const std::string& path);  // does not
bool IsDir(const std::string& path);                 // symbolic links followed
bool IsRegular(const std::string& path);             // symbolic links followed
bool Exists(const std::string& path);                // lstat succeeds

// A directory made under the system temporary directory ($TMPDIR or /tmp) with a name starting
// with `prefix`, removed with everything in it when the object is destroyed (unless released).
class TempDir {
 public:
  static Result<TempDir> Make(std::string_view prefix);
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // Keeps the directory on disk and returns its path.
  std::string Release();

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace drovo::fs
