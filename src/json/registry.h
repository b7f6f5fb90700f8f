// The process-wide table of per-type JSON encoders and decoders.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"

namespace drovo::json::detail {

// The registered functions of `type`, or empty functions. Safe from any thread.
EncodeFn EncoderOf(const rt::Type* type);
DecodeFn DecoderOf(const rt::Type* type);
// True when no function is registered at all (the common fast path).
bool RegistryEmpty();

// Go's compact with HTML escaping of checked JSON text: insignificant blanks dropped, "<", ">",
// "&", U+2028 and U+2029 escaped.
std::string Compact(std::string_view checked);

}  // namespace drovo::json::detail
