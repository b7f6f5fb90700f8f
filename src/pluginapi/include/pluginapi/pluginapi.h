// The tool's packages as plugin code sees them: Go source of ours (src/pluginapi/go) whose
// body-less functions are bound to the tool's compiled modules. Plugins import them by these
// paths, e.g. "drovo.io/drovo/pkg/cluster", and their callbacks land in the plugin registry.
#pragma once

namespace drovo::pluginapi {

// The tool's module path: the prefix of the import paths of its packages.
inline constexpr const char* kModulePath = "drovo.io/drovo";

// Registers every package with the interpreter, once per process (later calls do nothing).
// Thread-safe. Must run before a plugin instance is created.
void RegisterPackages();

}  // namespace drovo::pluginapi
