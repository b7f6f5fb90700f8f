// A read-only window onto part of an open file.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/fd.h"
#include "squashfs/byte_source.h"

namespace drovo::image {

// Bytes [start, start + size) of a file, positions counted from the window's start. Positioned
// reads never leave the window; every write fails with "read-only filesystem". ReadAt is
// thread-safe; Read and Seek move the window's own offset and belong to one thread at a time.
class ReadOnlyWindow final : public squashfs::ByteSource {
 public:
  ReadOnlyWindow(UniqueFd fd, uint64_t start, uint64_t size)
      : fd_(std::move(fd)), start_(start), size_(size) {}

  Result<size_t> ReadAt(std::span<uint8_t> buf, uint64_t offset) const override;
  Result<size_t> Read(std::span<uint8_t> buf);
  // origin 0 start, 1 current, 2 end; the result must stay within [0, size].
  Result<int64_t> Seek(int64_t offset, int origin);
  Result<size_t> Write(std::span<const uint8_t> buf);
  Result<size_t> WriteAt(std::span<const uint8_t> buf, uint64_t offset);
  uint64_t size() const { return size_; }

 private:
  UniqueFd fd_;
  uint64_t start_;
  uint64_t size_;
  uint64_t offset_ = 0;
};

}  // namespace drovo::image
