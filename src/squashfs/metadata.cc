/*
 * Reads squashfs metadata blocks from source_ and serves their bytes as one continuous stream.
 * Decode turns the block at a byte position into its content and the position of the block after
 * it. ReadBlock looks blocks up in cache_ by position, and MetadataCursor::Read walks position_
 * and offset_ across consecutive blocks.
 */
#include "detail/metadata.h"

#include <algorithm>
#include <cstring>

#include "base/gofmt.h"
#include "detail/le.h"

namespace drovo::squashfs {

// The two-byte little-endian header holds the stored size in its low 15 bits, and a clear top bit
// marks the block as compressed: 0x8010 means 16 bytes stored as they are, 0x0010 means 16
// compressed bytes.
Result<detail::DecodedBlock> FileSystem::MetadataReader::Decode(uint64_t position) const {
  uint8_t header[2] = {0, 0};
  (void)source_.ReadAt(header, position);  // a failed header read leaves zeros
  uint16_t raw = detail::Le16(header);
  bool compressed = (raw & 0x8000) == 0;
  size_t stored_size = raw & 0x7fff;
  // Also catches a header read that failed or fell past the end of the source, because the zeroed
  // header decodes to size 0.
  if (stored_size == 0) {
    return Errorf("metadata block at location %d has a stored size of 0", position);
  }
  std::vector<uint8_t> stored(stored_size);
  auto n = source_.ReadAt(stored, position + 2);
  if (!n.ok()) {
    return Errorf("unable to read metadata block of size %d at location %d: %v", stored_size,
                  position, n.error());
  }
  if (*n != stored_size) {
    return Errorf("read %d instead of expected %d bytes for metadata block at location %d", *n,
                  stored_size, position);
  }
  detail::DecodedBlock block;
  // The next block follows this one's header and stored bytes: at position 100 with 16 stored
  // bytes, next is 118.
  block.next = position + 2 + stored_size;
  if (compressed) {
    if (!compressor_)
      return Errorf("metadata block at %d compressed, but no compressor provided", position);
    // Sizing the output to kMetadataSize caps the decompressed content; it is then trimmed to the
    // length Decompress reports.
    block.content.resize(kMetadataSize);
    auto out = compressor_->Decompress(stored, block.content);
    if (!out.ok()) return Errorf("decompress error: %v", out.error());
    block.content.resize(*out);
    block.content.shrink_to_fit();
  } else {
    if (stored_size > kMetadataSize) {
      return Errorf("metadata block at location %d holds %d bytes, more than the maximum %d",
                    position, stored_size, kMetadataSize);
    }
    block.content = std::move(stored);
  }
  return block;
}

Result<FileSystem::MetadataReader::Block> FileSystem::MetadataReader::ReadBlock(
    uint64_t position) const {
  // Decode is handed to cache_.Get as the way to produce the block for position.
  return cache_.Get(position, [&] { return Decode(position); });
}

Error FileSystem::MetadataCursor::Read(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (!current_) {
      auto block = meta_->ReadBlock(position_);
      if (!block.ok()) return block.error();
      current_ = std::move(*block);
      if (offset_ > current_->content.size()) {
        return Errorf("offset %d is past the end of the %d bytes of metadata block at location %d",
                      offset_, current_->content.size(), position_);
      }
    }
    size_t n = std::min(out.size() - done, current_->content.size() - offset_);
    std::memcpy(out.data() + done, current_->content.data() + offset_, n);
    done += n;
    offset_ += static_cast<uint32_t>(n);
    // A read that ends exactly at a block's end stays parked there; the next Read copies 0 bytes
    // from that block, then advances.
    if (offset_ == current_->content.size() && done < out.size()) {
      position_ = current_->next;
      offset_ = 0;
      current_.reset();
    }
  }
  return Error();
}

}  // namespace drovo::squashfs
