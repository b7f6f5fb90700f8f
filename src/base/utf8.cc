/*
 * Decodes and encodes UTF-8 one code point at a time. Decode reports how many bytes it consumed
 * and on bad input returns kRuneError with width 1, so RuneCount and Valid always advance. Valid
 * treats only kRuneError with width 1 as an error, so a correctly encoded kRuneError in the input
 * still counts as valid. Append replaces values that cannot be encoded with kRuneError.
 */
#include "base/utf8.h"

namespace drovo::utf8 {

std::pair<char32_t, size_t> Decode(std::string_view s) {
  // Width 0 on empty input distinguishes end of input from a bad byte.
  if (s.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t r;
  char32_t min;
  // The lead byte's high bits fix the sequence length and the payload bits kept from it, and min
  // is the smallest value that needs that length; for "\xC3\x84" r starts at 0x03 and becomes
  // (0x03 << 6) | 0x04 = 0xC4 with width 2.
  if ((b0 & 0xe0) == 0xc0) {
    need = 2;
    r = b0 & 0x1f;
    min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    need = 3;
    r = b0 & 0x0f;
    min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    need = 4;
    r = b0 & 0x07;
    min = 0x10000;
  } else {
    // A continuation byte, or any byte from 0xF8 up, cannot start a sequence.
    return {kRuneError, 1};
  }
  if (s.size() < need) return {kRuneError, 1};
  for (size_t i = 1; i < need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3f);
  }
  // Rejects overlong forms, values above kMaxRune and surrogates; "\xC0\x80" decodes to 0, below
  // min 0x80, so it fails.
  if (r < min || r > kMaxRune || (r >= 0xd800 && r <= 0xdfff)) return {kRuneError, 1};
  return {r, need};
}

void Append(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xd800 && r <= 0xdfff)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

std::string Encode(char32_t r) {
  std::string out;
  Append(out, r);
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip Decode, and an invalid byte still counts as one rune of width 1.
    i += b < 0x80 ? 1 : Decode(s.substr(i)).second;
  }
  return n;
}

bool Valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = Decode(s.substr(i));
    if (r == kRuneError && width == 1) return false;
    i += width;
  }
  return true;
}

}  // namespace drovo::utf8
