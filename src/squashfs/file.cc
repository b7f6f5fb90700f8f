// Reading regular files: data blocks, sparse blocks and the fragment tail.
#include <algorithm>
#include <cstring>

#include "base/gofmt.h"
#include "detail/block_cache.h"
#include "detail/le.h"
#include "detail/metadata.h"
#include "squashfs/filesystem.h"

namespace drovo::squashfs {
namespace {

// A block-list entry holds the stored size in its low 24 bits, and bit 24 marks a block stored
// uncompressed; a stored size of 0 marks a sparse block.
constexpr uint32_t kUncompressedBit = 1u << 24;
constexpr uint32_t kSizeMask = 0xffffff;
// Block-list entries read per step; a checkpoint is kept every this many blocks.
constexpr uint64_t kListStep = 2048;

}  // namespace

// Copies up to buf.size() bytes from offset_, one block at a time, advancing offset_ as it goes.
// On error, the bytes copied so far are returned with it, and EOF comes together with the last
// data.
ReadResult File::Read(std::span<uint8_t> buf) {
  if (!fs_) return {0, ErrClosed()};
  if (offset_ >= size_) return {0, ErrEOF()};
  const uint64_t bs = fs_->BlockSize();
  const uint64_t want = std::min<uint64_t>(buf.size(), size_ - offset_);
  const uint64_t blocks = entry_.inode().block_count;
  uint64_t copied = 0;
  while (copied < want) {
    // With 131072-byte blocks and a 300000-byte file, offset 262200 is block 2 at 56. That block
    // holds only 37856 bytes, so at most 37800 bytes come from it in this step.
    uint64_t k = offset_ / bs;
    uint64_t within = offset_ % bs;
    uint64_t content = std::min<uint64_t>(bs, size_ - k * bs);
    uint64_t n = std::min<uint64_t>(want - copied, content - within);
    std::span<uint8_t> out = buf.subspan(copied, n);
    if (k < blocks) {
      if (Error err = ReadBlock(k, within, out)) {
        return {copied, Errorf("error reading data block %d from squashfs: %v", k, err)};
      }
    } else if (Error err = ReadFragment(within, out)) {
      return {copied, Errorf("error reading fragment block %d from squashfs: %v",
                             entry_.inode().fragment_index, err)};
    }
    copied += n;
    offset_ += n;
  }
  return {copied, offset_ >= size_ ? ErrEOF() : Error()};
}

// Finds the entry for block index and the absolute position of its stored bytes. spot_ remembers
// where the last call ended, so forward requests continue from there, and a backward request
// restarts from the last checkpoint at or below index.
Error File::Locate(uint64_t index, uint32_t* entry, uint64_t* position) {
  if (index < spot_.index) {
    auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), index,
                               [](uint64_t i, const BlockSpot& s) { return i < s.index; });
    spot_ = *(it - 1);  // the first checkpoint is block 0
  }
  FileSystem::MetadataReader meta = fs_->Metadata();
  FileSystem::MetadataCursor cursor(meta, spot_.list_block, spot_.list_offset);
  // Scratch space for one step of up to 2048 four-byte entries, 8 KiB on the stack.
  uint8_t raw[kListStep * 4];
  while (spot_.index < index) {
    // Steps end on checkpoint boundaries so that the cursor's place is that of a block.
    uint64_t n = std::min(index - spot_.index, kListStep - spot_.index % kListStep);
    if (Error err = cursor.Read(std::span<uint8_t>(raw, n * 4))) return err;
    // Stored blocks lie back to back from file_start, so each entry's size advances the position.
    // Going from index 100 to 5000 takes steps of 1948, 2048 and 904 entries, leaving checkpoints
    // at 2048 and 4096.
    for (uint64_t i = 0; i < n; ++i) spot_.position += detail::Le32(raw + i * 4) & kSizeMask;
    spot_.index += n;
    spot_.list_block = cursor.block();
    spot_.list_offset = cursor.offset();
    if (spot_.index % kListStep == 0 && spot_.index > checkpoints_.back().index)
      checkpoints_.push_back(spot_);
  }
  // The wanted entry is read without moving spot_, so a later call for the same or a higher block
  // starts from index.
  if (Error err = cursor.Read(std::span<uint8_t>(raw, 4))) return err;
  *entry = detail::Le32(raw);
  *position = spot_.position;
  return Error();
}

// A sparse block reads as zeros, an uncompressed block is read directly, and a compressed block is
// read whole into stored_ and then decoded.
Error File::ReadBlock(uint64_t index, uint64_t within, std::span<uint8_t> out) {
  const uint64_t bs = fs_->BlockSize();
  // The last data block may be short, and content is its real length.
  const uint64_t content = std::min<uint64_t>(bs, size_ - index * bs);
  uint32_t entry = 0;
  uint64_t position = 0;
  if (Error err = Locate(index, &entry, &position))
    return Errorf("error reading block list: %v", err);
  const uint64_t stored = entry & kSizeMask;
  if (stored == 0) {  // sparse: a block of zeros, nothing stored
    std::memset(out.data(), 0, out.size());
    return Error();
  }
  if (entry & kUncompressedBit) {
    // Stored as is: read just the wanted range, straight into the caller's buffer.
    if (within + out.size() > stored) {
      return Errorf("read %d bytes instead of expected %d", stored, within + out.size());
    }
    auto n = fs_->source_->ReadAt(out, position + within);
    if (!n.ok()) return Errorf("error reading block %d: %v", position, n.error());
    if (*n != out.size()) return Errorf("read %d bytes instead of expected %d", *n, out.size());
    return Error();
  }
  const Compressor* c = fs_->compressor();
  if (!c) return Errorf("data block at %d compressed, but no compressor provided", position);
  // stored_ and content_ live on the File and are reused from call to call.
  stored_.resize(stored);
  auto n = fs_->source_->ReadAt(stored_, position);
  if (!n.ok()) return Errorf("error reading block %d: %v", position, n.error());
  if (*n != stored) return Errorf("read %d bytes instead of expected %d", *n, stored);
  if (within == 0 && out.size() == content) {
    // The whole block is wanted: decode straight into the caller's buffer.
    auto got = c->Decompress(stored_, out);
    if (!got.ok()) return Errorf("decompress error: %v", got.error());
    if (*got != content)
      return Errorf("block decoded to %d bytes instead of expected %d", *got, content);
    return Error();
  }
  // Only part of the block is wanted: decode no further than its end.
  uint64_t need = within + out.size();
  // With within 56 and 100 wanted bytes, only 156 bytes are decoded in prefix mode, where a full
  // decode into a short buffer would fail.
  content_.resize(bs);
  auto got = c->Decompress(stored_, std::span<uint8_t>(content_.data(), need), true);
  if (!got.ok()) return Errorf("decompress error: %v", got.error());
  if (*got != need)
    return Errorf("block decoded to %d bytes instead of expected %d", *got, content);
  std::memcpy(out.data(), content_.data() + within, out.size());
  return Error();
}

// Copies from the file's tail, which is stored at fragment_offset inside the shared fragment block
// fragment_index.
Error File::ReadFragment(uint64_t within, std::span<uint8_t> out) {
  const Inode& in = entry_.inode();
  const uint64_t bs = fs_->BlockSize();
  const uint32_t index = in.fragment_index;
  if (index >= fs_->fragments_.size())
    return Errorf("cannot find fragment block with index %d", index);
  const FileSystem::Fragment& frag = fs_->fragments_[index];
  // The tail is what lies past the last full block: 37856 bytes for a 300000-byte file with
  // 131072-byte blocks.
  const uint64_t tail = size_ % bs;
  const uint64_t start = uint64_t{in.fragment_offset} + within;
  const uint64_t need = start + out.size();
  // The whole tail must fit in one block and, when stored uncompressed, inside the fragment's
  // stored size.
  if (uint64_t{in.fragment_offset} + tail > bs ||
      (!frag.compressed && uint64_t{in.fragment_offset} + tail > frag.size)) {
    return Errorf("fragment offset %d and length %d run past fragment block %d", in.fragment_offset,
                  tail, index);
  }
  if (!frag.compressed) {
    auto n = fs_->source_->ReadAt(out, frag.start + start);
    if (!n.ok()) return Errorf("unable to read fragment block %d: %v", index, n.error());
    if (*n != out.size())
      return Errorf("Read %d instead of expected %d bytes for fragment block %d", *n, out.size(),
                    index);
    return Error();
  }
  const Compressor* c = fs_->compressor();
  if (!c) return Error::New("fragment compressed but do not have valid compressor");
  // Many small files share one fragment block: it is decoded once into the shared cache.
  auto block = fs_->fragment_cache_->Get(frag.start, [&]() -> Result<detail::DecodedBlock> {
    std::vector<uint8_t> stored(frag.size);
    auto n = fs_->source_->ReadAt(stored, frag.start);
    if (!n.ok()) return Errorf("unable to read fragment block %d: %v", index, n.error());
    if (*n != frag.size)
      return Errorf("Read %d instead of expected %d bytes for fragment block %d", *n, frag.size,
                    index);
    detail::DecodedBlock decoded;
    decoded.content.resize(bs);
    auto got = c->Decompress(stored, decoded.content);
    if (!got.ok()) return Errorf("decompress error: %v", got.error());
    decoded.content.resize(*got);
    return decoded;
  });
  if (!block.ok()) return block.error();
  const std::vector<uint8_t>& content = (*block)->content;
  if (need > content.size()) {
    return Errorf("fragment offset %d and length %d run past the %d bytes of fragment block %d",
                  in.fragment_offset, tail, content.size(), index);
  }
  std::memcpy(out.data(), content.data() + start, out.size());
  return Error();
}

// origin 0, 1 and 2 measure from the start, the current offset and the end. A target past the end
// is allowed, and a later Read then returns EOF.
Result<int64_t> File::Seek(int64_t offset, int origin) {
  if (!fs_) return ErrClosed();
  int64_t base = 0;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<int64_t>(offset_);
      break;
    case 2:
      base = static_cast<int64_t>(size_);
      break;
    default:
      return ErrInvalid();
  }
  int64_t target;
  // An overflowing sum of base and offset is refused in the same way as a negative target.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    return Errorf("cannot set offset %d before start of file", offset);
  }
  offset_ = static_cast<uint64_t>(target);
  return target;
}

Result<size_t> File::Write(std::span<const uint8_t>) {
  return Error::New("cannot write to a read-only squashfs filesystem");
}

// After fs_ is dropped, Read, Seek and Close report the file closed, and the file system reference
// is released. Assigning empty containers frees the buffers.
Error File::Close() {
  if (!fs_) return ErrClosed();
  fs_.reset();
  checkpoints_ = {};
  stored_ = {};
  content_ = {};
  return Error();
}

}  // namespace drovo::squashfs
