// The Go interpreter's public surface. It knows nothing of the host application: it parses,
// type-checks and runs Go packages, with the standard-library subset implemented natively.
#pragma once

#include <string>
#include <vector>

namespace drovo::interp {

struct SourceFile {
  std::string name;  // used in positions: "name:line:col"
  std::string text;
};

struct RunOptions {
  std::vector<std::string> args;  // os.Args
};

// Parses, type-checks and runs the main package made of `files`. Compile errors are written
// to standard error as "file:line:col: message" and give status 1; an unrecovered panic prints
// "panic: ..." with a goroutine header and gives status 2; os.Exit(n) gives n. Runs once per
// process: goroutines still alive when main returns are left parked (the caller is expected to
// exit). Not thread-safe.
int RunMain(const std::vector<SourceFile>& files, const RunOptions& options);

// Parses and type-checks `files` as package main without running it. Returns the errors as
// "file:line:col: message" lines (empty when the package is valid). Never crashes or hangs on
// any input text.
std::vector<std::string> Check(const std::vector<SourceFile>& files);

}  // namespace drovo::interp
