// UTF-8 decoding and encoding with Go's rules: invalid bytes decode to U+FFFD with width 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace drovo::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// The first rune of `s` and its width in bytes; (kRuneError, 1) for an invalid or truncated
// sequence, surrogates and overlong forms; (kRuneError, 0) for an empty input.
std::pair<char32_t, size_t> Decode(std::string_view s);
// Appends the encoding of `r` (invalid runes encode as U+FFFD).
void Append(std::string& out, char32_t r);
std::string Encode(char32_t r);
// Number of runes in `s`, counting each invalid byte as one.
size_t RuneCount(std::string_view s);
bool Valid(std::string_view s);

}  // namespace drovo::utf8
