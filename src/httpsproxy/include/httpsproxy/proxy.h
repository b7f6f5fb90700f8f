// A CONNECT-only HTTP proxy on the loopback interface with a hijack table.
//
// A tunnel asked for a host named in the table goes to the address the table gives; every other
// tunnel goes to the requested host itself. The proxy never looks inside a tunnel, so TLS runs end
// to end. Any method other than CONNECT is answered with 405.
//
// Thread safety: every method may be called from any thread, except that Shutdown and the
// destructor must not run concurrently with each other.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace drovo::httpsproxy {

struct ProxyOptions {
  // How long opening the connection to a tunnel's target may take (name lookup included).
  std::chrono::nanoseconds dial_timeout = std::chrono::seconds(10);
};

class Proxy {
 public:
  // Listens on `listen_address` (host:port; port 0 lets the system choose) and serves on a
  // background thread. Error: "while creating proxy listener: %s".
  static Result<std::unique_ptr<Proxy>> Start(std::string_view listen_address,
                                              ProxyOptions options = {});

  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;
  // Closes the listener, every client connection and every tunnel, and joins the thread.
  ~Proxy();

  // The listening address as host:port, with the port the system chose.
  const std::string& Addr() const;

  // Tunnels asked for `original` (a host, or host:port) go to `to` (host:port) from now on; a
  // later call for the same original replaces the target. An entry keyed by host:port wins over
  // one keyed by the bare host.
  void Hijack(std::string_view original, std::string_view to);

  // Graceful shutdown: stops accepting, closes connections waiting for a request and waits until
  // the requests being handled are answered, or until `ctx` is done (then returns its error).
  // Established tunnels are no longer the server's: they run on until the proxy is destroyed.
  Error Shutdown(const Context& ctx);

 private:
  struct Impl;
  explicit Proxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace drovo::httpsproxy
