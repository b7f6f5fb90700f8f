// The scp stream watcher reads whatever two scp programs exchange. Whatever the bytes, it must
// end, and the messages it finds must not depend on how the stream was cut into reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "detail/scp_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size of the second pass.
  size_t step = 1 + data[0] % 17;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  drovo::sshclient::detail::ScpStreamWatcher whole;
  std::vector<std::string> at_once = whole.Feed(stream);

  drovo::sshclient::detail::ScpStreamWatcher pieces;
  std::vector<std::string> piecewise;
  for (size_t i = 0; i < stream.size(); i += step) {
    for (std::string& m : pieces.Feed(stream.substr(i, step))) piecewise.push_back(std::move(m));
  }
  if (at_once != piecewise) std::abort();
  return 0;
}
