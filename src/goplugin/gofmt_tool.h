// The Go toolchain's own formatter, run as a program: generated and patched Go source is printed
// exactly as the toolchain prints it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace drovo::goplugin {

// Formats Go source text with gofmt: the one found in $GOROOT/bin, else on PATH, else under
// `go env GOROOT`. The error of a text gofmt refuses is its standard error, trimmed.
Result<std::string> FormatGoSource(std::string_view text);

}  // namespace drovo::goplugin
