// Go source files compiled into the binary, so programs run without a Go installation.
#pragma once

#include <span>
#include <string_view>

namespace drovo::interp {

struct EmbeddedFile {
  std::string_view package;  // import path ("fmt", "os/exec")
  std::string_view name;     // file name within the package directory
  std::string_view text;
};

// Our own Go half of the packages the interpreter implements (src/interp/lib/**/*.go).
std::span<const EmbeddedFile> GlueFiles();
// The non-test source of the standard packages taken from the Go toolchain, as installed.
std::span<const EmbeddedFile> StdFiles();

}  // namespace drovo::interp
