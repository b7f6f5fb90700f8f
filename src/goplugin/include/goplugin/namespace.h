// Moving a plugin's non-standard Go packages into a namespace of their own while the Go toolchain
// compiles them: `go build -toolexec "drovo tool go-toolexec --namespace N --workdir W"` runs
// GoToolExecNamespace in front of every compiler, assembler and linker invocation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace drovo::goplugin {

// namespace + "." + path: PackageNamespace("example.org/x", "1a2b3c4d") is
// "1a2b3c4d.example.org/x".
std::string PackageNamespace(std::string_view path, std::string_view ns);

// Whether an import path belongs to the standard library: no "/" (even with a dot), or a first
// element without a dot. "flag", "net/http/httptest" and "testing" count as non-standard: each
// plugin gets its own copy, since a process whose packages define one command-line flag twice
// fails.
bool IsStdPackage(std::string_view path);

// Rewrites the import configuration file `path` in place: the import path left of "=" in every
// packagefile/importmap line gains the namespace unless it is standard or already namespaced.
// Errors: "error reading %s: %s", "bad packagefile/importmap line: %s",
// "error when overriding %s: %s", "error writing to %s: %s".
Error PatchImportConfig(const std::string& path, std::string_view ns);

// Rewrites the import paths of Go source file `path` in place (and formats it with gofmt); a
// file that imports nothing to rename is not touched. Errors: "error reading %s: %s",
// "error parsing %s: %s", "error when unquoting import path %s: %s",
// "error when overriding %s: %s", "error writing to %s: %s".
Error PatchGoSource(const std::string& path, std::string_view ns);

// The work of the hook short of replacing the process: patches the files the tool command line
// `args` names for the package `import_path` and returns the command line to run.
// `work_dir` is the directory given with --workdir (its first "go-build*" entry is the Go
// command's own work directory, which $WORK names).
Result<std::vector<std::string>> PrepareToolCommand(std::string_view ns,
                                                    const std::string& work_dir,
                                                    std::string_view import_path,
                                                    std::vector<std::string> args);

// The hook: with no arguments it does nothing; otherwise it patches what PrepareToolCommand
// patches for the package named by TOOLEXEC_IMPORTPATH (nothing for a standard package) and
// replaces the process with args[0]. Returns only on failure.
Error GoToolExecNamespace(std::string_view ns, const std::string& work_dir,
                          const std::vector<std::string>& args);

}  // namespace drovo::goplugin
