// Go declarations of described types, so that a record shared by C++ and Go code is declared
// once (in C++) and the Go source of the package that offers it to plugins is generated.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "rt/type.h"

namespace drovo::rt {

// Go source of package `package_name` declaring the named types in `types` and every named type
// they refer to (records as structs with their tags, named scalars, lists and maps as
// `type Name <underlying>`), in the order given and then as first referred to. Every named type
// becomes a type of this one package, whatever its import path. Fails for two different types of
// one name, unnamed types in `types`, and invalid descriptors.
Result<std::string> GoDeclarations(const std::vector<const Type*>& types,
                                   const std::string& package_name);

}  // namespace drovo::rt
