// Go's text conversions (strconv), shared by the codecs, the tag reader and the expression lexer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovo::rt {

// strconv.ParseInt(s, 0, 64) / ParseUint(s, 0, 64): optional sign (ParseInt only), base from
// the prefix (0x, 0o, 0b, a leading 0 for octal, else decimal). nullopt on syntax errors and
// out-of-range values.
std::optional<int64_t> ParseInt(std::string_view s);
std::optional<uint64_t> ParseUint(std::string_view s);
// Digits of one base without prefix or sign (base 2..16); nullopt on errors or overflow.
std::optional<uint64_t> ParseDigits(std::string_view s, int base);

// strconv.FormatFloat(f, fmt, -1, bits) for fmt 'e', 'f' or 'g' (shortest representation that
// reads back to the same float32 or float64). Infinities and NaN as Go writes them: +Inf, -Inf,
// NaN.
std::string FormatFloat(double f, char fmt, int bits);

// strconv.UnquoteChar: decodes the character or escape sequence at the start of `s`, part of a
// literal quoted with `quote` ('"' or '\'', whose escaped form is then allowed; 0 allows neither),
// appends it to `out` (runes as UTF-8, \x and octal escapes as single bytes, invalid UTF-8 as
// U+FFFD) and returns the bytes read. nullopt, with `out` unchanged, for a bad escape or an
// unescaped `quote`.
std::optional<size_t> UnquoteChar(std::string_view s, char quote, std::string& out);

// strconv.Unquote: the value of a "...", '...' (one character) or `...` literal; nullopt where Go
// reports a syntax error (bad escapes, newlines in quoted forms, text after the closing quote).
std::optional<std::string> Unquote(std::string_view s);

}  // namespace drovo::rt
