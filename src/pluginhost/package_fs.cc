/*
 * Implements the two package file systems: one reads the host disk through POSIX calls, the other
 * reads a SquashFS partition of a SIF image, and both turn their results into the shared FileInfo
 * and PackageFile forms. Host file modes are mapped to Go's os.FileMode layout, so callers test
 * type bits the same way for either source. NewSquashfsPackageFS picks the partition and opens the
 * SquashFS reader over the image's file at that partition's offset and size.
 */
#include "pluginhost/package_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/fs.h"
#include "base/path.h"

namespace drovo::pluginhost {

// Returning the SquashFS reader's own EOF value lets one Is() check serve files from both sources.
const Error& ErrEOF() { return squashfs::ErrEOF(); }

namespace {

// Go's os.FileMode of a stat result.
uint32_t GoMode(mode_t m) {
  // Keeps the nine permission bits. Setuid, setgid and sticky move to bits 23, 22 and 20, and the
  // file type adds one of the squashfs type markers; a character device carries both device
  // markers. Example: a 04755 regular file gives 0755 | 1<<23.
  uint32_t mode = m & 0777;
  if (m & S_ISUID) mode |= 1u << 23;
  if (m & S_ISGID) mode |= 1u << 22;
  if (m & S_ISVTX) mode |= 1u << 20;
  switch (m & S_IFMT) {
    case S_IFDIR:
      return mode | squashfs::kModeDir;
    case S_IFLNK:
      return mode | squashfs::kModeSymlink;
    case S_IFBLK:
      return mode | squashfs::kModeDevice;
    case S_IFCHR:
      return mode | squashfs::kModeDevice | squashfs::kModeCharDevice;
    case S_IFIFO:
      return mode | squashfs::kModeNamedPipe;
    case S_IFSOCK:
      return mode | squashfs::kModeSocket;
    default:
      return mode;
  }
}

FileInfo InfoOf(std::string name, const struct stat& st) {
  return {.name = std::move(name),
          .size = static_cast<int64_t>(st.st_size),
          .mode = GoMode(st.st_mode),
          .mod_time = static_cast<int64_t>(st.st_mtime),
          .is_dir = S_ISDIR(st.st_mode)};
}

FileInfo InfoOf(const squashfs::DirectoryEntry& e) {
  return {.name = e.Name(),
          .size = e.Size(),
          .mode = e.Mode(),
          .mod_time = e.ModTime(),
          .is_dir = e.IsDir()};
}

class HostFile final : public PackageFile {
 public:
  HostFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  ReadResult Read(std::span<uint8_t> buf) override {
    // Close releases the descriptor, so a read after Close fails with EBADF.
    if (!fd_) return {0, Error::PathError("read", path_, EBADF)};
    // An empty buffer returns at once with no error, so a zero-byte read is never mistaken for end
    // of file.
    if (buf.empty()) return {};
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      // A read interrupted by a signal is retried rather than reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {0, Error::PathError("read", path_, errno)};
      if (n == 0) return {0, ErrEOF()};
      return {static_cast<size_t>(n), Error()};
    }
  }
  Result<FileInfo> Stat() const override {
    struct stat st {};
    // errno is only meaningful when fstat ran; without a descriptor EBADF is reported.
    if (!fd_ || ::fstat(fd_.get(), &st) != 0)
      return Error::PathError("stat", path_, fd_ ? errno : EBADF);
    return InfoOf(path::Base(path_), st);
  }
  Error Close() override {
    if (!fd_) return Error::PathError("close", path_, EBADF);
    // release() hands the descriptor over before closing it, so UniqueFd never closes it again,
    // and a second Close sees no descriptor and fails with EBADF.
    if (::close(fd_.release()) != 0) return Error::PathError("close", path_, errno);
    return Error();
  }

 private:
  UniqueFd fd_;
  std::string path_;
};

class SquashfsFile final : public PackageFile {
 public:
  explicit SquashfsFile(std::unique_ptr<squashfs::File> file) : file_(std::move(file)) {}
  ReadResult Read(std::span<uint8_t> buf) override {
    squashfs::ReadResult r = file_->Read(buf);
    return {r.n, r.err};
  }
  Result<FileInfo> Stat() const override { return InfoOf(file_->Stat()); }
  Error Close() override { return file_->Close(); }

 private:
  std::unique_ptr<squashfs::File> file_;
};

}  // namespace

Result<FileInfo> DirPackageFS::Stat(const std::string& path) const {
  Result<struct stat> st = fs::Stat(path);
  if (!st) return st.error();
  return InfoOf(path::Base(path), *st);
}

Result<std::unique_ptr<PackageFile>> DirPackageFS::Open(const std::string& path) const {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::PathError("open", path, errno);
  return std::unique_ptr<PackageFile>(std::make_unique<HostFile>(std::move(fd), path));
}

Result<std::string> DirPackageFS::ReadFile(const std::string& path) const {
  return fs::ReadFile(path);
}

// Entries carry what lstat says, as os.ReadDir's do: a symbolic link is listed as one.
Result<std::vector<FileInfo>> DirPackageFS::ReadDir(const std::string& path) const {
  Result<std::vector<std::string>> names = fs::ReadDirNames(path);
  if (!names) return names.error();
  std::vector<FileInfo> entries;
  for (std::string& name : *names) {
    Result<struct stat> st = fs::Lstat(path::Join(path, name));
    // Any lstat failure drops the entry, so the listing holds only names that could still be
    // examined.
    if (!st) continue;  // removed meanwhile
    entries.push_back(InfoOf(std::move(name), *st));
  }
  return entries;
}

Result<FileInfo> SquashfsPackageFS::Stat(const std::string& path) const {
  Result<squashfs::DirectoryEntry> e = fs_->Stat(path);
  if (!e) return e.error();
  return InfoOf(*e);
}

Result<std::unique_ptr<PackageFile>> SquashfsPackageFS::Open(const std::string& path) const {
  Result<std::unique_ptr<squashfs::File>> f = fs_->Open(path);
  if (!f) return f.error();
  return std::unique_ptr<PackageFile>(std::make_unique<SquashfsFile>(std::move(*f)));
}

Result<std::string> SquashfsPackageFS::ReadFile(const std::string& path) const {
  Result<std::unique_ptr<squashfs::File>> opened = fs_->Open(path);
  if (!opened) return opened.error();
  squashfs::File& f = **opened;
  std::string data;
  // Reserves the size recorded in the inode plus one, so a file that matches its recorded size is
  // read without reallocating.
  data.reserve(static_cast<size_t>(f.Stat().Size()) + 1);
  uint8_t buf[32 * 1024];
  Error err;
  for (;;) {
    // Reads in 32 KiB chunks until the reader reports an error; bytes returned together with that
    // error are appended first.
    squashfs::ReadResult r = f.Read(buf);
    data.append(reinterpret_cast<const char*>(buf), r.n);
    if (r.err) {
      if (!r.err.Is(squashfs::ErrEOF())) err = r.err;
      break;
    }
  }
  // The file is closed even after a read error, but a read error outranks a close error in the
  // result.
  Error closed = f.Close();
  if (err) return err;
  if (closed) return closed;
  return data;
}

Result<std::vector<FileInfo>> SquashfsPackageFS::ReadDir(const std::string& path) const {
  Result<std::vector<squashfs::DirectoryEntry>> list = fs_->ReadDir(path);
  if (!list) return list.error();
  std::vector<FileInfo> entries;
  entries.reserve(list->size());
  for (const squashfs::DirectoryEntry& e : *list) entries.push_back(InfoOf(e));
  return entries;
}

std::shared_ptr<PackageFS> NewDirPackageFS(const std::string& image_path,
                                           const std::string& source_dir) {
  // Only joins the paths; nothing is checked to exist until the path is first read.
  return std::make_shared<DirPackageFS>(path::Join(image_path, source_dir));
}

Result<std::shared_ptr<PackageFS>> NewSquashfsPackageFS(const image::Image& image,
                                                        const std::string& source_dir,
                                                        bool data_partition) {
  image::Section part;
  if (data_partition) {
    std::vector<image::Section> data = image.GetDataPartitions();
    if (data.empty()) return Error::New("no valid package data partition found");
    // Only the first data partition is used when the image holds several.
    part = data.front();
  } else {
    Result<image::Section> root = image.GetRootFsPartition();
    if (!root) return root.error();
    part = *root;
  }
  // The reader is built over the image's file at the partition's offset and size, so paths inside
  // the package are relative to that partition.
  Result<std::shared_ptr<const squashfs::FileSystem>> fs = image::ReadSquashfs(
      image.File.get(), static_cast<int64_t>(part.Size), static_cast<int64_t>(part.Offset));
  if (!fs) return fs.error();
  return std::shared_ptr<PackageFS>(
      std::make_shared<SquashfsPackageFS>(std::move(*fs), source_dir, image.Path));
}

}  // namespace drovo::pluginhost
