/*
 * Splits expression source into tokens, each recording the byte offset it starts at: identifiers,
 * numbers, quoted literals with escapes already decoded, brackets and one- or two-character
 * operators, followed by an EOF token. Lex stops at the first bad character or literal and sets
 * err with a message and offset; Describe gives the token wording used in parser messages such as
 * Identifier("and").
 */
#include "lexer.h"

#include "base/gofmt.h"
#include "base/utf8.h"
#include "rt/strconv.h"

namespace drovo::expr {

namespace {

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentPart(char c) { return IsIdentStart(c) || IsDigit(c); }

// Reads a quoted literal starting at source[i] (the quote); advances i past the closing quote.
// Escapes are Go's, except that either quote may be escaped in either kind of literal.
bool LexString(std::string_view src, size_t& i, std::string& out, SourceError& err) {
  const char quote = src[i];
  const size_t start = i;
  ++i;
  // A newline ends the scan, so a literal cannot span lines and is reported unterminated.
  while (i < src.size() && src[i] != quote && src[i] != '\n') {
    std::string_view rest = src.substr(i);
    // Escaped quotes are taken here because Go's rules let only the enclosing quote be escaped.
    if (rest.starts_with("\\'") || rest.starts_with("\\\"")) {
      out.push_back(rest[1]);
      i += 2;
      continue;
    }
    if (rest.size() == 1) break;  // nothing left to close the literal
    auto width = rt::UnquoteChar(rest, quote, out);
    if (!width) {
      // The position is the escape's start: in s + 'a\qb' that is offset 6, shown as column 7.
      err = {"invalid char escape", i};
      return false;
    }
    i += *width;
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
    // Two-character operators are tried first so == is not split; a lone = matches nothing and is
    // reported as unrecognized.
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
    // The whole UTF-8 character is decoded so the message shows it and its code point, e.g. U+0040
    // '@'.
    auto [rune, width] = utf8::Decode(src.substr(i));
    std::string ch(src.substr(i, width));
    err = {Sprintf("unrecognized character: U+%04X '%s'", static_cast<uint32_t>(rune), ch), start};
    return false;
  }
  // EOF sits at the source length, so 1 + reports its missing operand at column 4.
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
