/*
 * Implements the public registration calls over one process-wide codec table, and Compact, which
 * reformats JSON text already known to be valid.
 */
#include "registry.h"

namespace drovo::json {

void SetEncoder(const rt::Type* type, EncodeFn fn) {
  detail::Codecs().SetEncoder(type, std::move(fn));
}
void SetDecoder(const rt::Type* type, DecodeFn fn) {
  detail::Codecs().SetDecoder(type, std::move(fn));
}

namespace detail {

rt::CodecRegistry<EncodeFn, DecodeFn>& Codecs() {
  // A function-local static is built once on first use; C++ makes that initialization thread-safe.
  static rt::CodecRegistry<EncodeFn, DecodeFn> registry;
  return registry;
}

std::string Compact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  // Outside strings, blanks are dropped and other bytes copied; inside strings, each escape is
  // copied as a pair so an escaped quote does not end the string.
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    if (c == '\\') {
      out.push_back(c);
      out.push_back(s[++i]);
      continue;
    }
    if (c == '"') in_string = false;
    if (c == '<' || c == '>' || c == '&') {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\u00");
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    // U+2028 and U+2029: E2 80 A8/A9.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace detail
}  // namespace drovo::json
