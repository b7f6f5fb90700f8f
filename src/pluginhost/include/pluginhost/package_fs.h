// Where a plugin package's source is read from: a directory on disk or one SquashFS partition of
// a SIF image. Every operation takes an absolute path; `Path()` is the directory holding the
// package (inside the image, or on disk).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "image/image.h"
#include "squashfs/filesystem.h"

namespace drovo::pluginhost {

// The end of a file, as io.EOF: the same value for every PackageFS.
const Error& ErrEOF();

// What stat and list-directory tell about an entry. `mode` has the meaning of Go's os.FileMode
// (permission bits low, type markers high, see squashfs::kModeDir and friends).
struct FileInfo {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;
  int64_t mod_time = 0;  // Unix seconds
  bool is_dir = false;
};

// The bytes delivered and an error, which is ErrEOF() at the end of the file (possibly together
// with the last bytes).
struct ReadResult {
  size_t n = 0;
  Error err;
};

// An open file for reading. One thread at a time.
class PackageFile {
 public:
  virtual ~PackageFile() = default;
  virtual ReadResult Read(std::span<uint8_t> buf) = 0;
  virtual Result<FileInfo> Stat() const = 0;
  // Final; closing twice is an error.
  virtual Error Close() = 0;
};

// A read-only file system holding one package. Implementations are safe for use by several
// threads at once (the interpreter's loader may read from any thread).
class PackageFS {
 public:
  virtual ~PackageFS() = default;
  virtual Result<FileInfo> Stat(const std::string& path) const = 0;
  virtual Result<std::unique_ptr<PackageFile>> Open(const std::string& path) const = 0;
  virtual Result<std::string> ReadFile(const std::string& path) const = 0;
  virtual Result<std::vector<FileInfo>> ReadDir(const std::string& path) const = 0;
  // The directory where the package source lies.
  virtual const std::string& Path() const = 0;
  // How messages name `path` (a file of a SIF image reads "<image>:<path>").
  virtual std::string DisplayName(const std::string& path) const = 0;
};

// A package in a directory tree: `Path()` is `image_path` joined with `source_dir`. The
// operations act on the host file system with the path given, unchanged; symbolic links are
// followed.
class DirPackageFS final : public PackageFS {
 public:
  explicit DirPackageFS(std::string path) : path_(std::move(path)) {}
  Result<FileInfo> Stat(const std::string& path) const override;
  Result<std::unique_ptr<PackageFile>> Open(const std::string& path) const override;
  Result<std::string> ReadFile(const std::string& path) const override;
  Result<std::vector<FileInfo>> ReadDir(const std::string& path) const override;
  const std::string& Path() const override { return path_; }
  std::string DisplayName(const std::string& path) const override { return path; }

 private:
  std::string path_;
};

// A package in one SquashFS partition of a SIF image; paths are paths inside the partition.
class SquashfsPackageFS final : public PackageFS {
 public:
  // `image_path` only names files in messages.
  SquashfsPackageFS(std::shared_ptr<const squashfs::FileSystem> fs, std::string source_dir,
                    std::string image_path)
      : fs_(std::move(fs)), path_(std::move(source_dir)), image_path_(std::move(image_path)) {}
  Result<FileInfo> Stat(const std::string& path) const override;
  Result<std::unique_ptr<PackageFile>> Open(const std::string& path) const override;
  // Opens the file, reads it to its end with its size as first capacity, and closes it.
  Result<std::string> ReadFile(const std::string& path) const override;
  Result<std::vector<FileInfo>> ReadDir(const std::string& path) const override;
  const std::string& Path() const override { return path_; }
  std::string DisplayName(const std::string& path) const override {
    return image_path_ + ":" + path;
  }

 private:
  std::shared_ptr<const squashfs::FileSystem> fs_;
  std::string path_;
  std::string image_path_;
};

std::shared_ptr<PackageFS> NewDirPackageFS(const std::string& image_path,
                                           const std::string& source_dir);

// The package in the first data partition of `image` (with `data_partition`; "no valid package
// data partition found" when it has none) or in its root filesystem partition (whose error is
// returned unchanged). The partition is read through its own duplicate of the image's file, so
// the file system stays readable after the image is closed. SquashFS errors come back unchanged.
Result<std::shared_ptr<PackageFS>> NewSquashfsPackageFS(const image::Image& image,
                                                        const std::string& source_dir,
                                                        bool data_partition);

}  // namespace drovo::pluginhost
