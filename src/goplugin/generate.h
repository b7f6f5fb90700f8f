// The text of a package's symbol file, from the checker's view of the package.
#pragma once

#include <string>

#include "base/error.h"
#include "check/checker.h"

namespace drovo::goplugin {

// Generates and formats the symbol file of `pkg` (checked within `prog`) for package `dest`.
// Errors: "failed to format source: %s: %s" (gofmt's message, then the unformatted text).
Result<std::string> GenerateSymbols(interp::Program& prog, interp::Package& pkg,
                                    const std::string& dest);

}  // namespace drovo::goplugin
