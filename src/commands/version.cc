#include "commands/commands.h"

namespace drovo::commands {

std::string GetVersion() {
  // DROVO_VERSION_TEXT comes from the build (the DROVO_VERSION cache variable).
  std::string version = DROVO_VERSION_TEXT;
  return version.empty() ? "dev" : version;
}

}  // namespace drovo::commands
