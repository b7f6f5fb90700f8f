// Test helpers: a registry served on 127.0.0.1 in a thread, and a small blocking HTTP client.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ociregistry/engine.h"
#include "ociregistry/http.h"

namespace drovo::ociregistry::testing {

struct HttpResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request on a new connection to `address` ("host:port").
HttpResult Fetch(const std::string& address, const std::string& method, const std::string& target,
                 const std::string& body = "",
                 const std::vector<std::pair<std::string, std::string>>& headers = {});

// Sends raw bytes, then closes the connection without reading (a client going away).
void SendRawAndClose(const std::string& address, const std::string& bytes);

// An Engine behind an HttpServer on 127.0.0.1:0, served by a thread until destroyed.
class ServedEngine {
 public:
  // With `nonblocking`, the listener is in non-blocking mode, as one shared with a Go listener.
  explicit ServedEngine(EngineConfig config, ServerOptions options = {}, bool nonblocking = false);
  ~ServedEngine();
  const std::string& address() const { return address_; }
  // Stops serving (as the destructor does); returns Shutdown's error.
  Error Stop();
  Engine& engine() { return *engine_; }

 private:
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<HttpServer> server_;
  std::string address_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace drovo::ociregistry::testing
