/*
 * Checks NewCompressor against streams made by the reference libraries. For each method, the test
 * decodes a full stream and checks that a stream too big for a small buffer fails unless only a
 * prefix is asked for. It also checks that damaged or cut input fails, or at least does not
 * reproduce the data. Then creation errors are checked by exact message or by prefix. Last, the id
 * mapping is checked, including id 0, which yields no compressor.
 */
#include "squashfs/compressor.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace drovo::squashfs {
namespace {

// Deterministic input of n bytes from a fixed seed and a multiply-and-add generator. Every seventh
// byte takes bits from the generator and the rest cycle through thirteen letters, so the data
// compresses well without being trivial.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    out[i] = static_cast<uint8_t>(i % 7 == 0 ? (x >> 16) : 'a' + i % 13);
  }
  return out;
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& in) {
  // compress needs room for compressBound bytes, and size comes back holding the real length,
  // which then trims out.
  uLongf size = compressBound(in.size());
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, in.data(), in.size()), Z_OK);
  out.resize(size);
  return out;
}

std::vector<uint8_t> Lzma(const std::vector<uint8_t>& in, bool xz) {
  lzma_stream ls = LZMA_STREAM_INIT;
  if (xz) {
    EXPECT_EQ(lzma_easy_encoder(&ls, 6, LZMA_CHECK_CRC32), LZMA_OK);
  } else {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    EXPECT_EQ(lzma_alone_encoder(&ls, &opt), LZMA_OK);
  }
  // The whole stream is written by one LZMA_FINISH call, so out must hold all of it; input size
  // plus 1024 bytes is taken as enough for this sample.
  std::vector<uint8_t> out(in.size() + 1024);
  ls.next_in = in.data();
  ls.avail_in = in.size();
  ls.next_out = out.data();
  ls.avail_out = out.size();
  EXPECT_EQ(lzma_code(&ls, LZMA_FINISH), LZMA_STREAM_END);
  // avail_out counts the unused tail, so this keeps only what was written.
  out.resize(out.size() - ls.avail_out);
  lzma_end(&ls);
  return out;
}

std::vector<uint8_t> Lz4Frame(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(LZ4F_compressFrameBound(in.size(), nullptr));
  size_t n = LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), nullptr);
  EXPECT_FALSE(LZ4F_isError(n));
  out.resize(n);
  return out;
}

std::vector<uint8_t> Lz4Block(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(LZ4_compressBound(static_cast<int>(in.size())));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                               reinterpret_cast<char*>(out.data()), static_cast<int>(in.size()),
                               static_cast<int>(out.size()));
  out.resize(n);
  return out;
}

struct Case {
  uint16_t id;
  std::vector<uint8_t> (*encode)(const std::vector<uint8_t>&);
};

TEST(CompressorTest, DecodesEveryMethodWholeAndAsPrefix) {
  const std::vector<uint8_t> data = Sample(100000);
  // Id 5 appears twice because the same decoder must accept both a framed stream and a bare block.
  const Case cases[] = {
      {1, Zlib},
      {2, [](const std::vector<uint8_t>& in) { return Lzma(in, false); }},
      {4, [](const std::vector<uint8_t>& in) { return Lzma(in, true); }},
      {5, Lz4Frame},
      {5, Lz4Block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto comp = NewCompressor(c.id);
    ASSERT_TRUE(comp.ok());
    EXPECT_EQ(static_cast<uint16_t>((*comp)->Flavour()), c.id);
    std::vector<uint8_t> stored = c.encode(data);
    // 131072 bytes is more than the 100000 decoded, so a full decode must report exactly
    // data.size().
    std::vector<uint8_t> out(131072);
    auto n = (*comp)->Decompress(stored, out);
    ASSERT_TRUE(n.ok()) << n.error().message();
    ASSERT_EQ(*n, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));

    // Too little room is an error, unless only a prefix is asked for.
    std::vector<uint8_t> small(1000);
    auto tight = (*comp)->Decompress(stored, small);
    ASSERT_FALSE(tight.ok());
    // rfind at position 0 returning 0 means the message starts with the given prefix.
    EXPECT_EQ(tight.error().message().rfind("error decompressing: ", 0), 0u)
        << tight.error().message();
    auto prefix = (*comp)->Decompress(stored, small, true);
    ASSERT_TRUE(prefix.ok()) << prefix.error().message();
    EXPECT_EQ(*prefix, small.size());
    EXPECT_TRUE(std::equal(small.begin(), small.end(), data.begin()));

    // A damaged stream fails with the method's message, never crashes.
    std::vector<uint8_t> broken = stored;
    // Flips every seventh byte of the second half. A decoder may still report success, so in that
    // case only a mismatch with the original is required.
    for (size_t i = broken.size() / 2; i < broken.size(); i += 7) broken[i] ^= 0x5a;
    auto bad = (*comp)->Decompress(broken, out);
    if (bad.ok()) {
      EXPECT_FALSE(std::equal(data.begin(), data.end(), out.begin()));
    }
    std::vector<uint8_t> cut(stored.begin(),
                             stored.begin() + static_cast<ptrdiff_t>(stored.size() / 2));
    EXPECT_FALSE((*comp)->Decompress(cut, out).ok());
  }
}

TEST(CompressorTest, BadHeadersAreCreationErrors) {
  std::vector<uint8_t> out(4096);
  // The same sixteen bytes serve as a bad header for ids 1 and 4 and, with the first byte changed,
  // for id 2.
  std::vector<uint8_t> junk = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ((*NewCompressor(1))->Decompress(junk, out).error().message(),
            "error creating gzip decompressor: zlib: invalid header");
  // One byte is too short for a header, so creation fails with unexpected EOF instead of an
  // invalid header.
  EXPECT_EQ((*NewCompressor(1))
                ->Decompress(std::span<const uint8_t>(junk.data(), 1), out)
                .error()
                .message(),
            "error creating gzip decompressor: unexpected EOF");
  std::vector<uint8_t> lzma_junk = junk;
  lzma_junk[0] = 0xff;  // properties byte out of range
  EXPECT_EQ((*NewCompressor(2))
                ->Decompress(lzma_junk, out)
                .error()
                .message()
                .rfind("error creating lzma decompressor: ", 0),
            0u);
  EXPECT_EQ((*NewCompressor(4))
                ->Decompress(junk, out)
                .error()
                .message()
                .rfind("error creating xz decompressor: ", 0),
            0u);
  std::vector<uint8_t> frame = {0x04, 0x22, 0x4d, 0x18, 0xff, 0xff, 0xff};
  // For id 5 a bad frame is reported under the decompressing prefix, unlike the creation prefix
  // used by the other methods.
  EXPECT_EQ((*NewCompressor(5))
                ->Decompress(frame, out)
                .error()
                .message()
                .rfind("error decompressing: ", 0),
            0u);
}

TEST(CompressorTest, ChoosesByIdAndRefusesTheRest) {
  // Id 0 is accepted but yields a null pointer, so callers must check for a missing compressor
  // before decoding, as File::ReadBlock does.
  auto none = NewCompressor(0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(NewCompressor(3).error().message(), "LZO compression not yet supported");
  EXPECT_EQ(NewCompressor(6).error().message(), "zstd compression not yet supported");
  EXPECT_EQ(NewCompressor(7).error().message(), "unknown compression type: 7");
  EXPECT_EQ(NewCompressor(65535).error().message(), "unknown compression type: 65535");
}

}  // namespace
}  // namespace drovo::squashfs
