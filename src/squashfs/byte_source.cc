#include "squashfs/byte_source.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <string>

namespace drovo::squashfs {

Result<size_t> FdByteSource::ReadAt(std::span<uint8_t> buf, uint64_t offset) const {
  size_t done = 0;
  while (done < buf.size()) {
    uint64_t at = offset + done;
    if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t n = ::pread(fd_.get(), buf.data() + done, buf.size() - done, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<std::unique_ptr<FdByteSource>> OpenByteSource(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::PathError("open", path, errno);
  return std::make_unique<FdByteSource>(UniqueFd(fd));
}

}  // namespace drovo::squashfs
