// The Go source of the tool's packages, compiled into the binary.
#pragma once

#include <span>
#include <string_view>

namespace drovo::pluginapi {

struct GoFile {
  std::string_view package;  // import path
  std::string_view name;     // file name within the package directory
  std::string_view text;
};

std::span<const GoFile> GoFiles();

}  // namespace drovo::pluginapi
