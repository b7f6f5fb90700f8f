// Help pages and shell-completion listings.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace drovo::cli::internal {

// What a help page shows of one level of the command tree.
struct Level {
  const App* app;
  const Command* command;          // null for the application level
  std::string full_name;           // "drovo", "drovo bootstrap", "drovo bootstrap up"
  const std::vector<Flag>* flags;  // built-in flags included
  const std::vector<Command>* subcommands;
  bool show_help_command;  // list the built-in `help, h` command
};

// The application's page (NAME, USAGE, VERSION, COMMANDS by category, GLOBAL OPTIONS).
std::string AppHelp(const Level& level);
// The page of a command that has subcommands (NAME, USAGE, COMMANDS, OPTIONS).
std::string SubcommandHelp(const Level& level);
// The page of a command without subcommands (NAME, USAGE, CATEGORY, OPTIONS).
std::string CommandHelp(const Level& level);

// Completion words for a command line that ends with the completion flag: flags matching
// `last_word` when it starts with a dash, else the level's visible subcommand names. `all_args` is
// the full command line, used to leave out flags already given.
std::string Completions(const Level& level, const std::string& last_word,
                        const std::vector<std::string>& all_args);

}  // namespace drovo::cli::internal
