// The process-wide table of per-type YAML decoders and encoders.
#pragma once

#include "yaml/yaml.h"

namespace drovo::yaml::detail {

// The registered functions of `type`, or empty functions. Safe from any thread.
DecodeFn DecoderOf(const rt::Type* type);
EncodeFn EncoderOf(const rt::Type* type);
// True when no function is registered at all (the common fast path).
bool RegistryEmpty();

}  // namespace drovo::yaml::detail
