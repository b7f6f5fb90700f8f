// Go's net.SplitHostPort and the text form of TCP endpoints.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace drovo::httpsproxy::detail {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port". Errors read "address <hostport>: <why>" as Go's AddrError
// (why: "missing port in address", "too many colons in address", "missing ']' in address",
// "unexpected '[' in address", "unexpected ']' in address").
Result<HostPort> SplitHostPort(std::string_view hostport);

// "host:port", with brackets around a host containing a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace drovo::httpsproxy::detail
