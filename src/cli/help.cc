/*
 * Renders help pages and completion word lists from a Level, which points at the flags and
 * subcommands of one level of the command tree. Each page is assembled as text whose listing rows
 * hold one tab, then passed once through AlignColumns, so every section and category aligns on its
 * own. Completions lists flags or subcommand names for the shell.
 */
#include "help.h"

#include <algorithm>
#include <map>

#include "internal.h"

namespace drovo::cli::internal {
namespace {

constexpr const char* kHelpCommandUsage = "Shows a list of commands or help for one command";

std::string JoinNames(const Command& command) {
  std::string names = command.name;
  for (const auto& alias : command.aliases) names += ", " + alias;
  return names;
}

// The COMMANDS lines: categories sorted by name, commands in registration order within each; the
// commands without a category come first, without a heading.
std::string CommandListing(const Level& level) {
  // std::map orders categories by name, and the empty category sorts first, which puts
  // uncategorised commands at the top with no heading.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> categories;
  for (const auto& command : *level.subcommands) {
    if (command.hidden) continue;
    categories[command.category].emplace_back(JoinNames(command), command.usage);
  }
  // The built-in help command joins the uncategorised group after the registered commands.
  if (level.show_help_command) categories[""].emplace_back("help, h", kHelpCommandUsage);
  std::string out;
  for (const auto& [category, commands] : categories) {
    const char* indent = "   ";
    if (!category.empty()) {
      out += "\n   " + category + ":";
      indent = "     ";
    }
    // Each row starts with a newline so the listing can follow its heading directly. The tab
    // separates names from usage for AlignColumns.
    for (const auto& [names, usage] : commands) out += "\n" + (indent + names) + "\t" + usage;
  }
  return out;
}

bool HasVisibleCommands(const Level& level) {
  if (level.show_help_command) return true;
  // level.subcommands must be non-null here and in CommandListing; only visible commands count.
  return std::any_of(level.subcommands->begin(), level.subcommands->end(),
                     [](const Command& c) { return !c.hidden; });
}

std::string FlagListing(const Level& level) {
  std::string out;
  for (const auto& flag : *level.flags) {
    if (!FlagIsHidden(flag)) out += "\n   " + FlagHelpLine(flag);
  }
  return out;
}

std::string NameSection(const Level& level, const std::string& usage) {
  std::string out = "NAME:\n   " + level.full_name;
  if (!usage.empty()) out += " - " + usage;
  return out + "\n\n";
}

std::string ArgsUsage(const Command* command) {
  return command && !command->args_usage.empty() ? command->args_usage : "[arguments...]";
}

}  // namespace

std::string AppHelp(const Level& level) {
  const App& app = *level.app;
  std::string flags = FlagListing(level);
  std::string out = NameSection(level, app.usage);
  out += "USAGE:\n   " + level.full_name + " ";
  if (!flags.empty()) out += "[global options]";
  // This checks for any subcommand, hidden ones included, unlike the COMMANDS section.
  if (!level.subcommands->empty()) out += " command [command options]";
  out += " " + ArgsUsage(nullptr);
  if (!app.version.empty() && !app.hide_version) out += "\n\nVERSION:\n   " + app.version;
  if (HasVisibleCommands(level)) out += "\n\nCOMMANDS:" + CommandListing(level);
  if (!flags.empty()) out += "\n\nGLOBAL OPTIONS:" + flags;
  return AlignColumns(out + "\n");
}

std::string SubcommandHelp(const Level& level) {
  std::string flags = FlagListing(level);
  std::string out = NameSection(level, level.command->usage);
  out += "USAGE:\n   " + level.full_name + " command [command options] " + ArgsUsage(level.command);
  if (HasVisibleCommands(level)) out += "\n\nCOMMANDS:" + CommandListing(level);
  if (!flags.empty()) out += "\n\nOPTIONS:" + flags;
  return AlignColumns(out + "\n");
}

std::string CommandHelp(const Level& level) {
  std::string flags = FlagListing(level);
  std::string out = NameSection(level, level.command->usage);
  out += "USAGE:\n   " + level.full_name;
  if (!flags.empty()) out += " [command options]";
  out += " " + ArgsUsage(level.command);
  if (!level.command->category.empty()) out += "\n\nCATEGORY:\n   " + level.command->category;
  if (!flags.empty()) out += "\n\nOPTIONS:" + flags;
  return AlignColumns(out + "\n");
}

std::string Completions(const Level& level, const std::string& last_word,
                        const std::vector<std::string>& all_args) {
  std::string out;
  // A word starting with "-" asks for flags. "--fo" lists long names starting with "fo", such as
  // "--force", while a single dash also offers one-letter names.
  if (!last_word.empty() && last_word[0] == '-') {
    const bool long_only = last_word.rfind("--", 0) == 0;
    std::string current = last_word.substr(long_only ? 2 : 1);
    for (const auto& flag : *level.flags) {
      if (FlagIsHidden(flag)) continue;
      for (const auto& name : FlagNames(flag)) {
        const std::string dashes = name.size() == 1 ? "-" : "--";
        if (long_only && name.size() == 1) continue;
        // Names equal to the typed word are left out, as are names already present in all_args
        // with their dashes. A flag given as "--name=value" does not match and is still offered.
        if (name.rfind(current, 0) != 0 || name == current) continue;
        if (std::find(all_args.begin(), all_args.end(), dashes + name) != all_args.end()) continue;
        out += dashes + name + "\n";
      }
    }
    return out;
  }
  // Otherwise every visible subcommand name and alias is listed, not filtered by last_word, and
  // the built-in help command is not included.
  for (const auto& command : *level.subcommands) {
    if (command.hidden) continue;
    out += command.name + "\n";
    for (const auto& alias : command.aliases) out += alias + "\n";
  }
  return out;
}

}  // namespace drovo::cli::internal
