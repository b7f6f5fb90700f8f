// Running the real Go toolchain in tests: offline (no proxy, no checksum database), with a build
// cache shared by the test programs of one build tree, on fixture trees written at test time.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "base/fs.h"
#include "base/path.h"
#include "run_program.h"

namespace drovo::testing {

// The build cache: beside the build tree when CTest runs the test, else under the temporary
// directory. Go's cache is safe to share between concurrent go commands.
inline std::string GoTestCache() {
  const char* build = std::getenv("DROVO_BINARY_DIR");
  const char* tmp = std::getenv("TMPDIR");
  return path::Join(build && *build ? build : (tmp && *tmp ? tmp : "/tmp"), "go-test-cache");
}

// Options for a go command in `dir` that never reaches the network.
inline ProgramOptions GoOptions(const std::string& dir,
                                std::map<std::string, std::optional<std::string>> env = {}) {
  ProgramOptions options;
  options.cwd = dir;
  options.env = std::move(env);
  options.env.try_emplace("GOCACHE", GoTestCache());
  options.env.try_emplace("GOFLAGS", "-mod=mod");
  options.env.try_emplace("GOPROXY", "off");
  options.env.try_emplace("GONOSUMDB", "*");
  options.env.try_emplace("GO111MODULE", "on");
  options.env.try_emplace("GOWORK", "off");
  options.env.try_emplace("CGO_ENABLED", "0");
  options.merge_stderr = true;
  return options;
}

// Writes `files` (path relative to `root` -> contents) below `root`; false on the first failure.
inline bool WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    std::string file = path::Join(root, name);
    if (fs::MkdirAll(path::Dir(file)) || fs::WriteFile(file, text, 0644)) return false;
  }
  return true;
}

}  // namespace drovo::testing
