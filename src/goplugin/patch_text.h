// The text transformations behind the hook's file patches, without the files: what the fuzz
// target and the tests drive directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace drovo::goplugin {

// The import configuration `text` with every non-standard, not yet namespaced import path of its
// packagefile/importmap lines namespaced; every line ends in "\n".
// Error: "bad packagefile/importmap line: %s".
Result<std::string> NamespaceImportConfig(std::string_view text, std::string_view ns);

// Go source `text` (shown as `name` in errors) with its import path literals renamed, before
// formatting; nullopt when no import needs renaming. Errors: "error parsing %s: %s",
// "error when unquoting import path %s: %s".
Result<std::optional<std::string>> NamespaceGoImports(std::string_view text,
                                                      const std::string& name, std::string_view ns);

}  // namespace drovo::goplugin
