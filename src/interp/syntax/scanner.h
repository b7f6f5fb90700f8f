// The Go scanner: turns source text into tokens, inserting semicolons by Go's rule.
#pragma once

#include <functional>
#include <optional>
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

  // Just after a '{' token: moves past its matching '}' without making tokens (bodies nobody
  // calls are only skipped). Strings, runes, raw strings and comments are stepped over, so
  // braces inside them do not count, and line directives still apply. Returns false, with the
  // scanner unmoved, on anything it does not expect (a literal or comment not terminated, end
  // of file): the caller then skips token by token, which reports the error.
  bool SkipBlock();

  // Inside a top-level const or var declaration item, after the token scanned last (`depth` 1
  // when that token opened a bracket): moves to the end of the item without making tokens, so
  // the next token is the ';' (written or inserted at a newline) or the group's ')' ending it.
  // Brackets are counted outside strings, runes, raw strings and comments; a newline ends the
  // item where Go inserts a semicolon. Returns false, with the scanner left where it stopped,
  // on anything it does not expect (a literal or comment not terminated, an unmatched closer,
  // a comment that may be a line directive): the caller then parses the item token by token.
  bool SkipDeclItem(int depth);

  // How many line directives have applied so far.
  int directives() const { return directives_; }

 private:
  // Where the last line directive applies from and what it says (col 0: none given).
  struct LineBase {
    int32_t file = 0, real_line = 0, real_col = 0, line = 0, col = 0;
  };

 public:
  // Where the scanner is, to scan from there again (a parse tried ahead and undone).
  struct Mark {
    size_t off;
    int32_t line, col;
    bool insert_semi;
    std::optional<LineBase> base;
  };
  Mark mark() const { return {off_, line_, col_, insert_semi_, base_}; }
  void Reset(const Mark& m) {
    off_ = m.off, line_ = m.line, col_ = m.col, insert_semi_ = m.insert_semi, base_ = m.base;
  }

  // Line directives (`//line file:line[:col]` at the start of a line, `/*line file:line[:col]*/`
  // anywhere) give the positions after them another file and line, as Go's do; `file_index`
  // returns the file-table index of a name (as LineDirectiveName stores it). Without one,
  // directives are plain comments.
  using FileIndex = std::function<int32_t(const std::string&)>;
  void set_file_index(FileIndex file_index) { file_index_ = std::move(file_index); }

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
  Pos Here() const;
  void LineDirective(std::string_view text, int32_t line, int32_t col);

  std::optional<LineBase> base_;
  int directives_ = 0;
  FileIndex file_index_;

  std::string_view src_;
  int32_t file_;
  ErrorHandler on_error_;
  size_t off_ = 0;
  int32_t line_ = 1;
  int32_t col_ = 1;
  bool insert_semi_ = false;
};

// A file name from a line directive is shown as written, never made absolute: the file table
// keeps it behind a NUL byte, which no path has. ShownFileName gives the name to show for an
// entry of the table and whether a directive gave it.
std::string LineDirectiveName(std::string_view name);
std::string_view ShownFileName(std::string_view stored, bool* from_directive = nullptr);

// Decodes the value of a Go string or rune literal (quotes included). Returns false when invalid.
bool UnquoteLiteral(std::string_view lit, std::string* out);

}  // namespace drovo::interp
