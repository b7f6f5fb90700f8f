// Go's encoding/base64 StdEncoding (with padding), shared by the codecs: encoding/json writes
// []byte with it, go-yaml writes and reads !!binary with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovo::rt {

std::string Base64Encode(std::string_view in);
// The decoded bytes, or the offset of the first bad input byte.
std::optional<std::string> Base64Decode(std::string_view in, size_t* bad_offset);

}  // namespace drovo::rt
