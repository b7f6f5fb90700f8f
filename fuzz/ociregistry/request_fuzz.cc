// Request routing: the target parser and the engine's dispatch of a whole request (method line,
// target, headers, body) against an empty, read-only registry.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "ociregistry/digest.h"
#include "ociregistry/engine.h"
#include "ociregistry/route.h"

using namespace drovo;
using namespace drovo::ociregistry;

namespace {

// The temporary directory and engine are made on first call and reused by every input. The
// directory is static too, so the root path stays valid for the engine's lifetime.
Engine& TheEngine() {
  static fs::TempDir dir = std::move(*fs::TempDir::Make("ociregistry-fuzz"));
  static Engine engine([] {
    EngineConfig config;
    config.root = dir.path();
    // The engine works read-only over an empty root.
    config.read_only = true;
    return config;
  }());
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Layout: "<method> <target>\n<header lines>\n\n<body>"; missing parts are empty.
  size_t line_end = input.find('\n');
  std::string_view first = input.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? "" : input.substr(line_end + 1);
  size_t space = first.find(' ');
  Request request;
  // Without a space, the whole line is the method and the target is empty.
  request.method = std::string(first.substr(0, space));
  request.target = space == std::string_view::npos ? "" : std::string(first.substr(space + 1));
  size_t body_start = rest.find("\n\n");
  std::string_view header_text = rest.substr(0, body_start);
  while (!header_text.empty()) {
    size_t nl = header_text.find('\n');
    std::string_view line = header_text.substr(0, nl);
    // Header lines without a colon are dropped. The value keeps what follows the colon, so "Host:
    // x" gives " x".
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(line.substr(colon + 1)));
    }
    header_text = nl == std::string_view::npos ? "" : header_text.substr(nl + 1);
  }
  // The body is everything after the first blank line. It lives on this stack frame and
  // request.body points at it, so the request must not outlive this call.
  StringBody body(body_start == std::string_view::npos ? ""
                                                       : std::string(rest.substr(body_start + 2)));
  request.body = &body;

  // The target's parts go through each validator on their own whatever they hold, before the whole
  // request is dispatched.
  Route route = ParseTarget(request.target);
  (void)ValidRepositoryName(route.name);
  (void)ValidTag(route.reference);
  (void)ParseDigest(route.reference);

  // The response is filled and then discarded; only crashes matter.
  Response response;
  TheEngine().Handle(request, response);
  return 0;
}
