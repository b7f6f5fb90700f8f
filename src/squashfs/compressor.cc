#include "squashfs/compressor.h"

#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>

#include "base/gofmt.h"

namespace drovo::squashfs {
namespace {

// Ceiling on the memory liblzma may use for one block. Writers size the dictionary to the block
// (at most 1 MiB) or use a preset (at most 64 MiB at preset 9); anything above is a corrupt header.
constexpr uint64_t kLzmaMemoryLimit = 80ull << 20;

Error TooLarge(size_t capacity) {
  return Errorf("error decompressing: %v",
                Sprintf("decoded data exceeds the block capacity of %d bytes", capacity));
}

class ZlibCompressor final : public Compressor {
 public:
  CompressionId Flavour() const override { return CompressionId::kGzip; }

  Result<size_t> Decompress(std::span<const uint8_t> in, std::span<uint8_t> out,
                            bool prefix_only) const override {
    // The two-byte header is checked up front so that a bad header reads as a failure to
    // create the decoder rather than as a failure inside the stream.
    if (in.size() < 2) return Errorf("error creating gzip decompressor: %v", "unexpected EOF");
    if ((in[0] & 0x0f) != 8 || ((in[0] << 8) | in[1]) % 31 != 0) {
      return Errorf("error creating gzip decompressor: %v", "zlib: invalid header");
    }
    if (in[1] & 0x20)
      return Errorf("error creating gzip decompressor: %v", "zlib: invalid dictionary");

    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK)
      return Errorf("error creating gzip decompressor: %v", "out of memory");
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_FINISH);
    size_t produced = out.size() - zs.avail_out;
    std::string message = zs.msg ? zs.msg : "";
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) return produced;
    if (prefix_only && zs.avail_out == 0 && (rc == Z_OK || rc == Z_BUF_ERROR)) return produced;
    if (zs.avail_out == 0 && rc != Z_DATA_ERROR) return TooLarge(out.size());
    if (rc == Z_DATA_ERROR) return Errorf("error decompressing: %v", "zlib: " + message);
    return Errorf("error decompressing: %v", "unexpected EOF");
  }
};

const char* LzmaMessage(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
      return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return "memory usage limit reached";
    case LZMA_FORMAT_ERROR:
      return "file format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "unexpected end of input";
    default:
      return "internal error";
  }
}

// Classic LZMA ("lzma alone") and xz share liblzma; only the decoder set-up differs.
class LzmaCompressor final : public Compressor {
 public:
  explicit LzmaCompressor(bool xz) : xz_(xz) {}
  CompressionId Flavour() const override { return xz_ ? CompressionId::kXz : CompressionId::kLzma; }

  Result<size_t> Decompress(std::span<const uint8_t> in, std::span<uint8_t> out,
                            bool prefix_only) const override {
    const char* creating =
        xz_ ? "error creating xz decompressor: %v" : "error creating lzma decompressor: %v";
    lzma_stream ls = LZMA_STREAM_INIT;
    lzma_ret rc = xz_ ? lzma_stream_decoder(&ls, kLzmaMemoryLimit, 0)
                      : lzma_alone_decoder(&ls, kLzmaMemoryLimit);
    if (rc != LZMA_OK) return Errorf(creating, LzmaMessage(rc));
    ls.next_in = in.data();
    ls.avail_in = in.size();
    ls.next_out = out.data();
    ls.avail_out = out.size();
    // Input is complete, so one call runs to the end of the stream, the end of the output
    // space, or an error.
    rc = lzma_code(&ls, LZMA_FINISH);
    size_t produced = out.size() - ls.avail_out;
    uint64_t consumed = ls.total_in;
    lzma_end(&ls);
    if (rc == LZMA_STREAM_END) return produced;
    if (prefix_only && ls.avail_out == 0 && (rc == LZMA_OK || rc == LZMA_BUF_ERROR))
      return produced;
    // A header the decoder rejects before consuming a full header is a creation failure.
    if ((rc == LZMA_FORMAT_ERROR || rc == LZMA_OPTIONS_ERROR || rc == LZMA_MEMLIMIT_ERROR ||
         rc == LZMA_MEM_ERROR) &&
        consumed <= (xz_ ? 12u : 13u)) {
      return Errorf(creating, LzmaMessage(rc));
    }
    if (ls.avail_out == 0 && (rc == LZMA_OK || rc == LZMA_BUF_ERROR)) return TooLarge(out.size());
    return Errorf("error decompressing: %v", LzmaMessage(rc));
  }

 private:
  bool xz_;
};

// SquashFS writers emit LZ4 blocks either as frames or (mksquashfs) as raw LZ4 blocks; a block
// beginning with the frame magic is decoded as a frame, anything else as a raw block.
class Lz4Compressor final : public Compressor {
 public:
  CompressionId Flavour() const override { return CompressionId::kLz4; }

  Result<size_t> Decompress(std::span<const uint8_t> in, std::span<uint8_t> out,
                            bool prefix_only) const override {
    constexpr uint32_t kFrameMagic = 0x184D2204;
    if (in.size() >= 4 &&
        (in[0] | in[1] << 8 | in[2] << 16 | uint32_t{in[3]} << 24) == kFrameMagic) {
      return DecompressFrame(in, out, prefix_only);
    }
    int n = prefix_only
                ? LZ4_decompress_safe_partial(
                      reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                      static_cast<int>(in.size()), static_cast<int>(out.size()),
                      static_cast<int>(out.size()))
                : LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()),
                                      reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(in.size()), static_cast<int>(out.size()));
    if (n < 0)
      return Errorf("error decompressing: %v",
                    "lz4: invalid source or destination buffer too short");
    return static_cast<size_t>(n);
  }

 private:
  static Result<size_t> DecompressFrame(std::span<const uint8_t> in, std::span<uint8_t> out,
                                        bool prefix_only) {
    LZ4F_dctx* ctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) {
      return Errorf("error decompressing: %v", "lz4: cannot allocate decoder");
    }
    size_t in_pos = 0, out_pos = 0;
    Error err;
    bool finished = false;
    while (true) {
      size_t src_size = in.size() - in_pos;
      size_t dst_size = out.size() - out_pos;
      size_t hint = LZ4F_decompress(ctx, out.data() + out_pos, &dst_size, in.data() + in_pos,
                                    &src_size, nullptr);
      if (LZ4F_isError(hint)) {
        err = Errorf("error decompressing: %v", std::string("lz4: ") + LZ4F_getErrorName(hint));
        break;
      }
      in_pos += src_size;
      out_pos += dst_size;
      if (hint == 0) {
        finished = true;
        break;
      }
      if (out_pos == out.size()) {
        if (prefix_only) {
          finished = true;
        } else {
          // Full output with the frame not finished: only acceptable when nothing more decodes.
          uint8_t probe;
          size_t probe_size = 1, rest = in.size() - in_pos;
          size_t h = LZ4F_decompress(ctx, &probe, &probe_size, in.data() + in_pos, &rest, nullptr);
          if (!LZ4F_isError(h) && h == 0 && probe_size == 0) {
            finished = true;
          } else {
            err = TooLarge(out.size());
          }
        }
        break;
      }
      if (src_size == 0 && dst_size == 0) {
        err = Errorf("error decompressing: %v", "unexpected EOF");
        break;
      }
    }
    LZ4F_freeDecompressionContext(ctx);
    if (!finished) return err;
    return out_pos;
  }
};

}  // namespace

Result<std::unique_ptr<Compressor>> NewCompressor(uint16_t id) {
  switch (static_cast<CompressionId>(id)) {
    case CompressionId::kNone:
      return std::unique_ptr<Compressor>();
    case CompressionId::kGzip:
      return std::unique_ptr<Compressor>(std::make_unique<ZlibCompressor>());
    case CompressionId::kLzma:
      return std::unique_ptr<Compressor>(std::make_unique<LzmaCompressor>(false));
    case CompressionId::kXz:
      return std::unique_ptr<Compressor>(std::make_unique<LzmaCompressor>(true));
    case CompressionId::kLz4:
      return std::unique_ptr<Compressor>(std::make_unique<Lz4Compressor>());
    case CompressionId::kLzo:
      return Error::New("LZO compression not yet supported");
    case CompressionId::kZstd:
      return Error::New("zstd compression not yet supported");
  }
  return Errorf("unknown compression type: %d", id);
}

}  // namespace drovo::squashfs
