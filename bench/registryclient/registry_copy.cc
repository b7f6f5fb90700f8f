// registry-copy SRC DST [--all]: copies one image between registries and prints the time taken
// and the peak resident memory of this process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "registryclient/registryclient.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: registry-copy SRC DST [--all]\n");
    return 2;
  }
  std::vector<drovo::registryclient::Option> src_options;
  if (argc > 3 && std::strcmp(argv[3], "--all") == 0) {
    src_options.push_back(drovo::registryclient::WithPlatform(std::nullopt));
  }
  auto start = std::chrono::steady_clock::now();
  drovo::Error err = drovo::registryclient::Copy(argv[1], argv[2], src_options);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds %.3f max_rss_kib %ld\n", seconds, usage.ru_maxrss);
  return 0;
}
