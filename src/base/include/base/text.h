// ASCII text helpers shared by the protocol and command-line code: HTTP header names, URL
// components and flag texts are ASCII by definition, so none of these depend on the locale.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace drovo::text {

// `s` with the letters A-Z lowered; every other byte as it is.
std::string AsciiLower(std::string_view s);

// `s` without leading and trailing spaces, tabs, line ends, vertical tabs and form feeds.
std::string_view TrimSpace(std::string_view s);

// Percent-encodes (upper-case hex) every byte except RFC 3986's unreserved ones (letters, digits,
// '-', '_', '.', '~') and those listed in `keep`.
std::string PercentEncode(std::string_view s, std::string_view keep = {});

// The parts of an HTTP authentication challenge (a WWW-Authenticate value such as
// `Bearer realm="https://auth",service="registry"`): "scheme" lowered, and each parameter under
// its lowered name, quoted values unescaped, unquoted ones trimmed.
std::map<std::string, std::string> ParseAuthChallenge(std::string_view header);

}  // namespace drovo::text
