// Rewriting import configurations and Go sources in place for the tool hook.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "gofmt_tool.h"
#include "goplugin/namespace.h"
#include "patch_text.h"
#include "syntax/parser.h"
#include "syntax/scanner.h"

namespace drovo::goplugin {
namespace {

using interp::AstArena;
using interp::Node;
using interp::NodeKind;
using interp::SyntaxError;
using interp::Tok;

// A purely textual prefix test: any path whose first characters equal `ns` counts as already
// namespaced.
bool KeepsPath(std::string_view import_path, std::string_view ns) {
  return IsStdPackage(import_path) || import_path.starts_with(ns);
}

// Overwrites an existing file (truncated, never created: the toolchain made it).
Error Overwrite(const std::string& path, std::string_view data) {
  // Without O_CREAT a missing file fails with the open error instead of being created, and O_TRUNC
  // drops the old content before the first write.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd.valid())
    return Error::New(Sprintf("error when overriding %s: %s", path,
                              Error::PathError("open", path, errno).message()));
  // write may accept only part of the buffer, so the loop advances past what was written until
  // nothing is left; EINTR retries the same bytes.
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Error::New(Sprintf("error writing to %s: %s", path,
                                Error::PathError("write", path, errno).message()));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The lines of a text, split at "\n" only (a "\r" stays in its line, so rewriting a rewritten
// text changes nothing); no final empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  // "a\nb\n" and "a\nb" both give {"a", "b"}, and an empty text gives no lines, so callers add the
  // final newline themselves.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Byte offsets of the starts of the lines of `text` (line 1 at index 0).
std::vector<size_t> LineStarts(std::string_view text) {
  // "ab\ncd" gives {0, 3}; a trailing newline adds one more start, equal to text.size().
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

// Needs at least one error, which the caller guarantees. With three errors it reads "f.go:2:5: msg
// (and 2 more errors)".
std::string ParseErrorText(const std::string& name, const std::vector<SyntaxError>& errors) {
  const SyntaxError& e = errors.front();
  std::string text = Sprintf("%s:%d:%d: %s", name, e.pos.line, e.pos.col, e.message);
  if (errors.size() == 2) text += " (and 1 more error)";
  if (errors.size() > 2) text += Sprintf(" (and %d more errors)", errors.size() - 1);
  return text;
}

}  // namespace

// Each output line ends in "\n", so a text without a final newline gains one. For example, with ns
// "plug" the line "packagefile example.com/m=/w/b001/_pkg_.a" becomes "packagefile
// plug.example.com/m=/w/b001/_pkg_.a". Only the key before "=" decides, and only the key is
// prefixed.
Result<std::string> NamespaceImportConfig(std::string_view text, std::string_view ns) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::string_view line : Lines(text)) {
    size_t blank = line.find(' ');
    std::string_view directive = line.substr(0, blank);
    if (directive == "packagefile" || directive == "importmap") {
      std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
      size_t eq = rest.find('=');
      // A packagefile or importmap line with no space or no "=" aborts the whole rewrite; with no
      // space, `rest` is empty, so the message ends after the colon.
      if (blank == std::string_view::npos || eq == std::string_view::npos)
        return Error::New(Sprintf("bad packagefile/importmap line: %s", rest));
      if (!KeepsPath(rest.substr(0, eq), ns)) {
        out.append(directive).append(" ").append(ns).append(".").append(rest).append("\n");
        continue;
      }
    }
    // Other directives, comments and kept paths are copied unchanged.
    out.append(line).append("\n");
  }
  return out;
}

Result<std::optional<std::string>> NamespaceGoImports(std::string_view text,
                                                      const std::string& name,
                                                      std::string_view ns) {
  AstArena arena;
  std::vector<SyntaxError> syntax;
  Node* file = interp::ParseFile(text, 0, &arena, &syntax);
  if (!syntax.empty())
    return Error::New(Sprintf("error parsing %s: %s", name, ParseErrorText(name, syntax)));

  // (offset, length, replacement) of every import path literal to rename, in source order.
  struct Edit {
    size_t offset;
    size_t length;
    std::string text;
  };
  std::vector<Edit> edits;
  // The parser gives 1-based line and column positions; these starts turn them into byte offsets
  // into `text`.
  std::vector<size_t> starts = LineStarts(text);
  size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (Node* decl : file->list) {
    // Only import declarations; var, const and type declarations share kGenDecl but carry a
    // different op.
    if (decl->kind != NodeKind::kGenDecl || decl->op != Tok::kImport) continue;
    for (Node* spec : decl->list) {
      // `b` holds the path literal of the spec; a spec without one is skipped.
      Node* lit = spec->b;
      if (!lit) continue;
      std::string import_path;
      if (!interp::UnquoteLiteral(lit->name, &import_path))
        return Error::New(
            Sprintf("error when unquoting import path %s: %s", lit->name, "invalid syntax"));
      if (KeepsPath(import_path, ns)) continue;
      size_t offset = starts[lit->pos.line - 1] + static_cast<size_t>(lit->pos.col - 1) +
                      (lit->pos.line == 1 ? bom : 0);
      edits.push_back({offset, lit->name.size(), Quote(PackageNamespace(import_path, ns))});
    }
  }
  // An empty optional means nothing changed, which lets PatchGoSource leave the file untouched.
  if (edits.empty()) return std::optional<std::string>();
  std::string patched(text);
  // Edits are applied from last to first, so a replacement longer than its literal does not shift
  // the offsets of edits still to come.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it)
    patched.replace(it->offset, it->length, it->text);
  return std::optional<std::string>(std::move(patched));
}

Error PatchImportConfig(const std::string& path, std::string_view ns) {
  Result<std::string> text = fs::ReadFile(path);
  if (!text) return Error::New(Sprintf("error reading %s: %s", path, text.error().message()));
  Result<std::string> patched = NamespaceImportConfig(*text, ns);
  // The configuration error is returned as is, without the path; the caller's wrapping supplies
  // context.
  if (!patched) return patched.error();
  return Overwrite(path, *patched);
}

Error PatchGoSource(const std::string& path, std::string_view ns) {
  Result<std::string> text = fs::ReadFile(path);
  if (!text) return Error::New(Sprintf("error reading %s: %s", path, text.error().message()));
  // Only the base name appears in parse and format errors.
  std::string name = path::Base(path);
  Result<std::optional<std::string>> patched = NamespaceGoImports(*text, name, ns);
  if (!patched) return patched.error();
  if (!*patched) return {};  // nothing to rename: the file is not touched
  // Formatting runs on the renamed text, because the longer literals can change the alignment that
  // the formatter restores.
  Result<std::string> formatted = FormatGoSource(**patched);
  if (!formatted)
    return Error::New(Sprintf("error formatting %s: %s", name, formatted.error().message()));
  return Overwrite(path, *formatted);
}

}  // namespace drovo::goplugin
