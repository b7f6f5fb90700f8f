// Internals shared by the library's source files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flag.h"

namespace drovo::cli::internal {

// Go's strconv.ParseBool and strconv.ParseInt(text, 0, 64). The int error is Go's text
// ("strconv.ParseInt: parsing \"x\": invalid syntax"); `range_error` tells the two kinds apart.
std::optional<bool> ParseBool(std::string_view text);
Result<int64_t> ParseInt(std::string_view text, bool* range_error = nullptr);

// Applies the flag's environment variables (the first set and non-empty one). Returns whether one
// applied, or the parse error "could not parse %q as %s value for flag %s: %s".
Result<bool> ApplyEnv(Flag& flag);

// Parses `args` as Go's flag package does for the flags in `flags` (their values are updated and
// `set` marks those given) and returns the positional arguments. Parse errors read as Go's
// ("flag provided but not defined: -x", "flag needs an argument: -x", ...).
Result<std::vector<std::string>> ParseArgs(std::vector<Flag>& flags, std::vector<bool>& set,
                                           const std::vector<std::string>& args);

// Aligns the first tab-separated cell of consecutive lines that contain a tab, padding each to the
// widest cell plus two blanks (the layout of Go's text/tabwriter as help pages use it).
std::string AlignColumns(std::string_view text);

}  // namespace drovo::cli::internal
