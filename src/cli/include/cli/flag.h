// Typed command-line flags.
//
// A flag is a plain record: its long name, its aliases (one-letter aliases are written with one
// dash, longer ones with two), its usage text, the environment variables that supply a value when
// the command line gives none (the first one set and not empty wins), whether the command refuses
// to run without it, and its default value. Records are copied freely; parsed values live in the
// command's `Context`, never in the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace drovo::cli {

// A switch: `-f`, `--force`, `--force=false`.
struct BoolFlag {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::vector<std::string> env_vars;
  bool value = false;  // default
  bool required = false;
  bool hidden = false;
  bool hide_default = false;  // leaves "(default: ...)" out of the help line
};

// A text: `--dir value`, `--dir=value`, `-d value`.
struct StringFlag {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::vector<std::string> env_vars;
  std::string value;
  bool required = false;
  bool hidden = false;
  bool hide_default = false;
};

// A whole number, written in decimal or with a 0x, 0o, 0b or 0 prefix.
struct IntFlag {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::vector<std::string> env_vars;
  int64_t value = 0;
  bool required = false;
  bool hidden = false;
  bool hide_default = false;
  // Smaller values given on the command line or in an environment variable are parse errors.
  std::optional<int64_t> min;
};

// A list of texts: every occurrence on the command line adds one item (the first occurrence
// replaces the default). A value from an environment variable is split at commas.
struct StringSliceFlag {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::vector<std::string> env_vars;
  std::vector<std::string> value;
  bool required = false;
  bool hidden = false;
  bool hide_default = false;
};

using Flag = std::variant<BoolFlag, StringFlag, IntFlag, StringSliceFlag>;

// The name followed by the aliases.
std::vector<std::string> FlagNames(const Flag& flag);
const std::string& FlagName(const Flag& flag);
bool FlagHasName(const Flag& flag, std::string_view name);
bool FlagIsHidden(const Flag& flag);
bool FlagIsRequired(const Flag& flag);

// The flag's line in a help page: names with placeholders, a tab, the usage with its default and
// environment variables, e.g. "--workers value, -w value\tWorkers (default: 2) [$WORKERS]".
std::string FlagHelpLine(const Flag& flag);

}  // namespace drovo::cli
