// URLs as the mirror reads them: scheme://[user[:password]@]host[:port][/path][?query][#fragment].
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace drovo::mirror::detail {

struct Url {
  std::string scheme;  // lower-case
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string host;  // host[:port], IPv6 in brackets
  std::string path;  // decoded
  std::string raw_query;
  std::string fragment;

  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;      // empty when none
  // The first value of a query parameter; nullopt when absent.
  std::optional<std::string> Query(std::string_view key) const;
  // The URL text (credentials included: never for logs).
  std::string String() const;
  // The URL text with the password replaced by "xxxxx".
  std::string Redacted() const;
};

// Errors read `parse "<text>": <reason>`, the text with its password hidden.
Result<Url> ParseUrl(std::string_view text);

// "host:port" into its parts; errors as "address %s: missing port in address".
Error SplitHostPort(std::string_view address, std::string& host, std::string& port);

}  // namespace drovo::mirror::detail
