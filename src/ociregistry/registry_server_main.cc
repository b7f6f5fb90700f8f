// registry-server: serves a registry directory over plain HTTP (or TLS) for interoperability
// tests and benchmarks. Prints the address it listens on, then serves until SIGINT/SIGTERM.
#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/context.h"
#include "base/gofmt.h"
#include "ociregistry/engine.h"
#include "ociregistry/http.h"

using namespace drovo;
using namespace drovo::ociregistry;

namespace {

// Exit status 2 signals bad usage.
int Usage() {
  std::fprintf(stderr,
               "usage: registry-server --root DIR --listen HOST:PORT [--delete] "
               "[--tls-cert FILE --tls-key FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, listen, cert, key;
  bool delete_enabled = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value; false when the option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--root")
      ok = value(root);
    else if (arg == "--listen")
      ok = value(listen);
    else if (arg == "--tls-cert")
      ok = value(cert);
    else if (arg == "--tls-key")
      ok = value(key);
    else if (arg == "--delete")
      delete_enabled = true;
    else
      ok = false;
    if (!ok) return Usage();
  }
  // A TLS certificate and key must be given together or not at all.
  if (root.empty() || listen.empty() || cert.empty() != key.empty()) return Usage();

  // Blocked before any thread starts, so every thread inherits the mask and only the stopper's
  // sigwait receives these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Ignored so writing to a closed connection gives an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  EngineConfig config;
  config.root = root;
  config.delete_enabled = delete_enabled;
  config.extra_headers = {{"X-Content-Type-Options", "nosniff"}};
  Engine engine(config);
  std::optional<TlsFiles> tls;
  if (!cert.empty()) tls = TlsFiles{cert, key};
  Result<std::unique_ptr<HttpServer>> server =
      HttpServer::New([&](Request& req, Response& res) { engine.Handle(req, res); }, tls);
  if (!server.ok()) {
    std::fprintf(stderr, "registry-server: %s\n", server.error().message().c_str());
    return 1;
  }
  Result<UniqueFd> listener = ListenTcp(listen);
  if (!listener.ok()) {
    std::fprintf(stderr, "registry-server: %s\n", listener.error().message().c_str());
    return 1;
  }
  Result<std::string> address = LocalAddress(listener->get());
  // Prints the real bound address, which differs from listen when port 0 was asked for.
  std::printf("%s\n", address.ok() ? address->c_str() : listen.c_str());
  std::fflush(stdout);

  std::thread stopper;
  try {
    // Waits for SIGINT or SIGTERM, then shuts the server down, which makes Serve return.
    stopper = std::thread([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      (*server)->Shutdown(Context::Background());
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "registry-server: %s\n", e.what());
    return 1;
  }
  Error err = (*server)->Serve(std::move(*listener));
  stopper.join();
  // ErrServerClosed is the normal result of Shutdown, not a failure.
  if (err && !err.Is(ErrServerClosed())) {
    std::fprintf(stderr, "registry-server: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
