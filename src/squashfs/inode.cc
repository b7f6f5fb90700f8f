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

// Parses one inode from the inode table through a MetadataCursor: a 16-byte common header, then a
// fixed body whose length depends on the type, then, for symbolic links only, the target and, in
// the extended form, an xattr index. Regular files keep just the place where their block list
// begins, so the list itself is read later as the file is read.
constexpr size_t kInodeHeaderSize = 16;

// Longer targets than the kernel accepts are corrupt; this bounds the allocation.
constexpr uint32_t kMaxSymlinkSize = 65535;

// Byte length of each type's fixed body, matching the offsets ParseFixed reads; the largest, 40
// for an extended file, sizes ReadInode's body buffer. 0 is returned only for types outside 1..14,
// which ReadInode rejects before calling this.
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

// Counts the whole blocks, plus one for a partial tail unless that tail lives in a fragment.
// Example: size 300000 with block size 131072 gives 2 whole blocks; the 37856-byte tail adds a
// third only when fragment is kNoFragment.
uint64_t BlockCount(uint64_t size, uint32_t fragment, uint32_t block_size) {
  uint64_t n = size / block_size;
  if (fragment == kNoFragment && size % block_size != 0) ++n;
  return n;
}

// Parses the fixed part of a body; the variable part (a symbolic link's target) is read after.
void ParseFixed(const uint8_t* p, uint32_t block_size, Inode& inode) {
  // Symlink bodies hold their target length at offset 4, which ReadInode reads itself. Extended
  // device, FIFO and socket types are numbered above their basic forms, so the >= tests below pick
  // out the forms that carry an xattr index.
  switch (inode.type) {
    case kBasicDirectory:
      inode.dir_start_block = Le32(p);
      inode.link_count = Le32(p + 4);
      inode.listing_size = Le16(p + 8);
      inode.dir_offset = Le16(p + 10);
      return;
    case kExtendedDirectory:
      inode.link_count = Le32(p);
      inode.listing_size = Le32(p + 4);
      inode.dir_start_block = Le32(p + 8);
      inode.dir_offset = Le16(p + 18);
      inode.xattr_index = Le32(p + 20);
      return;
    case kBasicFile:
      inode.file_start = Le32(p);
      inode.fragment_index = Le32(p + 4);
      inode.fragment_offset = Le32(p + 8);
      inode.file_size = Le32(p + 12);
      inode.block_count = BlockCount(inode.file_size, inode.fragment_index, block_size);
      return;
    case kExtendedFile:
      inode.file_start = Le64(p);
      inode.file_size = Le64(p + 8);
      inode.sparse = Le64(p + 16);
      inode.link_count = Le32(p + 24);
      inode.fragment_index = Le32(p + 28);
      inode.fragment_offset = Le32(p + 32);
      inode.xattr_index = Le32(p + 36);
      inode.block_count = BlockCount(inode.file_size, inode.fragment_index, block_size);
      return;
    case kBasicSymlink:
    case kExtendedSymlink:
      inode.link_count = Le32(p);
      return;
    case kBasicBlockDevice:
    case kBasicCharDevice:
    case kExtendedBlockDevice:
    case kExtendedCharDevice:
      inode.link_count = Le32(p);
      inode.device = Le32(p + 4);
      if (inode.type >= kExtendedBlockDevice) inode.xattr_index = Le32(p + 8);
      return;
    default:  // FIFOs and sockets
      inode.link_count = Le32(p);
      if (inode.type >= kExtendedFifo) inode.xattr_index = Le32(p + 4);
      return;
  }
}

}  // namespace

Result<Inode> FileSystem::ReadInode(const MetadataReader& meta, uint32_t block,
                                    uint16_t offset) const {
  // Only the bytes the inode occupies are read: the last inode of a small image may end right
  // at the end of the inode table, with no further block to run on into.
  MetadataCursor cursor(meta, sb_.inode_table + block, offset);
  uint8_t header[kInodeHeaderSize];
  if (Error err = cursor.Read(header))
    return Errorf("error reading block at position %d: %v", block, err);
  Inode inode;
  inode.type = Le16(header);
  inode.mode = Le16(header + 2);
  inode.uid_index = Le16(header + 4);
  inode.gid_index = Le16(header + 6);
  inode.mtime = Le32(header + 8);
  inode.number = Le32(header + 12);
  // Packs the inode's position for later lookups, e.g. block 0x2000 and offset 0x30 give
  // 0x20000030.
  inode.reference = uint64_t{block} << 16 | offset;
  // Must come before FixedBodySize, whose 0 for an unknown type would read no body and let
  // ParseFixed treat it as a FIFO.
  if (inode.type < kBasicDirectory || inode.type > kExtendedSocket) {
    return Errorf("error parsing inode body: %v", Errorf("unknown inode type: %v", inode.type));
  }
  uint8_t body[40];
  size_t fixed = FixedBodySize(inode.type);
  if (Error err = cursor.Read(std::span<uint8_t>(body, fixed))) {
    return Errorf("error parsing inode body: %v", err);
  }
  ParseFixed(body, sb_.block_size, inode);
  if (inode.IsSymlink()) {
    // Both symlink forms carry the target length at this offset of their 8-byte fixed body.
    uint32_t length = Le32(body + 4);
    if (length > kMaxSymlinkSize) {
      return Errorf(
          "error parsing inode body: %v",
          Errorf("symbolic link target of %d bytes is longer than %d", length, kMaxSymlinkSize));
    }
    // Safe to allocate only after the bound check above, so a corrupt length cannot claim an
    // arbitrary amount of memory.
    inode.target.resize(length);
    if (Error err = cursor.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(inode.target.data()),
                                                   inode.target.size()))) {
      return Errorf("error parsing inode body: %v", err);
    }
    if (inode.type == kExtendedSymlink) {
      uint8_t xattr[4];
      if (Error err = cursor.Read(xattr)) return Errorf("error parsing inode body: %v", err);
      inode.xattr_index = Le32(xattr);
    }
  } else if (inode.IsRegular()) {
    // The cursor now stands just past the fixed body, where the block list begins; its block and
    // offset are recorded so File can read on from there.
    inode.block_list = cursor.block();
    inode.block_list_offset = cursor.offset();
  }
  return inode;
}

}  // namespace drovo::squashfs
