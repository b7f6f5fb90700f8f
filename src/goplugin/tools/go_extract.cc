// Writes the symbol file of one Go package to standard output:
//   go-extract [-dest NAME] [-dir DIR] PACKAGE
// prints the package's import path on standard error. A development and test entry point.
#include <cstdio>
#include <string>
#include <string_view>

#include "goplugin/symbols.h"

int main(int argc, char** argv) {
  drovo::goplugin::Extractor extractor{.Dest = "main", .Dir = "."};
  std::string id;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((arg == "-dest" || arg == "-dir") && i + 1 < argc) {
      (arg == "-dest" ? extractor.Dest : extractor.Dir) = argv[++i];
    } else if (id.empty() && !arg.starts_with("-")) {
      id = arg;
    } else {
      std::fprintf(stderr, "usage: go-extract [-dest NAME] [-dir DIR] PACKAGE\n");
      return 2;
    }
  }
  if (id.empty()) {
    std::fprintf(stderr, "usage: go-extract [-dest NAME] [-dir DIR] PACKAGE\n");
    return 2;
  }
  drovo::Result<std::string> path =
      extractor.Extract(id, [](std::string_view text) -> drovo::Error {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
          return drovo::Error::New("short write to standard output");
        return {};
      });
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().message().c_str());
    return 1;
  }
  std::fprintf(stderr, "%s\n", path->c_str());
  return 0;
}
