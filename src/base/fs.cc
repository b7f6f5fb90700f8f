#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/fd.h"
#include "base/path.h"

namespace drovo::fs {

namespace {

Error WriteAll(int fd, std::string_view data, std::string_view op, const std::string& path) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error::PathError(op, path, errno);
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

UniqueFd OpenRetry(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd = OpenRetry(path, O_RDONLY);
  if (!fd) return Error::PathError("open", path, errno);
  std::string data;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::PathError("read", path, errno);
    }
    if (r == 0) break;
    data.append(buf, static_cast<size_t>(r));
  }
  return data;
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd = OpenRetry(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return Error::PathError("open", path, errno);
  if (Error err = WriteAll(fd.get(), data, "write", path)) return err;
  if (::close(fd.release()) != 0) return Error::PathError("close", path, errno);
  return {};
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::string tmpl = path::Join(path::Dir(path), "." + path::Base(path) + ".tmp-XXXXXX");
  int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (raw < 0) return Error::PathError("open", tmpl, errno);
  UniqueFd fd(raw);
  auto discard = [&](Error err) {
    ::unlink(tmpl.c_str());
    return err;
  };
  if (::fchmod(fd.get(), mode) != 0) return discard(Error::PathError("chmod", tmpl, errno));
  if (Error err = WriteAll(fd.get(), data, "write", tmpl)) return discard(err);
  if (::fsync(fd.get()) != 0) return discard(Error::PathError("sync", tmpl, errno));
  if (::close(fd.release()) != 0) return discard(Error::PathError("close", tmpl, errno));
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    return discard(Error::PathError("rename", tmpl + " " + path, errno));
  }
  return {};
}

Error MkdirAll(const std::string& p, mode_t mode) {
  std::string clean = path::Clean(p);
  struct stat st;
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::PathError("mkdir", clean, ENOTDIR);
  }
  std::string parent = path::Dir(clean);
  if (parent != clean) {
    if (Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    int errnum = errno;
    if (::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error::PathError("mkdir", clean, errnum);
  }
  return {};
}

Error RemoveAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Error::PathError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    auto names = ReadDirNames(path);
    if (!names.ok()) {
      // A directory we may not list may still be removable when empty.
      if (::rmdir(path.c_str()) == 0) return {};
      return names.error();
    }
    for (const auto& name : *names) {
      if (Error err = RemoveAll(path::Join(path, name))) return err;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
      return Error::PathError("remove", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return Error::PathError("remove", path, errno);
  return {};
}

Result<size_t> PreadFull(int fd, std::span<uint8_t> buf, uint64_t offset) {
  constexpr uint64_t kMaxOffset = std::numeric_limits<off_t>::max();
  size_t done = 0;
  while (done < buf.size()) {
    if (offset > kMaxOffset || done > kMaxOffset - offset) break;
    ssize_t n =
        ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Error CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  UniqueFd in = OpenRetry(from, O_RDONLY);
  if (!in) return Error::PathError("open", from, errno);
  UniqueFd out = OpenRetry(to, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!out) return Error::PathError("open", to, errno);
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(in.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::PathError("read", from, errno);
    }
    if (r == 0) break;
    if (Error err =
            WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(r)), "write", to)) {
      return err;
    }
  }
  if (::close(out.release()) != 0) return Error::PathError("close", to, errno);
  return {};
}

Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Error::PathError("open", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int errnum = errno;
  ::closedir(dir);
  if (errnum != 0) return Error::PathError("readdirent", path, errnum);
  std::sort(names.begin(), names.end());
  return names;
}

Result<struct stat> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::PathError("stat", path, errno);
  return st;
}

Result<struct stat> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Error::PathError("lstat", path, errno);
  return st;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<TempDir> TempDir::Make(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::string tmpl = path::Join(base, std::string(prefix) + "XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return Error::PathError("mkdtemp", tmpl, errno);
  return TempDir(std::move(tmpl));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)RemoveAll(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)RemoveAll(path_);
}

std::string TempDir::Release() {
  std::string p = std::move(path_);
  path_.clear();
  return p;
}

}  // namespace drovo::fs
