// Symbol tables for compiled Go packages: for one package, a Go source file whose init function
// fills Symbols[<import path>/<package name>] with a reflected value per exported name, the form
// the interpreter's tables of the tool's own packages have.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace drovo::goplugin {

// Receives the generated file; called once, only after the whole text has been generated.
using Writer = std::function<Error(std::string_view)>;

struct Extractor {
  std::string Dest;  // package clause of the generated file
  std::string Dir;   // where the package is loaded from (a module or a GOPATH tree)

  // Generates the symbol file of the package `id` (an import path, or a path relative to Dir)
  // and writes it. Returns the package's import path. Needs the `go` command (to locate
  // packages) and `gofmt`; types come from the interpreter's checker. Errors:
  // "while loading package: %s", "while visiting package: %s", "no package found",
  // "while generating package symbols: %s", "while writing package symbols: %s".
  Result<std::string> Extract(std::string_view id, const Writer& writer) const;
};

// The key of a package in a symbol table: "a/b/c" named c gives "a/b/c/c".
std::string SymbolTableKey(std::string_view import_path, std::string_view name);

}  // namespace drovo::goplugin
