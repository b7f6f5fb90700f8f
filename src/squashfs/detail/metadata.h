// Reading metadata blocks: a 2-byte header (bit 15 = stored uncompressed, low 15 bits = stored
// length) followed by the stored bytes, at most 8192 bytes of content.
#pragma once

#include <cstdint>
#include <vector>

#include "squashfs/filesystem.h"

namespace drovo::squashfs {

inline constexpr size_t kMetadataSize = 8192;

// Reads metadata for one request. It remembers the few blocks it decoded during that request so
// that a request touching a block many times (the inodes of one listing) decodes it once; a
// reader never outlives its request, so nothing is cached across requests. Not thread-safe.
class FileSystem::MetadataReader {
 public:
  MetadataReader(const ByteSource& source, const Compressor* compressor)
      : source_(source), compressor_(compressor) {}

  struct Block {
    uint64_t position = 0;  // absolute position of the header
    uint64_t next = 0;      // absolute position of the following block
    std::vector<uint8_t> content;
  };

  // The block whose header is at absolute `position`.
  Result<const Block*> ReadBlock(uint64_t position);

  // Content of table `table` from block position `block`, offset `offset` on, running on into
  // the following blocks until at least `want` bytes are gathered. The result ends at the end of
  // the last block read.
  Result<std::vector<uint8_t>> Gather(uint64_t table, uint64_t block, uint32_t offset, size_t want);

 private:
  static constexpr size_t kRemembered = 4;
  const ByteSource& source_;
  const Compressor* compressor_;
  std::vector<Block> blocks_;  // most recent last
};

}  // namespace drovo::squashfs
