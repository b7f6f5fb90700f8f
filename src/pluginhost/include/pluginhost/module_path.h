// Reading a plugin module's path from its go.mod.
#pragma once

#include <string>
#include <string_view>

namespace drovo::pluginhost {

// The module path declared by a go.mod text: the rest of the first line that, with any //
// comment cut and blanks trimmed, starts with "module" and white space; a quoted path is
// unquoted (badly quoted gives ""). "" when there is no such line.
std::string ModulePath(std::string_view go_mod);

}  // namespace drovo::pluginhost
