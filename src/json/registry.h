// The process-wide table of per-type JSON encoders and decoders.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"
#include "rt/codec_registry.h"

namespace drovo::json::detail {

// The per-type encoders and decoders set with SetEncoder/SetDecoder.
rt::CodecRegistry<EncodeFn, DecodeFn>& Codecs();

// Go's compact with HTML escaping of checked JSON text: insignificant blanks dropped, "<", ">",
// "&", U+2028 and U+2029 escaped.
std::string Compact(std::string_view checked);

}  // namespace drovo::json::detail
