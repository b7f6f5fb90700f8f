/*
 * Parses a SIF file's global header and descriptor table from an open descriptor with positioned
 * reads, then picks the single primary system partition from the parsed result. ReadSif checks the
 * magic and version, bounds the table by both its recorded size and the file's size, and decodes
 * each fixed-size descriptor; FindPrimary works only on what ReadSif returned.
 */
#include "detail/sif.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.h"

namespace drovo::image::detail {
namespace {

int32_t Le32(const uint8_t* p) {
  // Little-endian, with p[0] as the lowest byte, so bytes 04 40 00 00 give 0x4004.
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}
int64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  // Builds from the last byte down, so p[7] ends up most significant.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

// Reads exactly `size` bytes at `offset`; Go's io.ReadFull wording for short reads.
Error ReadFull(int fd, uint8_t* buf, size_t size, int64_t offset) {
  // The check comes before the cast to unsigned, which would turn a negative offset into a huge
  // one.
  if (offset < 0) return Error::New("invalid argument");
  auto n = fs::PreadFull(fd, std::span<uint8_t>(buf, size), static_cast<uint64_t>(offset));
  if (!n.ok()) return n.error();
  // A read that returns no bytes reports "EOF", and a partial one reports "unexpected EOF".
  if (*n < size) return Error::New(*n == 0 ? "EOF" : "unexpected EOF");
  return Error();
}

// Stops at the first NUL or after max bytes, so a full field with no terminator is kept whole;
// "02\0" gives "02".
std::string CString(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

Result<SifFile> ReadSif(int fd) {
  uint8_t h[kHeaderSize];
  if (Error err = ReadFull(fd, h, sizeof h, 0))
    return Error::New("reading global header: " + err.message());
  // The 10-byte compare includes the NUL, so the magic must end exactly there.
  if (std::memcmp(h + 32, "SIF_MAGIC\0", 10) != 0) return Error::New("invalid SIF magic");
  if (std::memcmp(h + 42, "01\0", 3) != 0) return Error::New("incompatible SIF version");
  SifFile sif;
  sif.header.arch = CString(h + 45, 3);
  sif.header.free_descriptors = Le64(h + 80);
  sif.header.total_descriptors = Le64(h + 88);
  sif.header.table_offset = Le64(h + 96);
  sif.header.table_size = Le64(h + 104);

  // The table must fit both its recorded size and the file; this bounds the allocation.
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return Error::New("reading descriptors: " + Error::FromErrno(errno).message());
  const SifHeader& hd = sif.header;
  int64_t total = hd.total_descriptors;
  // total is checked against the file size before it is multiplied, so the product cannot
  // overflow. A negative table_size fails for every non-negative total.
  if (total < 0 || hd.table_offset < 0 ||
      total > st.st_size / static_cast<int64_t>(kDescriptorSize) ||
      total * static_cast<int64_t>(kDescriptorSize) > hd.table_size) {
    return Error::New("reading descriptors: unexpected EOF");
  }
  // With zero descriptors the table is empty and the zero-length read succeeds.
  std::vector<uint8_t> table(static_cast<size_t>(total) * kDescriptorSize);
  if (Error err = ReadFull(fd, table.data(), table.size(), hd.table_offset)) {
    return Error::New("reading descriptors: " + err.message());
  }
  sif.descriptors.reserve(static_cast<size_t>(total));
  for (int64_t i = 0; i < total; ++i) {
    const uint8_t* d = table.data() + i * kDescriptorSize;
    Descriptor desc;
    desc.datatype = Le32(d);
    desc.used = d[4] == 1;
    desc.id = static_cast<uint32_t>(Le32(d + 5));
    desc.offset = static_cast<uint64_t>(Le64(d + 17));
    desc.size = static_cast<uint64_t>(Le64(d + 25));
    desc.name = CString(d + 73, 128);
    desc.fstype = Le32(d + kExtraOffset);
    desc.parttype = Le32(d + kExtraOffset + 4);
    desc.arch = CString(d + kExtraOffset + 8, 3);
    sif.descriptors.push_back(std::move(desc));
  }
  return sif;
}

Result<Descriptor> FindPrimary(const SifFile& sif) {
  // The header's counts are checked first, before any descriptor is looked at.
  if (sif.header.free_descriptors == sif.header.total_descriptors)
    return Error::New("no objects in image");
  const Descriptor* found = nullptr;
  for (const Descriptor& d : sif.descriptors) {
    // Only used partition descriptors with part type 2 count, and a second match is an error
    // rather than being ignored.
    if (!d.used || d.datatype != 0x4004 || d.parttype != 2) continue;
    if (found) return Error::New("multiple objects found");
    found = &d;
  }
  if (!found) return Error::New("object not found");
  return *found;
}

}  // namespace drovo::image::detail
