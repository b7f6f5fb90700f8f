// Opening a file system: superblock checks and the tables kept for its lifetime.
#include <algorithm>
#include <bit>

#include "base/gofmt.h"
#include "detail/le.h"
#include "detail/metadata.h"

namespace drovo::squashfs {
namespace {

using detail::Le16;
using detail::Le32;
using detail::Le64;

// Opens a squashfs image held in a ByteSource and keeps the tables that later reads need. Read
// takes the 96-byte superblock at the start offset and validates it. It then builds the compressor
// and two block caches, loads the fragment entries, the xattr id table with its key/value area
// (unless the no-xattrs flag is set) and the uid/gid table, and finally reads the root inode. Each
// load goes through Metadata(), so the compressor and metadata cache must exist first. Xattrs
// later resolves one id against the concatenated key/value bytes loaded here.
constexpr uint32_t kMagic = 0x73717368;
// Matches ParseSuperblock's layout: the last field sits at offset 88 and is 8 bytes long.
constexpr size_t kSuperblockSize = 96;
// Block size bounds, both inclusive, checked in Read after CheckSuperblock has passed.
constexpr uint32_t kMinBlockSize = 4096;
constexpr uint32_t kMaxBlockSize = 2097152;
// When this superblock flag bit is set, Read skips LoadXattrs and has_xattrs_ stays false.
constexpr uint16_t kFlagNoXattrs = 0x0200;
// Each fragment entry holds an 8-byte start and a 4-byte stored size; LoadFragments reads only
// those 12 bytes of every 16.
constexpr size_t kFragmentEntrySize = 16;
// Each xattr id entry holds an 8-byte reference, a 4-byte attribute count and a 4-byte size.
constexpr size_t kXattrIdSize = 16;
// A table position with every bit set marks the xattr table as absent.
constexpr uint64_t kNoTable = ~uint64_t{0};
// Cache budgets: the metadata of a tree of some ten thousand files fits whole; the fragment
// budget holds dozens of fragment blocks, enough for readers working in several places at once.
constexpr size_t kMetadataCacheBudget = 4 << 20;
// Read sizes the fragment cache as the larger of this budget and kMinCachedFragments blocks of the
// image's block size.
constexpr size_t kFragmentCacheBudget = 8 << 20;
constexpr size_t kMinCachedFragments = 4;

// Decodes the superblock fields from their fixed little-endian offsets; the caller must supply
// kSuperblockSize bytes, and no field is checked here.
FileSystem::Superblock ParseSuperblock(const uint8_t* p) {
  FileSystem::Superblock sb;
  sb.magic = Le32(p);
  sb.inode_count = Le32(p + 4);
  sb.mtime = Le32(p + 8);
  sb.block_size = Le32(p + 12);
  sb.fragment_count = Le32(p + 16);
  sb.compression = Le16(p + 20);
  sb.block_log = Le16(p + 22);
  sb.flags = Le16(p + 24);
  sb.id_count = Le16(p + 26);
  sb.major = Le16(p + 28);
  sb.minor = Le16(p + 30);
  // Bits above 16 name the metadata block and the low 16 bits the offset in its content; Read
  // splits the root reference this way.
  sb.root_inode = Le64(p + 32);
  sb.bytes_used = Le64(p + 40);
  sb.id_table = Le64(p + 48);
  sb.xattr_table = Le64(p + 56);
  sb.inode_table = Le64(p + 64);
  sb.directory_table = Le64(p + 72);
  sb.fragment_table = Le64(p + 80);
  sb.export_table = Le64(p + 88);
  return sb;
}

// Returns an empty Error when magic, version 4.0 and block log all agree, else an error for the
// first mismatch found.
Error CheckSuperblock(const FileSystem::Superblock& sb) {
  if (sb.magic != kMagic) {
    return Errorf("superblock had magic of %d instead of expected %d", sb.magic, kMagic);
  }
  if (sb.major != 4 || sb.minor != 0) {
    return Errorf("superblock version mismatch, received %d.%d instead of expected %d.%d", sb.major,
                  sb.minor, 4, 0);
  }
  // The expected log is floor(log2(block_size)): 4096 has bit width 13, giving 12. A non-power
  // such as 6144 also gives 12 and passes here; Read rejects it later. A zero size maps to 0,
  // which avoids computing 0 - 1.
  uint16_t log = sb.block_size == 0 ? 0 : static_cast<uint16_t>(std::bit_width(sb.block_size) - 1);
  if (sb.block_log != log) {
    return Errorf("superblock block log mismatch, actual %d expected %d", sb.block_log, log);
  }
  return Error();
}

// Reads `count` 8-byte positions at absolute `position`. Returns the number read.
Result<std::vector<uint64_t>> ReadPositions(const ByteSource& source, uint64_t position,
                                            size_t count, size_t* got) {
  // Callers keep count small: fragment and xattr counts are checked against the source size first,
  // and the id count is 16-bit.
  std::vector<uint8_t> raw(count * 8);
  auto n = source.ReadAt(raw, position);
  if (!n.ok()) return n.error();
  *got = *n;
  std::vector<uint64_t> out(count);
  // Only whole 8-byte entries inside the bytes actually read are decoded; the rest stay zero, so
  // callers must compare *got with count * 8 before trusting the list.
  for (size_t i = 0; i < count && (i + 1) * 8 <= *n; ++i) out[i] = Le64(raw.data() + i * 8);
  return out;
}

}  // namespace

// Each sentinel is a function-local static, so every call returns the same object and callers can
// test errors with Is.
const Error& ErrNotExist() {
  static const Error e = Error::New("file does not exist");
  return e;
}
const Error& ErrInvalid() {
  static const Error e = Error::New("invalid argument");
  return e;
}
const Error& ErrClosed() {
  static const Error e = Error::New("file already closed");
  return e;
}
const Error& ErrEOF() {
  static const Error e = Error::New("EOF");
  return e;
}

FileSystem::FileSystem() = default;
FileSystem::~FileSystem() = default;

// Builds a reader over the source, the compressor and the shared metadata cache; it dereferences
// metadata_cache_, so it may be used only after Read has created that cache.
FileSystem::MetadataReader FileSystem::Metadata() const {
  return MetadataReader(*source_, compressor_.get(), *metadata_cache_);
}

// Any failure returns an error and drops the partly built object; on success the object is handed
// out as const.
Result<std::shared_ptr<const FileSystem>> FileSystem::Read(std::shared_ptr<const ByteSource> source,
                                                           int64_t size, int64_t start) {
  uint8_t raw[kSuperblockSize];
  auto n = source->ReadAt(raw, static_cast<uint64_t>(start));
  if (!n.ok()) return Errorf("unable to read bytes for superblock: %v", n.error());
  // A short superblock read is an error of its own, for example 50 of 96 bytes from a truncated
  // image.
  if (*n != kSuperblockSize) {
    return Errorf("Read %d bytes instead of expected %d for superblock", *n, kSuperblockSize);
  }
  std::shared_ptr<FileSystem> fs(new FileSystem());
  fs->source_ = std::move(source);
  // size_ only bounds the table sizes in the load steps; a negative size becomes 0, which admits
  // at most one index block per table.
  fs->size_ = size < 0 ? 0 : static_cast<uint64_t>(size);
  fs->sb_ = ParseSuperblock(raw);
  // CheckSuperblock runs before the range checks, so a block log that disagrees with the size is
  // reported first, as for 4096 with log 13.
  if (Error err = CheckSuperblock(fs->sb_)) return Errorf("error parsing superblock: %v", err);
  uint32_t bs = fs->sb_.block_size;
  if (bs < kMinBlockSize)
    return Errorf("blocksize %d too small, must be at least %d", bs, kMinBlockSize);
  if (bs > kMaxBlockSize)
    return Errorf("blocksize %d too large, must be no more than %d", bs, kMaxBlockSize);
  // Catches sizes like 6144 that pass the log check because their log rounds down.
  if (!std::has_single_bit(bs)) return Errorf("blocksize %d is not a power of 2", bs);

  auto compressor = NewCompressor(fs->sb_.compression);
  if (!compressor.ok()) return Error::Wrap("unable to create compressor", compressor.error());
  fs->compressor_ = std::move(*compressor);
  // Both caches must exist before the loads below, since each load reads metadata through
  // Metadata().
  fs->metadata_cache_ = std::make_unique<detail::BlockCache>(kMetadataCacheBudget);
  fs->fragment_cache_ = std::make_unique<detail::BlockCache>(
      std::max(kFragmentCacheBudget, kMinCachedFragments * size_t{bs}));

  // Order is fragments, xattrs, ids, then the root inode; the first failure ends Read with a
  // message naming the step.
  if (Error err = fs->LoadFragments()) return Errorf("error reading fragments: %v", err);
  if (!(fs->sb_.flags & kFlagNoXattrs)) {
    if (Error err = fs->LoadXattrs()) return Errorf("error reading xattr table: %v", err);
  }
  if (Error err = fs->LoadIds()) return Errorf("error reading uids/gids: %v", err);

  // The root reference is split into its metadata block (bits above 16, kept to 32 bits) and the
  // 16-bit offset within that block's content.
  auto root = fs->ReadInode(fs->Metadata(), static_cast<uint32_t>(fs->sb_.root_inode >> 16),
                            static_cast<uint16_t>(fs->sb_.root_inode & 0xffff));
  if (!root.ok()) return Error::Wrap("unable to read root inode", root.error());
  fs->root_ = std::move(*root);
  return std::shared_ptr<const FileSystem>(std::move(fs));
}

Error FileSystem::LoadFragments() {
  uint64_t count = sb_.fragment_count;
  if (count == 0) return Error();
  // Rounds up to whole metadata blocks of entries: if kMetadataSize is 8192, each block holds 512
  // entries, so 1000 fragments need 2 blocks.
  size_t blocks = (count * kFragmentEntrySize + kMetadataSize - 1) / kMetadataSize;
  // Every listed block needs at least three bytes of the source; anything more is corrupt.
  if (blocks > size_ / 8 + 1) {
    return Errorf("error reading fragment table index: %v",
                  Sprintf("%d fragments cannot fit in %d bytes", count, size_));
  }
  size_t got = 0;
  auto positions = ReadPositions(*source_, sb_.fragment_table, blocks, &got);
  if (!positions.ok()) return Errorf("error reading fragment table index: %v", positions.error());
  // A short index read leaves zero positions, so it is rejected here rather than reading from
  // position 0.
  if (got != blocks * 8) {
    return Errorf("read %d bytes instead of expected %d bytes of fragment table index", got,
                  blocks * 8);
  }
  MetadataReader meta = Metadata();
  fragments_.reserve(count);
  // Every whole 16-byte slot in each block's content becomes an entry; trailing bytes shorter than
  // an entry are skipped, and the loop does not stop at count.
  for (size_t i = 0; i < blocks; ++i) {
    auto block = meta.ReadBlock((*positions)[i]);
    if (!block.ok())
      return Errorf("error reading meta block %d at position %d: %v", i, (*positions)[i],
                    block.error());
    const std::vector<uint8_t>& c = (*block)->content;
    for (size_t at = 0; at + kFragmentEntrySize <= c.size(); at += kFragmentEntrySize) {
      uint32_t stored = Le32(c.data() + at + 8);
      // The low 24 bits of the stored word are the size, and the third field is true when bit 24
      // is clear: 0x01000400 gives size 1024 and false.
      fragments_.push_back({Le64(c.data() + at), stored & 0xffffff, (stored & (1u << 24)) == 0});
    }
  }
  return Error();
}

Error FileSystem::LoadXattrs() {
  // An absent table leaves has_xattrs_ false, so every later Xattrs call fails.
  if (sb_.xattr_table == kNoTable) return Error();
  uint8_t header[16];
  auto n = source_->ReadAt(header, sb_.xattr_table);
  if (!n.ok()) return Errorf("unable to read bytes for xattrs metadata ID header: %v", n.error());
  if (*n != sizeof header) {
    return Errorf("Read %d bytes instead of expected %d for xattrs metadata ID header (%16X)", *n,
                  sizeof header, sb_.xattr_table);
  }
  // The header gives the start of the key/value area and the id count; its last 4 bytes are not
  // read.
  uint64_t kv_start = Le64(header);
  uint64_t count = Le32(header + 8);
  // Zero ids also returns before has_xattrs_ is set.
  if (count == 0) return Error();
  size_t blocks = (count * kXattrIdSize + kMetadataSize - 1) / kMetadataSize;
  if (blocks > size_ / 8 + 1) {
    return Errorf("unable to read bytes for xattrs metadata ID table: %v",
                  Sprintf("%d ids cannot fit in %d bytes", count, size_));
  }
  size_t got = 0;
  // The index of id-block positions follows the 16-byte header directly.
  auto positions = ReadPositions(*source_, sb_.xattr_table + sizeof header, blocks, &got);
  if (!positions.ok())
    return Errorf("unable to read bytes for xattrs metadata ID table: %v", positions.error());
  if (got != blocks * 8) {
    return Errorf("Read %d bytes instead of expected %d for xattrs metadata ID table", got,
                  blocks * 8);
  }
  MetadataReader meta = Metadata();
  // Both loops stop once count ids are held, so any bytes after the last id in a block are
  // ignored.
  for (size_t i = 0; i < blocks && xattr_ids_.size() < count; ++i) {
    auto block = meta.ReadBlock((*positions)[i]);
    if (!block.ok()) {
      return Errorf("error reading xattr index meta block %d at position %d: %v", i * 8,
                    (*positions)[i], block.error());
    }
    const std::vector<uint8_t>& c = (*block)->content;
    for (size_t at = 0; at + kXattrIdSize <= c.size() && xattr_ids_.size() < count;
         at += kXattrIdSize) {
      xattr_ids_.push_back(
          {Le64(c.data() + at), Le32(c.data() + at + 8), Le32(c.data() + at + 12)});
    }
  }
  // The key/value area runs from its start up to the first id-entry block.
  uint64_t end = (*positions)[0];
  // Blocks are followed through each block's next position, starting at kv_start and stopping once
  // a position reaches the first id block.
  for (uint64_t at = kv_start; at < end;) {
    auto block = meta.ReadBlock(at);
    if (!block.ok())
      return Errorf("error reading xattr data meta block at position %d: %v", at, block.error());
    // Each pair maps a block's position relative to kv_start to where its content begins in
    // xattr_data_. For example, a first block of 8192 content bytes whose successor starts 3000
    // bytes later yields (0, 0) and then (3000, 8192). Xattrs searches these pairs with
    // lower_bound, which relies on positions rising in reading order.
    xattr_blocks_.emplace_back(at - kv_start, xattr_data_.size());
    xattr_data_.insert(xattr_data_.end(), (*block)->content.begin(), (*block)->content.end());
    at = (*block)->next;
  }
  has_xattrs_ = true;
  return Error();
}

Error FileSystem::LoadIds() {
  uint64_t count = sb_.id_count;
  if (count == 0) return Error();
  // Each id is 4 bytes; no size check precedes the index read because id_count is 16-bit.
  size_t blocks = (count * 4 + kMetadataSize - 1) / kMetadataSize;
  size_t got = 0;
  auto positions = ReadPositions(*source_, sb_.id_table, blocks, &got);
  if (!positions.ok())
    return Errorf("unable to read index bytes for uidgid ID table: %v", positions.error());
  if (got != blocks * 8)
    return Errorf("Read %d bytes instead of expected %d for uidgid ID table", got, blocks * 8);
  MetadataReader meta = Metadata();
  for (size_t i = 0; i < blocks && ids_.size() < count; ++i) {
    auto block = meta.ReadBlock((*positions)[i]);
    if (!block.ok()) {
      return Errorf("error reading uidgid index meta block %d at position %d: %v", i,
                    (*positions)[i], block.error());
    }
    const std::vector<uint8_t>& c = (*block)->content;
    for (size_t at = 0; at + 4 <= c.size() && ids_.size() < count; at += 4)
      ids_.push_back(Le32(c.data() + at));
  }
  return Error();
}

Result<std::map<std::string, std::string>> FileSystem::Xattrs(uint32_t index) const {
  // has_xattrs_ is false when the no-xattrs flag is set, when the table is absent, or when it
  // lists zero ids.
  if (!has_xattrs_)
    return Errorf("attribute index %d given, but the file system has no attribute table", index);
  if (index >= xattr_ids_.size())
    return Errorf("position %d is greater than list size %d", index, xattr_ids_.size());
  const XattrId& id = xattr_ids_[index];
  // Maps a reference (block position, offset) to a point in the concatenated content.
  auto locate = [&](uint64_t ref) -> Result<size_t> {
    uint64_t block = (ref >> 16) & 0xffffffff;
    uint64_t offset = ref & 0xffff;
    auto it = std::lower_bound(xattr_blocks_.begin(), xattr_blocks_.end(),
                               std::make_pair(block, uint64_t{0}));
    if (it == xattr_blocks_.end() || it->first != block) {
      return Errorf("xattr reference to block %d does not match any block", block);
    }
    uint64_t at = it->second + offset;
    if (at > xattr_data_.size())
      return Errorf("xattr reference offset %d lies past the attribute data", offset);
    return static_cast<size_t>(at);
  };
  auto first = locate(id.ref);
  if (!first.ok()) return first.error();
  // base and avail bound every later read of this id's entries; pos never passes avail because
  // each step is checked before advancing.
  const uint8_t* base = xattr_data_.data() + *first;
  size_t avail = xattr_data_.size() - *first;
  std::map<std::string, std::string> out;
  size_t pos = 0;
  // Each entry is a 2-byte type, a 2-byte name size, the name, a 4-byte value size and the value.
  // A repeated name keeps its last value.
  for (uint32_t i = 0; i < id.count; ++i) {
    size_t left = avail - pos;
    if (left < 4)
      return Errorf("insufficient bytes %d to read the xattr at position %d", left, pos);
    uint16_t type = Le16(base + pos);
    size_t name_size = Le16(base + pos + 2);
    if (4 + name_size > left) {
      return Errorf("xattr header has size %d, but only %d bytes available to read at position %d",
                    4 + name_size, left, pos);
    }
    if (name_size == 0) return Errorf("no name given for xattr at position %d", pos);
    std::string prefix;
    // The low byte of the type selects the namespace prefix; bit 0x100 marks an out-of-line value.
    switch (type & 0xff) {
      case 0:
        prefix = "user.";
        break;
      case 1:
        prefix = "trusted.";
        break;
      case 2:
        prefix = "security.";
        break;
      default:
        return Errorf("unknown xattr namespace %d at position %d", type & 0xff, pos);
    }
    std::string name =
        prefix + std::string(reinterpret_cast<const char*>(base + pos + 4), name_size);
    pos += 4 + name_size;
    left = avail - pos;
    if (left < 4)
      return Errorf("insufficient bytes %d to read the xattr value at position %d", left, pos);
    size_t value_size = Le32(base + pos);
    if (4 + value_size > left) {
      return Errorf("xattr value has size %d, but only %d bytes available to read at position %d",
                    value_size, left - 4, pos);
    }
    std::string value(reinterpret_cast<const char*>(base + pos + 4), value_size);
    pos += 4 + value_size;
    if (type & 0x100) {
      // Stored out of line: the value is a reference to the real value elsewhere in the area.
      if (value_size != 8)
        return Errorf("out-of-line xattr value at position %d has size %d", pos, value_size);
      // The 8-byte inline value is itself a reference, resolved with locate; the target starts
      // with a 4-byte size followed by that many bytes.
      auto at = locate(Le64(reinterpret_cast<const uint8_t*>(value.data())));
      if (!at.ok()) return at.error();
      size_t rest = xattr_data_.size() - *at;
      // The size is widened to 64 bits so that 4 plus a size near the 32-bit limit cannot wrap.
      if (rest < 4 || 4 + uint64_t{Le32(xattr_data_.data() + *at)} > rest) {
        return Errorf("out-of-line xattr value for %s runs past the attribute data", name);
      }
      value.assign(reinterpret_cast<const char*>(xattr_data_.data() + *at + 4),
                   Le32(xattr_data_.data() + *at));
    }
    out[std::move(name)] = std::move(value);
  }
  return out;
}

}  // namespace drovo::squashfs
