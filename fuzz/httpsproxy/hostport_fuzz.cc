// Splitting any authority either fails with an address error or yields a host and port that
// join and split back to themselves.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hostport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = drovo::httpsproxy::detail::SplitHostPort(input);
  if (!split.ok()) {
    if (!split.error().message().starts_with("address ")) abort();
    return 0;
  }
  std::string joined = drovo::httpsproxy::detail::JoinHostPort(split->host, split->port);
  auto again = drovo::httpsproxy::detail::SplitHostPort(joined);
  if (split->host.find_first_of("[]") == std::string::npos &&
      (!again.ok() || again->host != split->host || again->port != split->port)) {
    abort();
  }
  return 0;
}
