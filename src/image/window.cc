/*
 * Implements the read-only window: every read is clamped to the window and shifted by its start,
 * and every write fails.
 */
#include "image/window.h"

#include <unistd.h>

#include <algorithm>

#include "base/fs.h"

namespace drovo::image {

Result<size_t> ReadOnlyWindow::ReadAt(std::span<uint8_t> buf, uint64_t offset) const {
  // Reading at or past the end yields zero bytes rather than an error.
  if (offset >= size_) return size_t{0};
  // With size 100, offset 90 and a 32-byte buffer, want is 10 and the read starts at start_ + 90.
  size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size_ - offset));
  return fs::PreadFull(fd_.get(), buf.first(want), start_ + offset);
}

Result<size_t> ReadOnlyWindow::Read(std::span<uint8_t> buf) {
  auto n = ReadAt(buf, offset_);
  if (n.ok()) offset_ += *n;
  return n;
}

Result<int64_t> ReadOnlyWindow::Seek(int64_t offset, int origin) {
  int64_t base = origin == 0   ? 0
                 : origin == 1 ? static_cast<int64_t>(offset_)
                               : static_cast<int64_t>(size_);
  int64_t target;
  // An overflowing base + offset is rejected, while seeking to exactly size is allowed.
  if (origin < 0 || origin > 2 || __builtin_add_overflow(base, offset, &target) || target < 0 ||
      static_cast<uint64_t>(target) > size_) {
    return Error::New("invalid argument");
  }
  offset_ = static_cast<uint64_t>(target);
  return target;
}

Result<size_t> ReadOnlyWindow::Write(std::span<const uint8_t>) {
  return Error::New("read-only filesystem");
}
Result<size_t> ReadOnlyWindow::WriteAt(std::span<const uint8_t>, uint64_t) {
  return Error::New("read-only filesystem");
}

}  // namespace drovo::image
