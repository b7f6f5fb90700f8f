// Block decompressors for SquashFS 4.0 file systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

namespace drovo::squashfs {

// Compression ids as stored in the superblock.
enum class CompressionId : uint16_t {
  kNone = 0,
  kGzip = 1,
  kLzma = 2,
  kLzo = 3,
  kXz = 4,
  kLz4 = 5,
  kZstd = 6,
};

// Decodes one stored block at a time. Stateless: every call builds its own decoder, so one
// instance may serve any number of threads at once.
class Compressor {
 public:
  virtual ~Compressor() = default;

  // The compression id this decompressor serves.
  virtual CompressionId Flavour() const = 0;

  // Decodes the complete stream `in` into `out` and returns the number of bytes produced. The
  // stream must decode to at most out.size() bytes, otherwise decoding fails ("error
  // decompressing: ..."): the capacity bounds the memory a corrupt block can claim. With
  // `prefix_only`, decoding stops as soon as `out` is full and the rest of the stream is not
  // examined (used when only the start of a block is wanted).
  // Errors: "error creating <method> decompressor: %v" for a bad stream header, "error
  // decompressing: %v" for a failure inside the stream.
  virtual Result<size_t> Decompress(std::span<const uint8_t> in, std::span<uint8_t> out,
                                    bool prefix_only = false) const = 0;
};

// The decompressor for a compression id: nullptr for id 0 (no compression), an error for LZO
// ("LZO compression not yet supported"), zstd ("zstd compression not yet supported") and
// unknown ids ("unknown compression type: %d").
Result<std::unique_ptr<Compressor>> NewCompressor(uint16_t id);

}  // namespace drovo::squashfs
