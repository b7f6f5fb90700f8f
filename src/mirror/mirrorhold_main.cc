// mirrorhold: the caching registry mirror as a program of its own, for tests, benchmarks and
// manual use. Prints "listening on <host:port>" once it serves; SIGINT or SIGTERM shut it down.
// Upstream URLs that carry credentials belong in a --mirrors-from file (one URL a line): a
// command line is readable by every user of the machine.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "mirror/mirror.h"

namespace {

int Usage() {
  std::fputs(
      "usage: mirrorhold --dir DIR [--address HOST:PORT] [--no-docker-hub] [--writable]\n"
      "                  [--mirror URL]... [--mirrors-from FILE] [--log-level LEVEL]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace drovo;
  mirror::Config config;
  config.Address = "127.0.0.1:5000";
  config.LogLevel = "info";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--address") {
      if (!value(config.Address)) return Usage();
    } else if (arg == "--dir") {
      if (!value(config.Dir)) return Usage();
    } else if (arg == "--no-docker-hub") {
      config.NoDockerHub = true;
    } else if (arg == "--writable") {
      config.WritableEndpoint = true;
    } else if (arg == "--mirror") {
      if (!value(text)) return Usage();
      config.MirrorURLs.push_back(text);
    } else if (arg == "--mirrors-from") {
      if (!value(text)) return Usage();
      Result<std::string> content = fs::ReadFile(text);
      if (!content.ok()) {
        std::fprintf(stderr, "mirrorhold: %s\n", content.error().message().c_str());
        return 1;
      }
      size_t start = 0;
      while (start < content->size()) {
        size_t end = content->find('\n', start);
        if (end == std::string::npos) end = content->size();
        std::string line = content->substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty() && line[0] != '#') config.MirrorURLs.push_back(line);
        start = end + 1;
      }
    } else if (arg == "--log-level") {
      if (!value(config.LogLevel)) return Usage();
    } else {
      return Usage();
    }
  }
  if (config.Dir.empty()) return Usage();

  // Signals are taken by one thread; every other thread inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // only sent by us, to end the signal thread
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<mirror::Mirrorhold> server =
      mirror::Mirrorhold::New(Context::Background(), config);
  std::thread announcer([&] {
    Result<std::string> address = server->WaitListening();
    if (address.ok()) {
      std::printf("listening on %s\n", address->c_str());
      std::fflush(stdout);
    }
  });
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig == SIGUSR1) return;  // woken to finish
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
    (void)server->Shutdown(ctx);
    cancel();
  });
  Error err = server->Serve();
  announcer.join();
  pthread_kill(stopper.native_handle(), SIGUSR1);
  stopper.join();
  if (err) {
    std::fprintf(stderr, "mirrorhold: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
