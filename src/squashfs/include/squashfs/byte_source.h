// Positioned, read-only access to the bytes of a file system.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/fd.h"

namespace drovo::squashfs {

// A source of bytes addressed by position. Implementations must allow concurrent ReadAt calls.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to buf.size() bytes at `offset`. Returns the count read, which is short only at the
  // end of the source (a read wholly past the end returns 0); a system failure is an error.
  virtual Result<size_t> ReadAt(std::span<uint8_t> buf, uint64_t offset) const = 0;
};

// A ByteSource over an owned file descriptor, read with pread(2). Thread-safe.
class FdByteSource final : public ByteSource {
 public:
  explicit FdByteSource(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<size_t> ReadAt(std::span<uint8_t> buf, uint64_t offset) const override;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Opens `path` read-only as an FdByteSource. Errors: "open <path>: <cause>".
Result<std::unique_ptr<FdByteSource>> OpenByteSource(const std::string& path);

}  // namespace drovo::squashfs
