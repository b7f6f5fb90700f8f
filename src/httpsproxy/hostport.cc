/*
 * Splits and joins "host:port" text as Go's net package does. The last colon separates the port. A
 * host in brackets must end right before that colon, and a host without brackets may contain no
 * colon. Any further bracket outside those positions is an error. The host and the port may each
 * be empty.
 */
#include "hostport.h"

namespace drovo::httpsproxy::detail {
namespace {

Error AddrError(std::string_view addr, std::string_view why) {
  return Error::New("address " + std::string(addr) + ": " + std::string(why));
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return AddrError(hostport, kMissingPort);
  std::string_view host;
  size_t open_search = 0, close_search = 0;
  // Indexing position 0 is safe here, because a colon was found, so the text is not empty.
  if (hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return AddrError(hostport, "missing ']' in address");
    if (end + 1 == hostport.size()) return AddrError(hostport, kMissingPort);
    // For "[::1]x:443", `end` is 4 and `colon` is 6, and the character after ']' is 'x', so the
    // error is "missing port". A ':' there instead would mean an extra colon.
    if (end + 1 != colon) {
      return AddrError(hostport, hostport[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = hostport.substr(1, end - 1);
    // In the bracketed form the opening '[' at index 0 and the ']' at `end` are allowed; the
    // searches below start past them.
    open_search = 1;
    close_search = end + 1;
  } else {
    host = hostport.substr(0, colon);
    // "a:b:c" gives the host "a:b", which still holds a colon, so it is rejected.
    if (host.find(':') != std::string_view::npos) return AddrError(hostport, kTooManyColons);
  }
  if (hostport.find('[', open_search) != std::string_view::npos) {
    return AddrError(hostport, "unexpected '[' in address");
  }
  if (hostport.find(']', close_search) != std::string_view::npos) {
    return AddrError(hostport, "unexpected ']' in address");
  }
  return HostPort{std::string(host), std::string(hostport.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // A colon in the host marks an IPv6 address, which needs brackets so that it can be split again.
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace drovo::httpsproxy::detail
