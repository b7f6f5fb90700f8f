#include "syntax/scanner.h"

#include <cctype>

#include "base/utf8.h"

namespace drovo::interp {
namespace {

// The keyword `word` spells, else Tok::kIdent: a switch on the first letter and a compare, as
// identifiers are most of the tokens scanned.
Tok Keyword(std::string_view word) {
  // 2 and 11 are the lengths of the shortest keywords (go, if) and the longest (fallthrough), so
  // most long or one-letter identifiers are rejected before any compare.
  if (word.size() < 2 || word.size() > 11) return Tok::kIdent;
  switch (word[0]) {
    case 'b':
      if (word == "break") return Tok::kBreak;
      return Tok::kIdent;
    case 'c':
      if (word == "case") return Tok::kCase;
      if (word == "chan") return Tok::kChan;
      if (word == "const") return Tok::kConst;
      if (word == "continue") return Tok::kContinue;
      return Tok::kIdent;
    case 'd':
      if (word == "default") return Tok::kDefault;
      if (word == "defer") return Tok::kDefer;
      return Tok::kIdent;
    case 'e':
      if (word == "else") return Tok::kElse;
      return Tok::kIdent;
    case 'f':
      if (word == "fallthrough") return Tok::kFallthrough;
      if (word == "for") return Tok::kFor;
      if (word == "func") return Tok::kFunc;
      return Tok::kIdent;
    case 'g':
      if (word == "go") return Tok::kGo;
      if (word == "goto") return Tok::kGoto;
      return Tok::kIdent;
    case 'i':
      if (word == "if") return Tok::kIf;
      if (word == "import") return Tok::kImport;
      if (word == "interface") return Tok::kInterface;
      return Tok::kIdent;
    case 'm':
      if (word == "map") return Tok::kMap;
      return Tok::kIdent;
    case 'p':
      if (word == "package") return Tok::kPackage;
      return Tok::kIdent;
    case 'r':
      if (word == "range") return Tok::kRange;
      if (word == "return") return Tok::kReturn;
      return Tok::kIdent;
    case 's':
      if (word == "select") return Tok::kSelect;
      if (word == "struct") return Tok::kStruct;
      if (word == "switch") return Tok::kSwitch;
      return Tok::kIdent;
    case 't':
      if (word == "type") return Tok::kType;
      return Tok::kIdent;
    case 'v':
      if (word == "var") return Tok::kVar;
      return Tok::kIdent;
    default:
      return Tok::kIdent;
  }
}

// Folding case with | 0x20 and an unsigned compare tests a-z and A-Z at once; -1 (end of input)
// wraps to a large value and fails. Every byte from 0x80 up counts as a letter, so a multi-byte
// UTF-8 identifier is taken whole, whatever rune it encodes.
bool IsLetter(int c) {
  return static_cast<unsigned>((c | 0x20) - 'a') < 26 || c == '_' || c >= 0x80;
}
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHex(int c) { return std::isxdigit(c) != 0; }

}  // namespace

Scanner::Scanner(std::string_view src, int32_t file, ErrorHandler on_error)
    : src_(src), file_(file), on_error_(std::move(on_error)) {
  // A leading UTF-8 byte order mark is skipped without counting toward the column, so the first
  // real byte is still at column 1.
  if (src_.substr(0, 3) == "\xEF\xBB\xBF") off_ = 3, col_ = 1;  // byte order mark
}

// Starts scanning at byte `offset` of the same source as if `at` were the position there, so a
// region skipped earlier can be scanned with the positions a scan from the start gives.
Scanner::Scanner(std::string_view src, Pos at, size_t offset, ErrorHandler on_error)
    : src_(src),
      file_(at.file),
      on_error_(std::move(on_error)),
      off_(offset),
      line_(at.line),
      col_(at.col) {}

// Bytes come back as unsigned values 0-255 so non-ASCII bytes compare as >= 0x80; -1 marks the end
// of the input.
int Scanner::Peek(size_t ahead) const {
  return off_ + ahead < src_.size() ? static_cast<unsigned char>(src_[off_ + ahead]) : -1;
}

// Columns count bytes, not runes: a two-byte é advances the column by 2. Past the end this does
// nothing, so callers may advance a fixed count without checking.
void Scanner::Advance() {
  if (off_ >= src_.size()) return;
  if (src_[off_] == '\n') {
    ++line_;
    col_ = 1;
  } else {
    ++col_;
  }
  ++off_;
}

std::string LineDirectiveName(std::string_view name) {
  return std::string(1, '\0') + std::string(name.empty() ? "??" : name);
}

std::string_view ShownFileName(std::string_view stored, bool* from_directive) {
  bool directive = !stored.empty() && stored[0] == '\0';
  if (from_directive) *from_directive = directive;
  return directive ? stored.substr(1) : stored;
}

Pos Scanner::Here() const {
  if (!base_) return Pos{file_, line_, col_};
  const LineBase& b = *base_;
  int32_t col = b.col > 0 && line_ == b.real_line ? b.col + (col_ - b.real_col) : col_;
  return Pos{b.file, b.line + (line_ - b.real_line), col};
}

namespace {

// The number at the end of `text` after its last ':' (position of the ':', or npos when there
// is none); *ok is false when what follows is not a number that fits.
size_t TrailingNumber(std::string_view text, int64_t* n, bool* ok) {
  // At most 9 digits are taken, so the value fits an int32 and cannot overflow. Example: "a.go:12"
  // gives 12 with the colon at 4; "a.go:x" returns 4 with *ok false; "a.go" returns npos.
  size_t colon = text.rfind(':');
  *ok = false;
  if (colon == std::string_view::npos) return colon;
  std::string_view digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 9) return colon;
  *n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return colon;
    *n = *n * 10 + (c - '0');
  }
  *ok = true;
  return colon;
}

}  // namespace

// `text` is the directive after "line "; (line, col) is where the positions it renames begin.
void Scanner::LineDirective(std::string_view text, int32_t line, int32_t col) {
  int64_t n = 0, n2 = 0;
  bool ok = false, ok2 = false;
  size_t colon = TrailingNumber(text, &n, &ok);
  if (colon == std::string_view::npos) return;  // no position: not a directive
  // Errors are placed at the real scanner position, not mapped through an earlier directive.
  Pos at = Pos{file_, line_, col_};
  if (!ok) {
    Error(at, "invalid line number: " + std::string(text.substr(colon + 1)));
    return;
  }
  int64_t new_line = n, new_col = 0;
  size_t colon2 = TrailingNumber(text.substr(0, colon), &n2, &ok2);
  if (ok2) {
    new_line = n2, new_col = n;
    if (new_col == 0) {
      Error(at, "invalid column number: " + std::string(text.substr(colon + 1)));
      return;
    }
    colon = colon2;
  }
  if (new_line == 0) {
    Error(at, "invalid line number: " + std::to_string(new_line));
    return;
  }
  std::string name(text.substr(0, colon));
  int32_t file;
  if (name.empty() && ok2) {
    file = base_ ? base_->file : file_;  // a column without a file keeps the file
  } else {
    file = file_index_(LineDirectiveName(name));
  }
  // From here Here maps the real position (line, col) to the new line and column; a later
  // directive replaces this base rather than stacking on it.
  base_ = LineBase{file, line, col, static_cast<int32_t>(new_line), static_cast<int32_t>(new_col)};
  ++directives_;
}

// With no handler, errors are dropped and scanning goes on the same.
void Scanner::Error(Pos pos, const std::string& msg) {
  if (on_error_) on_error_(pos, msg);
}

// Returns true when it consumed a comment; sets *had_newline when the comment spans lines
// (which counts as a newline for semicolon insertion).
bool Scanner::SkipComment(bool* had_newline) {
  size_t begin = off_;
  // A // comment stops before its newline, leaving it for Next so a semicolon can still be
  // inserted there; reaching end of input also counts as a newline.
  if (Peek(1) == '/') {
    // A //line directive counts only at the start of a real line, checked before any byte is
    // consumed, and applies from column 1 of the next line.
    bool line_start = col_ == 1;
    while (Peek() != -1 && Peek() != '\n') Advance();
    *had_newline = Peek() == '\n' || Peek() == -1;
    std::string_view text = src_.substr(begin + 2, off_ - begin - 2);
    if (file_index_ && line_start && text.starts_with("line "))
      LineDirective(text.substr(5), line_ + 1, 1);
    return true;
  }
  if (Peek(1) == '*') {
    Pos start = Here();
    Advance();
    Advance();
    while (true) {
      // An unterminated block comment is reported where it began and treated as spanning lines.
      if (Peek() == -1) {
        Error(start, "comment not terminated");
        *had_newline = true;
        return true;
      }
      if (Peek() == '*' && Peek(1) == '/') {
        Advance();
        Advance();
        std::string_view text = src_.substr(begin + 2, off_ - begin - 4);
        if (file_index_ && text.starts_with("line ")) LineDirective(text.substr(5), line_, col_);
        return true;
      }
      if (Peek() == '\n') *had_newline = true;
      Advance();
    }
  }
  return false;
}

// Steps over a function body from just after its '{' to the matching '}', counting braces and
// passing over strings, runes, raw strings and comments so braces inside them do not count. On
// success the position ends just after the '}' and insert_semi_ is set as the '}' token would set
// it. On anything the byte walk cannot judge (a quoted literal reaching a newline or the end, an
// unterminated raw string or block comment, end of input first) all position state is restored and
// false is returned.
bool Scanner::SkipBlock() {
  const size_t begin = off_;
  const int32_t begin_line = line_, begin_col = col_;
  const std::optional<LineBase> begin_base = base_;
  const size_t n = src_.size();
  const char* s = src_.data();
  size_t i = off_;
  size_t line_start = 0;  // offset of the current line's first byte, once a newline passed
  bool newline = false;
  int depth = 1;
  // Columns count bytes, as Advance does.
  auto sync = [&](size_t to) {
    // off_ still holds the offset of the last sync, so with no newline since then the column grows
    // by the bytes passed; after one it counts from that line's first byte. Example: for "\n\tx}"
    // with '}' at line_start+2, syncing just past it gives column 4.
    if (newline)
      col_ = static_cast<int32_t>(to - line_start) + 1;
    else
      col_ += static_cast<int32_t>(to - off_);
    off_ = to;
    newline = false;
  };
  auto fail = [&] {
    // base_ is restored too, since a line directive in a comment inside the body may have replaced
    // it.
    off_ = begin, line_ = begin_line, col_ = begin_col, base_ = begin_base;
    return false;
  };
  while (i < n) {
    char c = s[i];
    switch (c) {
      // line_ is counted as the walk goes, while off_ and col_ are caught up only by sync.
      case '\n':
        ++line_;
        newline = true;
        line_start = ++i;
        continue;
      case '{':
        ++depth;
        ++i;
        continue;
      case '}':
        ++i;
        if (--depth == 0) {
          sync(i);
          insert_semi_ = true;
          return true;
        }
        continue;
      case '"':
      case '\'': {
        // A backslash skips the byte after it, so "\"}" or '\'' does not end the literal early,
        // and braces inside are not counted.
        for (++i; i < n && s[i] != c; ++i) {
          // Strings and runes cannot span lines; failing here lets token scanning report the
          // literal as not terminated, as an eager parse does.
          if (s[i] == '\n') return fail();
          if (s[i] == '\\') ++i;
        }
        if (i >= n) return fail();
        ++i;
        continue;
      }
      case '`':
        for (++i; i < n && s[i] != '`'; ++i) {
          if (s[i] == '\n') {
            ++line_;
            newline = true;
            line_start = i + 1;
          }
        }
        if (i >= n) return fail();
        ++i;
        continue;
      case '/':
        if (i + 1 < n && (s[i + 1] == '/' || s[i + 1] == '*')) {
          // Comments go through SkipComment, which knows line directives.
          if (s[i + 1] == '*' && src_.find("*/", i + 2) == std::string_view::npos) return fail();
          sync(i);
          bool had_newline = false;
          SkipComment(&had_newline);
          i = off_;
          continue;
        }
        ++i;
        continue;
      default:
        ++i;
        continue;
    }
  }
  // End of input with braces still open.
  return fail();
}

// Steps over the rest of a const or var item (its type and values) by bytes, from nesting `depth`,
// tracking whether a newline would insert a semicolon. It stops, without consuming, at a ';' or
// semicolon-making newline at depth 0, at a ')' closing the group, or at the end, leaving line_,
// col_ and insert_semi_ as token scanning would. It returns false and changes nothing on an
// unterminated literal, a closer with nothing open, a comment that may be a line directive, or
// brackets open at the end.
bool Scanner::SkipDeclItem(int depth) {
  const size_t n = src_.size();
  const char* s = src_.data();
  size_t i = off_;
  int32_t line = line_;
  size_t line_start = 0;  // offset of the current line's first byte, once a newline passed
  bool newline = false;
  bool semi = insert_semi_;  // would a newline here end a statement (Go's semicolon rule)
  // Columns count bytes, as Advance does.
  auto stop = [&](size_t at) {
    col_ = newline ? static_cast<int32_t>(at - line_start) + 1
                   : col_ + static_cast<int32_t>(at - off_);
    off_ = at;
    line_ = line;
    insert_semi_ = semi;
    return true;
  };
  auto word_char = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c >= 0x80; };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n':
        // The newline is left in place so Next turns it into the item's ending semicolon. Example:
        // in "var w = 1 +\n\t2" the '+' clears semi, so that newline is passed over and the item
        // runs on to 2.
        if (depth == 0 && semi) return stop(i);
        ++line;
        newline = true;
        line_start = ++i;
        continue;
      // Whitespace leaves semi as it was.
      case ' ':
      case '\t':
      case '\r':
        ++i;
        continue;
      case ';':
        if (depth == 0) return stop(i);
        semi = false;
        ++i;
        continue;
      case '(':
      case '[':
      case '{':
        ++depth;
        semi = false;
        ++i;
        continue;
      case ')':
        if (depth == 0) return stop(i);  // the group's end
        [[fallthrough]];
      case ']':
      case '}':
        // A ']' or '}' with nothing open cannot belong to the item; false leaves it to the token
        // parser's error.
        if (depth == 0) return false;
        --depth;
        // A closing bracket ends an operand, so a newline after it ends the item.
        semi = true;
        ++i;
        continue;
      case '"':
      case '\'':
        for (++i; i < n && s[i] != static_cast<char>(c); ++i) {
          // A literal not closed on its line: token scanning gives the error.
          if (s[i] == '\n') return false;
          if (s[i] == '\\') ++i;
        }
        if (i >= n) return false;
        ++i;
        semi = true;
        continue;
      case '`':
        for (++i; i < n && s[i] != '`'; ++i) {
          if (s[i] == '\n') {
            ++line;
            newline = true;
            line_start = i + 1;
          }
        }
        if (i >= n) return false;
        ++i;
        semi = true;
        continue;
      case '/': {
        if (i + 1 >= n || (s[i + 1] != '/' && s[i + 1] != '*')) {
          semi = false;
          ++i;
          continue;
        }
        // A comment over a newline is a newline. One that may be a line directive is left to
        // the token path, which applies it.
        bool line_comment = s[i + 1] == '/';
        size_t end = line_comment ? src_.find('\n', i + 2) : src_.find("*/", i + 2);
        if (end == std::string_view::npos) {
          if (!line_comment) return false;
          end = n;
        }
        // Left to the token path because only SkipComment applies line directives.
        if (src_.substr(i + 2, end - i - 2).starts_with("line ")) return false;
        size_t last_newline = line_comment ? std::string_view::npos : src_.rfind('\n', end);
        bool spans = line_comment || (last_newline != std::string_view::npos && last_newline > i);
        // Stops at the comment's first byte so Next, seeing a comment over a newline, emits the
        // semicolon at the comment's position.
        if (spans && depth == 0 && semi) return stop(i);
        if (!line_comment && spans) {
          for (size_t k = i + 2; k < end; ++k) line += s[k] == '\n';
          newline = true;
          line_start = last_newline + 1;
        }
        // A line comment resumes at its newline, which the newline case then handles.
        i = line_comment ? end : end + 2;
        continue;
      }
      case '+':
      case '-':
        // Example: "x++" sets semi and steps 2; "a+-b" sees '+' then '-', clearing semi and
        // stepping 1 each.
        semi = i + 1 < n && s[i + 1] == static_cast<char>(c);  // ++ and -- end a statement
        i += semi ? 2 : 1;
        continue;
      case '.':
        // ".5" is a number; any other '.' is a selector or ellipsis, after which a newline does
        // not end the item, as in "y.\n\tq".
        if (i + 1 < n && IsDigit(static_cast<unsigned char>(s[i + 1]))) break;  // a number
        semi = false;
        ++i;
        continue;
      default:
        break;
    }
    if (IsDigit(c) || c == '.') {
      // A number: how it ends does not matter, only that it is a literal.
      while (i < n && (word_char(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      // Example: "1.5e+3" is walked as "1.5e", the operator '+', then "3", and still ends with
      // semi set.
      semi = true;
    } else if (IsLetter(c)) {
      size_t begin = i;
      while (i < n && word_char(static_cast<unsigned char>(s[i]))) ++i;
      // Only identifiers and the keywords break, continue, fallthrough and return let a newline
      // end the item; others such as func or struct do not.
      Tok t = Keyword(src_.substr(begin, i - begin));
      semi = t == Tok::kIdent || t == Tok::kBreak || t == Tok::kContinue ||
             t == Tok::kFallthrough || t == Tok::kReturn;
    } else {
      semi = false;  // an operator
      ++i;
    }
  }
  // End of input with brackets open: token scanning reports it.
  if (depth != 0) return false;
  return stop(n);
}

// Returns the next token with its start in *pos and its text in *lit (empty for most operators).
// Inserted semicolons carry "\n" as text and a source ';' carries ";", so the two can be told
// apart. At end of input a pending semicolon comes first, then kEOF on each later call.
Tok Scanner::Next(Pos* pos, std::string* lit) {
  lit->clear();
  while (true) {
    int c = Peek();
    if (c == '\n') {
      // The semicolon takes the newline's own position and consumes it.
      if (insert_semi_) {
        *pos = Here();
        insert_semi_ = false;
        Advance();
        *lit = "\n";
        return Tok::kSemicolon;
      }
      Advance();
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      Advance();
      continue;
    }
    if (c == '/' && (Peek(1) == '/' || Peek(1) == '*')) {
      Pos start = Here();
      bool nl = false;
      SkipComment(&nl);
      // A // comment, or a block comment over a newline, stands for the newline; the semicolon is
      // placed at the comment's start.
      if (nl && insert_semi_) {
        insert_semi_ = false;
        *pos = start;
        *lit = "\n";
        return Tok::kSemicolon;
      }
      continue;
    }
    break;
  }
  *pos = Here();
  int c = Peek();
  if (c == -1) {
    if (insert_semi_) {
      insert_semi_ = false;
      return Tok::kSemicolon;
    }
    return Tok::kEOF;
  }
  bool semi = false;
  Tok tok = Tok::kIllegal;
  if (IsLetter(c)) {
    size_t start = off_;
    while (true) {
      int d = Peek();
      // A non-ASCII byte consumes its whole UTF-8 sequence as part of the identifier; the decoded
      // rune itself is not checked.
      if (d >= 0x80) {
        auto [r, n] = utf8::Decode(src_.substr(off_));
        (void)r;
        for (size_t i = 0; i < n; ++i) Advance();
        continue;
      }
      if (!IsLetter(d) && !IsDigit(d)) break;
      Advance();
    }
    *lit = std::string(src_.substr(start, off_ - start));
    tok = Keyword(*lit);
    // Of the keywords only break, continue, fallthrough and return end a statement at a newline;
    // identifiers always do.
    if (tok != Tok::kIdent) {
      semi = tok == Tok::kBreak || tok == Tok::kContinue || tok == Tok::kFallthrough ||
             tok == Tok::kReturn;
    } else {
      tok = Tok::kIdent;
      semi = true;
    }
    insert_semi_ = semi;
    return tok;
  }
  // ".5" starts a number; a '.' before a non-digit is a period or ellipsis.
  if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) {
    tok = ScanNumber(lit);
    insert_semi_ = true;
    return tok;
  }
  // The first byte is consumed here, so each case below peeks at what follows it.
  Advance();
  // Picks the longer token when the next byte matches: '=' followed by '=' gives kEql and consumes
  // both, otherwise kAssign.
  auto two = [&](int next, Tok yes, Tok no) {
    if (Peek() == next) {
      Advance();
      return yes;
    }
    return no;
  };
  switch (c) {
    case '"':
      tok = ScanString(lit);
      semi = true;
      break;
    case '`':
      tok = ScanRawString(lit);
      semi = true;
      break;
    case '\'':
      tok = ScanRune(lit);
      semi = true;
      break;
    case '(':
      tok = Tok::kLParen;
      break;
    case ')':
      tok = Tok::kRParen;
      semi = true;
      break;
    case '[':
      tok = Tok::kLBrack;
      break;
    case ']':
      tok = Tok::kRBrack;
      semi = true;
      break;
    case '{':
      tok = Tok::kLBrace;
      break;
    case '}':
      tok = Tok::kRBrace;
      semi = true;
      break;
    case ',':
      tok = Tok::kComma;
      break;
    case ';':
      tok = Tok::kSemicolon;
      *lit = ";";
      break;
    case '~':
      tok = Tok::kTilde;
      break;
    case '.':
      // Two dots without a third give only a period; the second dot is scanned next.
      if (Peek() == '.' && Peek(1) == '.') {
        Advance();
        Advance();
        tok = Tok::kEllipsis;
      } else {
        tok = Tok::kPeriod;
      }
      break;
    case ':':
      tok = two('=', Tok::kDefine, Tok::kColon);
      break;
    case '+':
      if (Peek() == '+') {
        Advance();
        tok = Tok::kInc;
        semi = true;
      } else {
        tok = two('=', Tok::kAddAssign, Tok::kAdd);
      }
      break;
    case '-':
      if (Peek() == '-') {
        Advance();
        tok = Tok::kDec;
        semi = true;
      } else {
        tok = two('=', Tok::kSubAssign, Tok::kSub);
      }
      break;
    case '*':
      tok = two('=', Tok::kMulAssign, Tok::kMul);
      break;
    case '/':
      tok = two('=', Tok::kQuoAssign, Tok::kQuo);
      break;
    case '%':
      tok = two('=', Tok::kRemAssign, Tok::kRem);
      break;
    case '^':
      tok = two('=', Tok::kXorAssign, Tok::kXor);
      break;
    case '=':
      tok = two('=', Tok::kEql, Tok::kAssign);
      break;
    case '!':
      tok = two('=', Tok::kNeq, Tok::kNot);
      break;
    case '<':
      if (Peek() == '-') {
        Advance();
        tok = Tok::kArrow;
      } else if (Peek() == '<') {
        Advance();
        tok = two('=', Tok::kShlAssign, Tok::kShl);
      } else {
        tok = two('=', Tok::kLeq, Tok::kLss);
      }
      break;
    case '>':
      if (Peek() == '>') {
        Advance();
        tok = two('=', Tok::kShrAssign, Tok::kShr);
      } else {
        tok = two('=', Tok::kGeq, Tok::kGtr);
      }
      break;
    case '&':
      if (Peek() == '^') {
        Advance();
        tok = two('=', Tok::kAndNotAssign, Tok::kAndNot);
      } else if (Peek() == '&') {
        Advance();
        tok = Tok::kLAnd;
      } else {
        tok = two('=', Tok::kAndAssign, Tok::kAnd);
      }
      break;
    case '|':
      if (Peek() == '|') {
        Advance();
        tok = Tok::kLOr;
      } else {
        tok = two('=', Tok::kOrAssign, Tok::kOr);
      }
      break;
    default: {
      std::string ch;
      // The one-byte advance is undone and the whole UTF-8 sequence decoded, so the message shows
      // the full character and no continuation byte is reported as another invalid character.
      if (c >= 0x80) {
        --off_;
        --col_;
        auto [r, n] = utf8::Decode(src_.substr(off_));
        for (size_t i = 0; i < n; ++i) Advance();
        utf8::Append(ch, r);
      } else {
        ch = std::string(1, static_cast<char>(c));
      }
      Error(*pos, "invalid character " + ch);
      tok = Tok::kIllegal;
      // An invalid character leaves semicolon insertion as the previous token set it.
      semi = insert_semi_;
      break;
    }
  }
  insert_semi_ = semi;
  return tok;
}

// Numbers: decimal, 0x, 0o, 0b, legacy octal, floats with exponents, hex floats, imaginary
// suffix, and '_' separators between digits.
Tok Scanner::ScanNumber(std::string* lit) {
  size_t start = off_;
  Pos pos = Here();
  Tok tok = Tok::kInt;
  // Skips '_' anywhere among the digits and counts the rest. Bases 2 and 8 accept every decimal
  // digit here so the check at the end can name the one out of range.
  auto digits = [&](int base) {
    int count = 0;
    while (true) {
      int c = Peek();
      if (c == '_') {
        Advance();
        continue;
      }
      bool ok = base == 16 ? IsHex(c) : IsDigit(c);
      if (!ok) break;
      ++count;
      Advance();
    }
    return count;
  };
  int base = 10;
  if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
    base = 16;
    Advance();
    Advance();
  } else if (Peek() == '0' &&
             (Peek(1) == 'o' || Peek(1) == 'O' || Peek(1) == 'b' || Peek(1) == 'B')) {
    base = (Peek(1) == 'b' || Peek(1) == 'B') ? 2 : 8;
    Advance();
    Advance();
  }
  // A number starting with '.' has no integer part to read.
  if (Peek() != '.') digits(base);
  if (Peek() == '.') {
    tok = Tok::kFloat;
    Advance();
    digits(base == 16 ? 16 : 10);
  }
  int e = Peek();
  // Only decimal takes an e exponent and only hex a p exponent; binary and octal take neither.
  // Example: "0x1p-2" reads hex digit 1, then p, the sign and 2, and becomes a float.
  if ((base == 16 && (e == 'p' || e == 'P')) || (base == 10 && (e == 'e' || e == 'E'))) {
    tok = Tok::kFloat;
    Advance();
    if (Peek() == '+' || Peek() == '-') Advance();
    if (digits(10) == 0) Error(pos, "exponent has no digits");
  }
  if (Peek() == 'i') {
    tok = Tok::kImag;
    Advance();
  }
  *lit = std::string(src_.substr(start, off_ - start));
  // Digits out of range for the base ("0b102", "09" as an integer).
  if (tok == Tok::kInt && (base == 2 || base == 8)) {
    // Index 2 skips the 0b or 0o prefix. Example: "0b102" checks 1, 0, then 2, which is >= 2, and
    // reports it as a binary digit.
    for (size_t i = 2; i < lit->size(); ++i) {
      char c = (*lit)[i];
      if (c != '_' && c - '0' >= base) {
        Error(pos, "invalid digit '" + std::string(1, c) + "' in " +
                       (base == 2 ? "binary" : "octal") + " literal");
        break;
      }
    }
  } else if (tok == Tok::kInt && base == 10 && lit->size() > 1 && (*lit)[0] == '0') {
    // A decimal integer with a leading 0 and more digits is legacy octal, so "09" is an error but
    // "0", "09.5" (a float) and "09i" are not.
    for (char c : *lit) {
      if (c == '8' || c == '9') {
        Error(pos, "invalid digit '" + std::string(1, c) + "' in octal literal");
        break;
      }
    }
  }
  return tok;
}

void Scanner::ScanEscape(char quote) {
  Pos pos = Here();
  int c = Peek();
  int n = 0, base = 0;
  switch (c) {
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
    case '\\':
      Advance();
      return;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
      n = 3, base = 8;
      break;
    case 'x':
      Advance();
      n = 2, base = 16;
      break;
    case 'u':
      Advance();
      n = 4, base = 16;
      break;
    case 'U':
      Advance();
      n = 8, base = 16;
      break;
    default:
      if (c == quote) {
        Advance();
        return;
      }
      Error(pos, "unknown escape sequence");
      return;
  }
  for (int i = 0; i < n; ++i) {
    int d = Peek();
    bool ok = base == 8 ? (d >= '0' && d <= '7') : IsHex(d);
    if (!ok) {
      Error(pos, "invalid character in escape sequence");
      return;
    }
    Advance();
  }
}

Tok Scanner::ScanString(std::string* lit) {
  // Called after the opening quote was consumed, so the literal starts one byte back. A newline or
  // end of input ends it with an error and is not consumed, so that newline can still insert a
  // semicolon.
  size_t start = off_ - 1;
  Pos pos{file_, line_, col_ - 1};
  while (true) {
    int c = Peek();
    if (c == '"') {
      Advance();
      break;
    }
    if (c == '\n' || c == -1) {
      Error(pos, "string literal not terminated");
      break;
    }
    Advance();
    // Escapes are checked but kept as written; UnquoteLiteral decodes them.
    if (c == '\\') ScanEscape('"');
  }
  *lit = std::string(src_.substr(start, off_ - start));
  return Tok::kString;
}

// Takes every byte, newlines included, up to the next backquote; there are no escapes.
Tok Scanner::ScanRawString(std::string* lit) {
  size_t start = off_ - 1;
  Pos pos{file_, line_, col_ - 1};
  while (true) {
    int c = Peek();
    if (c == -1) {
      Error(pos, "raw string literal not terminated");
      break;
    }
    Advance();
    if (c == '`') break;
  }
  *lit = std::string(src_.substr(start, off_ - start));
  return Tok::kString;
}

Tok Scanner::ScanRune(std::string* lit) {
  size_t start = off_ - 1;
  Pos pos{file_, line_, col_ - 1};
  int count = 0;
  while (true) {
    int c = Peek();
    if (c == '\'') {
      Advance();
      break;
    }
    if (c == '\n' || c == -1) {
      Error(pos, "rune literal not terminated");
      *lit = "'?'";
      return Tok::kChar;
    }
    ++count;
    if (c >= 0x80) {
      auto [r, n] = utf8::Decode(src_.substr(off_));
      (void)r;
      for (size_t i = 0; i < n; ++i) Advance();
      continue;
    }
    Advance();
    if (c == '\\') ScanEscape('\'');
  }
  *lit = std::string(src_.substr(start, off_ - start));
  if (count != 1) Error(pos, "more than one character in rune literal");
  return Tok::kChar;
}

bool UnquoteLiteral(std::string_view lit, std::string* out) {
  out->clear();
  // Fewer than two bytes cannot hold both quotes.
  if (lit.size() < 2) return false;
  char q = lit[0];
  std::string_view body = lit.substr(1, lit.size() - 2);
  if (q == '`') {
    for (char c : body)
      if (c != '\r') out->push_back(c);
    return true;
  }
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c != '\\') {
      out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return false;
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out->push_back('\a');
        continue;
      case 'b':
        out->push_back('\b');
        continue;
      case 'f':
        out->push_back('\f');
        continue;
      case 'n':
        out->push_back('\n');
        continue;
      case 'r':
        out->push_back('\r');
        continue;
      case 't':
        out->push_back('\t');
        continue;
      case 'v':
        out->push_back('\v');
        continue;
      case '\\':
        out->push_back('\\');
        continue;
      case '\'':
      case '"':
        out->push_back(e);
        continue;
      default:
        break;
    }
    int n = 0, base = 16;
    bool byte_value = false;
    if (e >= '0' && e <= '7') {
      n = 2, base = 8, byte_value = true;
      // The escape letter is itself the first octal digit, so i steps back to it and three digits
      // are read.
      --i;
      n = 3;
    } else if (e == 'x') {
      n = 2, byte_value = true;
    } else if (e == 'u') {
      n = 4;
    } else if (e == 'U') {
      n = 8;
    } else {
      return false;
    }
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
      if (i >= body.size()) return false;
      char d = body[i++];
      int dv = std::isdigit(static_cast<unsigned char>(d))    ? d - '0'
               : std::isxdigit(static_cast<unsigned char>(d)) ? (std::tolower(d) - 'a' + 10)
                                                              : 99;
      // A byte that is no digit of either kind maps to 99, above every base, so it fails.
      if (dv >= base) return false;
      v = v * base + dv;
    }
    if (byte_value) {
      // Example: \377 is 255 and fits a byte; \400 is 256 and fails.
      if (v > 255) return false;
      out->push_back(static_cast<char>(v));
    } else {
      // Code points above U+10FFFF and the surrogates U+D800-U+DFFF have no UTF-8 encoding.
      if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
      utf8::Append(*out, v);
    }
  }
  return true;
}

}  // namespace drovo::interp
