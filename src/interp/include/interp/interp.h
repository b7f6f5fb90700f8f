// The Go interpreter's public surface. It knows nothing of the host application: it parses,
// type-checks and runs Go packages, with the standard-library subset implemented natively.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace drovo::interp {

struct SourceFile {
  std::string name;  // used in positions: "name:line:col"
  std::string text;
};

struct RunOptions {
  std::vector<std::string> args;  // os.Args
  std::set<std::string> tags;     // extra build tags (RunPackage)
};

// Parses, type-checks and runs the main package made of `files`. Compile errors are written
// to standard error as "file:line:col: message" and give status 1; an unrecovered panic prints
// "panic: ..." with a goroutine header and gives status 2; os.Exit(n) gives n. For a process
// that exits next: once main returns, the interpreter lock stays held and goroutines still
// alive are left parked. (Embedding hosts use interp/host.h instead.)
int RunMain(const std::vector<SourceFile>& files, const RunOptions& options);

// As RunMain, for the main package in directory `dir` of the host's file system: inside a
// module (the nearest go.mod upwards) its imports resolve through the module path and vendor/;
// inside $GOPATH/src through vendor directories and the GOPATH tree; otherwise only standard
// packages can be imported. Build constraints select the files, with `options.tags`.
int RunPackage(const std::string& dir, const RunOptions& options);

// Parses and type-checks `files` as package main without running it. Returns the errors as
// "file:line:col: message" lines (empty when the package is valid). Never crashes or hangs on
// any input text.
std::vector<std::string> Check(const std::vector<SourceFile>& files);

}  // namespace drovo::interp
