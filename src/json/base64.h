// Standard base64 (with padding), as encoding/json writes []byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovo::json::detail {

std::string Base64Encode(std::string_view in);
// The decoded bytes, or the offset of the first bad input byte.
std::optional<std::string> Base64Decode(std::string_view in, size_t* bad_offset);

}  // namespace drovo::json::detail
