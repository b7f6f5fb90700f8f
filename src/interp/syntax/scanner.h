// The Go scanner: turns source text into tokens, inserting semicolons by Go's rule.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "syntax/token.h"

namespace drovo::interp {

class Scanner {
 public:
  // Errors are reported through `on_error` (position, message); scanning always continues.
  using ErrorHandler = std::function<void(Pos, const std::string&)>;
  Scanner(std::string_view src, int32_t file, ErrorHandler on_error);
  // Scans from byte `offset` of `src`, which is at position `at` (a token's start).
  Scanner(std::string_view src, Pos at, size_t offset, ErrorHandler on_error);

  // Scans the next token. For literals and identifiers `lit` holds the source text; for an
  // automatically inserted semicolon `lit` is "\n" (or "" at end of file).
  Tok Next(Pos* pos, std::string* lit);
  // The byte offset just past the token scanned last.
  size_t offset() const { return off_; }

 private:
  int Peek(size_t ahead = 0) const;
  void Advance();
  void Error(Pos pos, const std::string& msg);
  Tok ScanNumber(std::string* lit);
  void ScanEscape(char quote);
  Tok ScanString(std::string* lit);
  Tok ScanRawString(std::string* lit);
  Tok ScanRune(std::string* lit);
  bool SkipComment(bool* had_newline);  // at '/', returns false when not a comment
  Pos Here() const { return Pos{file_, line_, col_}; }

  std::string_view src_;
  int32_t file_;
  ErrorHandler on_error_;
  size_t off_ = 0;
  int32_t line_ = 1;
  int32_t col_ = 1;
  bool insert_semi_ = false;
};

// Decodes the value of a Go string or rune literal (quotes included). Returns false when invalid.
bool UnquoteLiteral(std::string_view lit, std::string* out);

}  // namespace drovo::interp
