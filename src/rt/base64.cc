/*
 * Standard base64 with the + and / alphabet and = padding. Encoding packs each three input bytes
 * into 24 bits and writes them as four 6-bit characters, padding a one- or two-byte tail. Decoding
 * first drops carriage returns and line feeds and remembers the input offset of each kept
 * character, so an error can point into the original text.
 */
#include "rt/base64.h"

#include <cstdint>

namespace drovo::rt {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The inverse of kAlphabet; -1 for any character outside it, '=' included.
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // A one-byte tail gives two characters and two '='. For example, "A" (0x41) becomes 0x410000,
  // whose top two 6-bit groups are 16 and 16, so the output is "QQ==".
  if (i + 1 == in.size()) {
    uint32_t v = byte(i) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view in, size_t* bad_offset) {
  std::string out;
  // Go's StdEncoding ignores \r and \n.
  std::string clean;
  std::vector<size_t> where;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' || in[i] == '\n') continue;
    clean.push_back(in[i]);
    where.push_back(i);
  }
  // When the length is not a multiple of four, bad_offset points at the first character of the
  // incomplete last group, e.g. offset 0 for "QQQ".
  if (clean.size() % 4 != 0) {
    *bad_offset = where.empty()                           ? 0
                  : (clean.size() / 4) * 4 < where.size() ? where[(clean.size() / 4) * 4]
                                                          : in.size();
    return std::nullopt;
  }
  for (size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + static_cast<size_t>(k)];
      // '=' is accepted only in the third or fourth place of the last group; anywhere else it
      // reaches DecodeChar and is rejected.
      if (c == '=' && i + 4 == clean.size() && k >= 2) {
        // A '=' in the third place must be followed by another, so "QQ=A" fails at offset 2.
        if (k == 2 && clean[i + 3] != '=') {
          *bad_offset = where[i + 2];
          return std::nullopt;
        }
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = pad ? -1 : DecodeChar(c);
      if (v[k] < 0) {
        *bad_offset = where[i + static_cast<size_t>(k)];
        return std::nullopt;
      }
    }
    uint32_t n = static_cast<uint32_t>(v[0]) << 18 | static_cast<uint32_t>(v[1]) << 12 |
                 static_cast<uint32_t>(v[2]) << 6 | static_cast<uint32_t>(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    // Each '=' removes one output byte, so "QQ==" decodes to the single byte 0x41.
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

}  // namespace drovo::rt
