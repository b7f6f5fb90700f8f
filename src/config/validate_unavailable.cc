// Validation when the build has no assertion engine.
#include "config/config.h"

namespace drovo::config {

Error DrovoConfig::Validate() const {
  return Error::New("configuration validation is not available: the assertion engine is not built");
}

}  // namespace drovo::config
