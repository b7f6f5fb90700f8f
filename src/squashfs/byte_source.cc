/*
 * Reads a file at absolute offsets through fs::PreadFull. OpenByteSource opens the path read-only
 * and close-on-exec, and reports failure as a path error with errno.
 */
#include "squashfs/byte_source.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/fs.h"

namespace drovo::squashfs {

Result<size_t> FdByteSource::ReadAt(std::span<uint8_t> buf, uint64_t offset) const {
  return fs::PreadFull(fd_.get(), buf, offset);
}

Result<std::unique_ptr<FdByteSource>> OpenByteSource(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::PathError("open", path, errno);
  return std::make_unique<FdByteSource>(UniqueFd(fd));
}

}  // namespace drovo::squashfs
