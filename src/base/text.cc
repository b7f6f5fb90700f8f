/*
 * Byte-level string helpers for HTTP-style text: ASCII lowercasing, whitespace trimming,
 * percent-encoding and parsing of an authentication challenge header. ParseAuthChallenge builds on
 * the other two, lowercasing the scheme and each parameter name and trimming unquoted values.
 */
#include "base/text.h"

namespace drovo::text {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A-Z, including every byte of a multibyte UTF-8 sequence, are left unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t begin = s.find_first_not_of(kSpace);
  // Empty or all-space input has no first non-space byte and yields an empty view.
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

std::string PercentEncode(std::string_view s, std::string_view keep) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The cast to unsigned makes bytes above 0x7F index kHex correctly, so 0xFF gives "%FF".
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::map<std::string, std::string> ParseAuthChallenge(std::string_view header) {
  std::map<std::string, std::string> out;
  size_t sp = header.find(' ');
  // With no space, substr(0, npos) takes the whole header as the scheme and there are no
  // parameters.
  out["scheme"] = AsciiLower(header.substr(0, sp));
  if (sp == std::string_view::npos) return out;
  std::string_view rest = header.substr(sp + 1);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == ',')) ++i;
    size_t eq = rest.find('=', i);
    // Trailing text with no '=' ends parsing and is dropped.
    if (eq == std::string_view::npos) break;
    std::string key = AsciiLower(TrimSpace(rest.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < rest.size() && rest[i] == '"') {
      ++i;
      while (i < rest.size() && rest[i] != '"') {
        // A backslash escapes the next byte, so \" stays inside the value; a lone backslash at the
        // very end is kept literally.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i++];
      }
      // Skips the closing quote; for an unterminated value i just passes the end and the loop
      // stops, keeping what was read.
      ++i;
    } else {
      size_t end = rest.find(',', i);
      if (end == std::string_view::npos) end = rest.size();
      value = TrimSpace(rest.substr(i, end - i));
      i = end;
    }
    // A repeated key keeps its last value.
    out[key] = value;
  }
  return out;
}

}  // namespace drovo::text
