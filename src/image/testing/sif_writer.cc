/*
 * Lays out a SIF file in memory and then writes it: a 128-byte header, then a descriptor table
 * with one 585-byte slot per object plus the free slots, then each object's bytes at a
 * 4096-aligned offset. Descriptors may record offsets, sizes and free counts that differ from the
 * real layout, but the bytes always go where the layout puts them. ReadFileBytes loads each input
 * file whole.
 */
#include "image/testing/sif_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace drovo::image::testing {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kDescriptorSize = 585;
constexpr size_t kAlign = 4096;

// Little-endian, lowest byte first, so v = 0x4004 with 4 bytes writes 04 40 00 00.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies at most max bytes and writes no terminator; the zero-filled buffer supplies the NUL
// unless s fills the whole field.
void PutString(std::vector<uint8_t>& b, size_t at, const std::string& s, size_t max) {
  std::memcpy(b.data() + at, s.data(), std::min(s.size(), max));
}
// Rounds up to a multiple of 4096: 1 gives 4096, 4096 stays 4096, and 0 stays 0.
size_t AlignUp(size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

}  // namespace

std::vector<uint8_t> BuildSif(const SifLayout& layout) {
  const size_t total = layout.objects.size() + static_cast<size_t>(layout.free_descriptors);
  const size_t table_offset = kHeaderSize;
  const size_t table_size = total * kDescriptorSize;
  // For one object and 8 free slots: 128 + 9 * 585 = 5393, which aligns to 8192.
  const size_t data_offset = AlignUp(table_offset + table_size);
  std::vector<size_t> offsets;
  size_t end = data_offset;
  for (const SifObject& o : layout.objects) {
    offsets.push_back(end);
    end = AlignUp(end + o.data.size());
  }
  // The file ends right after the last object's bytes; only the gaps between objects are padded.
  if (!layout.objects.empty()) end = offsets.back() + layout.objects.back().data.size();
  // With no objects the file still reaches data_offset.
  std::vector<uint8_t> b(std::max(end, data_offset));
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  PutString(b, 0, "#!/usr/bin/env run-singularity\n", 32);
  PutString(b, 32, layout.magic, 10);
  PutString(b, 42, layout.version, 3);
  PutString(b, 45, layout.arch, 3);
  for (int i = 0; i < 16; ++i) b[48 + i] = static_cast<uint8_t>(0x10 + i);
  Put(b, 64, static_cast<uint64_t>(now), 8);
  Put(b, 72, static_cast<uint64_t>(now), 8);
  // A free count equal to the total makes FindPrimary report "no objects in image".
  Put(b, 80, static_cast<uint64_t>(layout.free_override.value_or(layout.free_descriptors)), 8);
  Put(b, 88, total, 8);
  Put(b, 96, table_offset, 8);
  Put(b, 104, table_size, 8);
  Put(b, 112, data_offset, 8);
  Put(b, 120, b.size() - data_offset, 8);
  for (size_t i = 0; i < layout.objects.size(); ++i) {
    const SifObject& o = layout.objects[i];
    size_t d = table_offset + i * kDescriptorSize;
    Put(b, d, static_cast<uint32_t>(o.datatype), 4);
    b[d + 4] = o.used ? 1 : 0;
    // An id of 0 becomes the object's position, counted from 1.
    Put(b, d + 5, o.id ? o.id : static_cast<uint32_t>(i + 1), 4);
    Put(b, d + 9, 0x1000001, 4);  // group
    Put(b, d + 17, o.offset.value_or(offsets[i]), 8);
    Put(b, d + 25, o.size.value_or(o.data.size()), 8);
    Put(b, d + 33, AlignUp(o.data.size()), 8);
    Put(b, d + 41, static_cast<uint64_t>(now), 8);
    Put(b, d + 49, static_cast<uint64_t>(now), 8);
    PutString(b, d + 73, o.name, 128);
    // JSON objects leave the partition fields zero.
    if (o.datatype == 0x4004) {
      Put(b, d + 201, static_cast<uint32_t>(o.fstype), 4);
      Put(b, d + 205, static_cast<uint32_t>(o.parttype), 4);
      PutString(b, d + 209, o.arch, 3);
    }
    // Uses the real offset even when the descriptor's offset was overridden.
    std::memcpy(b.data() + offsets[i], o.data.data(), o.data.size());
  }
  return b;
}

Error WriteSif(const std::string& path, const SifLayout& layout) {
  std::vector<uint8_t> bytes = BuildSif(layout);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::PathError("open", path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Retries interrupted writes and loops over short ones until every byte is written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      int e = errno;
      ::close(fd);
      return Error::PathError("write", path, e);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Error::PathError("close", path, errno);
  return Error();
}

Result<std::vector<uint8_t>> ReadFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::PathError("open", path, errno);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Error::PathError("read", path, e);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace drovo::image::testing
