// Reading metadata blocks: a 2-byte header (bit 15 = stored uncompressed, low 15 bits = stored
// length) followed by the stored bytes, at most 8192 bytes of content.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "detail/block_cache.h"
#include "squashfs/filesystem.h"

namespace drovo::squashfs {

inline constexpr size_t kMetadataSize = 8192;

// Reads metadata blocks through the file system's block cache, so that the inodes and listings
// that many requests touch are decoded once. Cheap to make; safe to use from any thread.
class FileSystem::MetadataReader {
 public:
  MetadataReader(const ByteSource& source, const Compressor* compressor, detail::BlockCache& cache)
      : source_(source), compressor_(compressor), cache_(cache) {}

  using Block = detail::BlockCache::Block;

  // The block whose header is at absolute `position`.
  Result<Block> ReadBlock(uint64_t position) const;

 private:
  Result<detail::DecodedBlock> Decode(uint64_t position) const;

  const ByteSource& source_;
  const Compressor* compressor_;
  detail::BlockCache& cache_;
};

// A read position in a chain of metadata blocks: the block's absolute position and an offset in
// its content. Reads run on into the following blocks.
class FileSystem::MetadataCursor {
 public:
  MetadataCursor(const MetadataReader& meta, uint64_t block, uint32_t offset)
      : meta_(&meta), position_(block), offset_(offset) {}

  // Fills `out` exactly, or fails.
  Error Read(std::span<uint8_t> out);
  // Where the next byte comes from: (block position, offset).
  uint64_t block() const { return position_; }
  uint32_t offset() const { return offset_; }

 private:
  const MetadataReader* meta_;
  uint64_t position_;
  uint32_t offset_;
  MetadataReader::Block current_;  // the block at position_, once read
};

}  // namespace drovo::squashfs
