// Feeds arbitrary command lines (arguments separated by NUL bytes, environment values after a
// 0x01 byte) to an application with every kind of flag, a group and a before-hook.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

// Rebuilt on every input, so no parsed state carries over between runs.
drovo::cli::App FuzzApp() {
  using namespace drovo::cli;
  // Shared by the before-hook and the actions of leaf and group's sub. It reads each flag kind by
  // name, asks IsSet by the alias "d" and reads argument index 3, which exercises lookups whatever
  // the parse left behind.
  auto touch = [](Context& c) {
    (void)c.Bool("force");
    (void)c.String("dir");
    (void)c.Int("n");
    (void)c.StringSlice("arg");
    (void)c.IsSet("d");
    (void)c.Arg(3);
    return drovo::Error();
  };
  App app;
  app.name = "fuzz";
  app.version = "v0";
  app.enable_bash_completion = true;
  app.commands = {
      Command{.name = "leaf",
              .category = "A",
              .flags = {BoolFlag{.name = "force", .aliases = {"f"}},
                        StringFlag{.name = "dir", .aliases = {"d"}, .required = true},
                        IntFlag{.name = "n", .env_vars = {"CLI_FUZZ_N"}, .value = 2},
                        StringSliceFlag{.name = "arg", .env_vars = {"CLI_FUZZ_ARGS"}}},
              .before = touch,
              .action = touch},
      Command{.name = "group",
              .category = "B",
              .subcommands = {Command{.name = "sub", .aliases = {"s"}, .action = touch}}},
  };
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string env;
  // Everything after the first 0x01 byte becomes environment text and is cut off the command line.
  if (size_t mark = input.find('\x01'); mark != std::string::npos) {
    env = input.substr(mark + 1);
    input.resize(mark);
  }
  std::vector<std::string> args{"fuzz"};
  size_t start = 0;
  // Splits on NUL. "a\0b" gives {"fuzz","a","b"}, a trailing NUL adds one empty argument, and
  // empty input adds none.
  while (start <= input.size() && !input.empty()) {
    size_t nul = input.find('\0', start);
    if (nul == std::string::npos) nul = input.size();
    args.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  // The text before the first NUL sets CLI_FUZZ_N and the rest sets CLI_FUZZ_ARGS, which is empty
  // when there is no NUL. Both are overwritten on each input so a previous input's values don't
  // linger.
  size_t comma = env.find('\0');
  ::setenv("CLI_FUZZ_N", env.substr(0, comma).c_str(), 1);
  ::setenv("CLI_FUZZ_ARGS", comma == std::string::npos ? "" : env.substr(comma + 1).c_str(), 1);
  // Collects and discards help and error output so nothing reaches the terminal.
  std::ostringstream out;
  (void)drovo::cli::Run(FuzzApp(), drovo::Context::Background(), args, out);
  return 0;
}
