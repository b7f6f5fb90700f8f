/*
 * Parses Go integer literals and formats and unquotes text as Go's strconv does. ParseInt strips a
 * sign, ParseUint picks a base from the prefix, and ParseDigits checks each digit and overflow.
 * FormatFloat takes the shortest round-trip digits from std::to_chars and lays them out in e or f
 * form. Unquote walks a literal one character at a time with UnquoteChar, which appends decoded
 * bytes to the output and returns how many input bytes it used.
 */
#include "rt/strconv.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace drovo::rt {

std::optional<uint64_t> ParseDigits(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    // Overflow is rejected before multiplying. In base 10 with v = 1844674407370955161, digit 5
    // gives (UINT64_MAX - 5) / 10 = v, so it passes and yields UINT64_MAX; digit 6 gives one less
    // than v, so it fails.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

std::optional<uint64_t> ParseUint(std::string_view s) {
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    // OR-ing with 0x20 folds an ASCII capital to lower case, so 0X, 0O and 0B also work. Any other
    // leading 0 means octal with only the 0 dropped: "017" parses "17" in base 8 to 15.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x')
      base = 16, s.remove_prefix(2);
    else if (p == 'o')
      base = 8, s.remove_prefix(2);
    else if (p == 'b')
      base = 2, s.remove_prefix(2);
    else
      base = 8, s.remove_prefix(1);
  }
  return ParseDigits(s, base);
}

std::optional<int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto u = ParseUint(s);
  if (!u) return std::nullopt;
  if (negative) {
    // A negative magnitude may reach 2^63, which 0 - u wraps to INT64_MIN; a positive one must
    // stay below 2^63.
    if (*u > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - *u);
  }
  if (*u >= uint64_t{1} << 63) return std::nullopt;
  return static_cast<int64_t>(*u);
}

namespace {

// Shortest decimal digits and decimal-point position of f (f finite, > 0): value = 0.d1d2... *
// 10^dp.
struct Digits {
  std::string d;
  int dp = 0;
};

Digits ShortestDigits(double f, int bits) {
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back to the same value.
  // Casting to float first gives float's shortest digits.
  std::to_chars_result r =
      bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f),
                                 std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = std::stoi(std::string(s.substr(e + 1)));
  Digits out;
  for (char c : mant) {
    if (c != '.') out.d.push_back(c);
  }
  while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
  // Scientific d.ddd * 10^exp equals 0.dddd * 10^(exp+1). For 1234567, mantissa 1.234567 and exp 6
  // give digits 1234567 and dp 7.
  out.dp = exp + 1;
  return out;
}

std::string FormatE(const std::string& digits, int dp) {
  std::string s(1, digits[0]);
  if (digits.size() > 1) s += "." + digits.substr(1);
  int exp = dp - 1;
  s += exp < 0 ? "e-" : "e+";
  int a = exp < 0 ? -exp : exp;
  // Go writes at least two exponent digits, as in 1e+06.
  if (a < 10) s += "0";
  s += std::to_string(a);
  return s;
}

std::string FormatF(const std::string& digits, int dp) {
  std::string s;
  if (dp <= 0) {
    s = "0";
  } else {
    for (int i = 0; i < dp; ++i) s.push_back(i < static_cast<int>(digits.size()) ? digits[i] : '0');
  }
  if (static_cast<int>(digits.size()) > dp) {
    s += ".";
    // A negative dp puts zeros in front of the digits: digits 1 with dp -5 write 0 and a point,
    // then five zeros, then the 1, which is 0.000001.
    for (int i = dp; i < static_cast<int>(digits.size()); ++i) s.push_back(i < 0 ? '0' : digits[i]);
  }
  return s;
}

}  // namespace

std::string FormatFloat(double f, char fmt, int bits) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // signbit keeps the sign of negative zero, so -0.0 prints as -0.
  std::string sign = std::signbit(f) ? "-" : "";
  if (f == 0) {
    if (fmt == 'e') return sign + "0e+00";
    return sign + "0";
  }
  Digits d = ShortestDigits(std::fabs(f), bits);
  if (fmt == 'e') return sign + FormatE(d.d, d.dp);
  if (fmt == 'f') return sign + FormatF(d.d, d.dp);
  // Go's 'g' with the shortest precision: %e when the exponent is below -4 or at least 6.
  int exp = d.dp - 1;
  if (exp < -4 || exp >= 6) return sign + FormatE(d.d, d.dp);
  return sign + FormatF(d.d, d.dp);
}

std::optional<size_t> UnquoteChar(std::string_view s, char quote, std::string& out) {
  if (s.empty()) return std::nullopt;
  const char c = s[0];
  // An unescaped quote of the literal's own kind cannot appear inside it. Unquote handles
  // backquote literals without calling this function.
  if (c == quote && (quote == '\'' || quote == '"')) return std::nullopt;
  if (static_cast<unsigned char>(c) >= 0x80) {
    auto [rune, width] = utf8::Decode(s);
    utf8::Append(out, rune);
    return width;
  }
  if (c != '\\') {
    out.push_back(c);
    return 1;
  }
  if (s.size() < 2) return std::nullopt;
  const char e = s[1];
  if (e >= '0' && e <= '7') {  // exactly three octal digits, at most \377
    // Three digits must follow the backslash, so "\0" alone fails here; "\400" parses to 256 and
    // fails the check below.
    if (s.size() < 4) return std::nullopt;
    auto v = ParseDigits(s.substr(1, 3), 8);
    if (!v || *v > 255) return std::nullopt;
    out.push_back(static_cast<char>(*v));
    return 4;
  }
  char simple = 0;
  switch (e) {
    case 'a':
      simple = '\a';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'v':
      simple = '\v';
      break;
    case '\\':
      simple = '\\';
      break;
    case '\'':
    case '"':
      // A quote may only be escaped inside a literal delimited by that same quote.
      if (e != quote) return std::nullopt;
      simple = e;
      break;
    case 'x':
    case 'u':
    case 'U': {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < 2 + n) return std::nullopt;
      auto v = ParseDigits(s.substr(2, n), 16);
      if (!v) return std::nullopt;
      if (e == 'x') {
        out.push_back(static_cast<char>(*v));  // one byte, possibly not UTF-8
      } else {
        if (*v > utf8::kMaxRune || (*v >= 0xD800 && *v < 0xE000)) return std::nullopt;
        utf8::Append(out, static_cast<char32_t>(*v));
      }
      return 2 + n;
    }
    default:
      return std::nullopt;
  }
  out.push_back(simple);
  return 2;
}

std::optional<std::string> Unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != s.back()) return std::nullopt;
  const char quote = s.front();
  std::string_view body = s.substr(1, s.size() - 2);
  std::string out;
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return std::nullopt;
    // Carriage returns are dropped from raw literals.
    for (char c : body) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return std::nullopt;
  while (!body.empty()) {
    if (body[0] == '\n') return std::nullopt;
    auto width = UnquoteChar(body, quote, out);
    if (!width) return std::nullopt;
    body.remove_prefix(*width);
    // A rune literal holds exactly one character. Any rest of the body fails the check below, so
    // 'ab' is rejected while '' passes with empty text.
    if (quote == '\'') break;
  }
  // Like Go, '' reads as an empty text.
  if (!body.empty()) return std::nullopt;
  return out;
}

}  // namespace drovo::rt
