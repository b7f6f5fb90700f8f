// The process-wide table of per-type YAML decoders and encoders.
#pragma once

#include "rt/codec_registry.h"
#include "yaml/yaml.h"

namespace drovo::yaml::detail {

// The per-type encoders and decoders set with SetEncoder/SetDecoder.
rt::CodecRegistry<EncodeFn, DecodeFn>& Codecs();

}  // namespace drovo::yaml::detail
