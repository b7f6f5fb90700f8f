// Inode parsing.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/gofmt.h"
#include "detail/le.h"
#include "detail/metadata.h"

namespace drovo::squashfs {
namespace {

using detail::Le16;
using detail::Le32;
using detail::Le64;

constexpr size_t kInodeHeaderSize = 16;
constexpr size_t kInodeGather = 64;

// Outcome of parsing a body: done, more bytes needed (complete is false, `more` says how many),
// or an error.
struct BodyParse {
  Error err;
  size_t more = 0;
};

Error TooShort(size_t have, size_t min) {
  return Errorf("received %d bytes, fewer than minimum %d", have, min);
}

size_t FixedBodySize(uint16_t type) {
  switch (type) {
    case kBasicDirectory:
      return 16;
    case kBasicFile:
      return 16;
    case kBasicSymlink:
      return 8;
    case kBasicBlockDevice:
    case kBasicCharDevice:
      return 8;
    case kBasicFifo:
    case kBasicSocket:
      return 4;
    case kExtendedDirectory:
      return 24;
    case kExtendedFile:
      return 40;
    case kExtendedSymlink:
      return 8;
    case kExtendedBlockDevice:
    case kExtendedCharDevice:
      return 12;
    case kExtendedFifo:
    case kExtendedSocket:
      return 8;
    default:
      return 0;
  }
}

uint64_t BlockCount(uint64_t size, uint32_t fragment, uint32_t block_size) {
  uint64_t n = size / block_size;
  if (fragment == kNoFragment && size % block_size != 0) ++n;
  return n;
}

BodyParse ParseBlockList(const uint8_t* p, size_t have, size_t fixed, uint64_t count,
                         Inode& inode) {
  uint64_t need = fixed + count * 4;
  if (count > (std::numeric_limits<uint64_t>::max() - fixed) / 4) {
    return {Errorf("file of %d blocks has an impossible block list", count)};
  }
  if (have < need)
    return {Error(), static_cast<size_t>(std::min<uint64_t>(need - have, SIZE_MAX / 2))};
  inode.blocks.resize(count);
  for (uint64_t i = 0; i < count; ++i) inode.blocks[i] = Le32(p + fixed + i * 4);
  return {};
}

BodyParse ParseBody(const uint8_t* p, size_t have, uint32_t block_size, Inode& inode) {
  if (inode.type < kBasicDirectory || inode.type > kExtendedSocket) {
    return {Errorf("unknown inode type: %v", inode.type)};
  }
  size_t fixed = FixedBodySize(inode.type);
  if (have < fixed) return {TooShort(have, fixed)};
  switch (inode.type) {
    case kBasicDirectory:
      inode.dir_start_block = Le32(p);
      inode.link_count = Le32(p + 4);
      inode.listing_size = Le16(p + 8);
      inode.dir_offset = Le16(p + 10);
      return {};
    case kExtendedDirectory:
      inode.link_count = Le32(p);
      inode.listing_size = Le32(p + 4);
      inode.dir_start_block = Le32(p + 8);
      inode.dir_offset = Le16(p + 18);
      inode.xattr_index = Le32(p + 20);
      return {};
    case kBasicFile:
      inode.file_start = Le32(p);
      inode.fragment_index = Le32(p + 4);
      inode.fragment_offset = Le32(p + 8);
      inode.file_size = Le32(p + 12);
      return ParseBlockList(p, have, fixed,
                            BlockCount(inode.file_size, inode.fragment_index, block_size), inode);
    case kExtendedFile:
      inode.file_start = Le64(p);
      inode.file_size = Le64(p + 8);
      inode.sparse = Le64(p + 16);
      inode.link_count = Le32(p + 24);
      inode.fragment_index = Le32(p + 28);
      inode.fragment_offset = Le32(p + 32);
      inode.xattr_index = Le32(p + 36);
      return ParseBlockList(p, have, fixed,
                            BlockCount(inode.file_size, inode.fragment_index, block_size), inode);
    case kBasicSymlink:
    case kExtendedSymlink: {
      inode.link_count = Le32(p);
      uint64_t length = Le32(p + 4);
      uint64_t need = 8 + length + (inode.type == kExtendedSymlink ? 4 : 0);
      if (have < need) return {Error(), static_cast<size_t>(need - have)};
      inode.target.assign(reinterpret_cast<const char*>(p + 8), length);
      if (inode.type == kExtendedSymlink) inode.xattr_index = Le32(p + 8 + length);
      return {};
    }
    case kBasicBlockDevice:
    case kBasicCharDevice:
    case kExtendedBlockDevice:
    case kExtendedCharDevice:
      inode.link_count = Le32(p);
      inode.device = Le32(p + 4);
      if (inode.type >= kExtendedBlockDevice) inode.xattr_index = Le32(p + 8);
      return {};
    default:  // FIFOs and sockets
      inode.link_count = Le32(p);
      if (inode.type >= kExtendedFifo) inode.xattr_index = Le32(p + 4);
      return {};
  }
}

}  // namespace

Result<Inode> FileSystem::ReadInode(MetadataReader& meta, uint32_t block, uint16_t offset) const {
  size_t want = kInodeGather;
  // At most two rounds: the second gathers exactly what the first said was missing.
  for (int round = 0; round < 2; ++round) {
    auto bytes = meta.Gather(sb_.inode_table, block, offset, want);
    if (!bytes.ok()) return Errorf("error reading block at position %d: %v", block, bytes.error());
    const std::vector<uint8_t>& b = *bytes;
    if (b.size() < kInodeHeaderSize) {
      return Errorf(
          "error parsing inode header: %v",
          Errorf("received only %d bytes instead of minimum %d", b.size(), kInodeHeaderSize));
    }
    Inode inode;
    inode.type = Le16(b.data());
    inode.mode = Le16(b.data() + 2);
    inode.uid_index = Le16(b.data() + 4);
    inode.gid_index = Le16(b.data() + 6);
    inode.mtime = Le32(b.data() + 8);
    inode.number = Le32(b.data() + 12);
    size_t body = b.size() - kInodeHeaderSize;
    BodyParse parsed = ParseBody(b.data() + kInodeHeaderSize, body, sb_.block_size, inode);
    if (parsed.err) return Errorf("error parsing inode body: %v", parsed.err);
    if (parsed.more == 0) return inode;
    if (round == 1) break;
    want = b.size() + parsed.more;
  }
  return Errorf("error parsing inode body: %v",
                Error::New("inode body is longer than its metadata"));
}

}  // namespace drovo::squashfs
