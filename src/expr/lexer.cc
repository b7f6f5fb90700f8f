#include "lexer.h"

#include "base/gofmt.h"
#include "base/utf8.h"

namespace drovo::expr {

namespace {

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentPart(char c) { return IsIdentStart(c) || IsDigit(c); }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted literal starting at source[i] (the quote); advances i past the closing quote.
bool LexString(std::string_view src, size_t& i, std::string& out, SourceError& err) {
  const char quote = src[i];
  const size_t start = i;
  ++i;
  while (i < src.size() && src[i] != quote) {
    char c = src[i];
    if (c == '\n') break;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= src.size()) break;
    const size_t esc_pos = i;
    char e = src[i + 1];
    i += 2;
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
      case '\'':
      case '"':
        out.push_back(e);
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t r = 0;
        for (size_t k = 0; k < n; ++k) {
          int h = i < src.size() ? HexValue(src[i]) : -1;
          if (h < 0) {
            err = {"invalid char escape", esc_pos};
            return false;
          }
          r = r * 16 + static_cast<uint32_t>(h);
          ++i;
        }
        if (e == 'x') {
          out.push_back(static_cast<char>(r));
        } else if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) {
          err = {"invalid char escape", esc_pos};
          return false;
        } else {
          utf8::Append(out, r);
        }
        break;
      }
      default:
        err = {"invalid char escape", esc_pos};
        return false;
    }
  }
  if (i >= src.size() || src[i] != quote) {
    err = {"literal not terminated", start};
    return false;
  }
  ++i;
  return true;
}

}  // namespace

bool Lex(std::string_view src, std::vector<Token>& out, SourceError& err) {
  size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    const size_t start = i;
    if (IsIdentStart(c)) {
      while (i < src.size() && IsIdentPart(src[i])) ++i;
      out.push_back({TokenKind::kIdentifier, start, std::string(src.substr(start, i - start))});
      continue;
    }
    if (IsDigit(c)) {
      // Digits, letters (hex digits, prefixes, exponents), underscores, dots followed by a digit
      // and exponent signs; the parser validates the whole.
      while (i < src.size()) {
        char d = src[i];
        if (IsIdentPart(d)) {
          ++i;
        } else if (d == '.' && i + 1 < src.size() && IsDigit(src[i + 1])) {
          ++i;
        } else if ((d == '+' || d == '-') && (src[i - 1] == 'e' || src[i - 1] == 'E') &&
                   !(src.substr(start, 2) == "0x" || src.substr(start, 2) == "0X")) {
          ++i;
        } else {
          break;
        }
      }
      out.push_back({TokenKind::kNumber, start, std::string(src.substr(start, i - start))});
      continue;
    }
    if (c == '\'' || c == '"') {
      std::string text;
      if (!LexString(src, i, text, err)) return false;
      out.push_back({TokenKind::kString, start, std::move(text)});
      continue;
    }
    if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') {
      out.push_back({TokenKind::kBracket, start, std::string(1, c)});
      ++i;
      continue;
    }
    static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "&&", "||"};
    bool matched = false;
    for (std::string_view op : kTwo) {
      if (src.substr(i, 2) == op) {
        out.push_back({TokenKind::kOperator, start, std::string(op)});
        i += 2;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    static constexpr std::string_view kOne = "<>!+-*/%?:.,#";
    if (kOne.find(c) != std::string_view::npos) {
      out.push_back({TokenKind::kOperator, start, std::string(1, c)});
      ++i;
      continue;
    }
    auto [rune, width] = utf8::Decode(src.substr(i));
    std::string ch(src.substr(i, width));
    err = {Sprintf("unrecognized character: U+%04X '%s'", static_cast<uint32_t>(rune), ch), start};
    return false;
  }
  out.push_back({TokenKind::kEOF, src.size(), ""});
  return true;
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::kEOF:
      return "EOF";
    case TokenKind::kIdentifier:
      return "Identifier(" + Quote(t.text) + ")";
    case TokenKind::kNumber:
      return "Number(" + Quote(t.text) + ")";
    case TokenKind::kString:
      return "String(" + Quote(t.text) + ")";
    case TokenKind::kOperator:
      return "Operator(" + Quote(t.text) + ")";
    case TokenKind::kBracket:
      return "Bracket(" + Quote(t.text) + ")";
  }
  return "EOF";
}

}  // namespace drovo::expr
