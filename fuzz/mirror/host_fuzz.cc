// Host names and upstream URLs reach the mirror from clients (Host headers, /register) and from
// its configuration: the mirror host pattern and URL parsing with password redaction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mirror/mirror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string upstream = drovo::mirror::MirrorHostUpstream(text);
  // The captured upstream is what comes before the match.
  if (text.compare(0, upstream.size(), upstream) != 0) std::abort();
  // A password given in a URL never shows in its redacted form.
  std::string secret = "Zq9SeCrEt";
  std::string url = "http://user:" + secret + "@" + text;
  if (text.find(secret) == std::string::npos &&
      drovo::mirror::RedactURL(url).find(secret) != std::string::npos) {
    std::abort();
  }
  (void)drovo::mirror::RedactURL(text);
  return 0;
}
