// A small command-line library: an application with a tree of commands, typed flags, before-hooks,
// help pages, a version flag and shell completion.
//
// Usage: describe the application as an `App` value and hand it the argument vector with `Run`.
// `Run` selects the command, parses its flags (parsing stops at the first positional argument; "--"
// ends the flags explicitly), checks required flags, runs the command's before-hook and then its
// action. Help, version and usage-error texts are written to the writer given to `Run`; errors are
// returned, never printed, except that an error made by `Exit` asks the caller to print its text on
// standard error and to end with its status (see `ExitStatus`). Nothing here ends the process.
//
// Thread safety: an `App` is read-only during `Run`; one `Run` per `App` at a time is not required
// (nothing is shared between runs). A `Context` belongs to the thread running its command.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/flag.h"

namespace drovo::cli {

class Context;

// A before-hook or an action. A returned error ends the run with that error.
using ActionFn = std::function<Error(Context&)>;

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;       // one line, shown in listings and in the help page's NAME section
  std::string args_usage;  // shown after the options in USAGE; "[arguments...]" when empty
  std::string category;    // heading under which the parent's help lists the command
  std::vector<Flag> flags;
  ActionFn before;  // runs after flags are checked, before the action or the subcommand
  ActionFn action;  // none: the command prints its help (or "No help topic" for an unknown word)
  std::vector<Command> subcommands;
  bool hidden = false;
};

struct App {
  std::string name;
  std::string usage;
  std::string version;  // printed by --version, -v
  std::vector<Flag> flags;
  std::vector<Command> commands;
  ActionFn before;
  ActionFn action;
  // No `help, h` command (the --help, -h flag stays on every command).
  bool hide_help_command = false;
  bool hide_version = false;
  // A last argument "--generate-bash-completion" prints the possible next words instead of
  // running anything.
  bool enable_bash_completion = false;
};

// Runs the command line `args` (args[0] is the program's name and is ignored) under `ctx`, writing
// help and usage texts to `out`. Returns the first error of parsing, required-flag checks, a
// before-hook or the action.
Error Run(const App& app, const drovo::Context& ctx, const std::vector<std::string>& args,
          std::ostream& out);

// An error that asks the program to print `message` (when not empty) on standard error and to
// exit with `status`. Used for "No help topic for '%v'" (status 3); actions may return one too.
Error Exit(std::string message, int status);
// The status carried by an error made by `Exit` (or wrapping one); none for any other error.
std::optional<int> ExitStatus(const Error& err);

// The running command as its before-hook and action see it.
class Context {
 public:
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  // The cancellation context of the run. A before-hook may replace it, e.g. by one carrying
  // values (drovo::WithValue); the action and any subcommand then receive the replacement.
  const drovo::Context& context() const { return ctx_; }
  void set_context(drovo::Context ctx) { ctx_ = std::move(ctx); }

  // The command's own name ("up"), and its full name from the program on ("drovo bootstrap up").
  const std::string& name() const { return name_; }
  const std::string& full_name() const { return full_name_; }
  // The command record; null for the application level.
  const Command* command() const { return command_; }
  // The context of the enclosing command or application; null at the top.
  const Context* parent() const { return parent_; }

  // Flag values by name or alias, looked up on this command first, then on its parents. A flag
  // that was not given has its environment value or its default; an unknown name or a flag of
  // another type gives the zero value.
  bool Bool(std::string_view name) const;
  std::string String(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  std::vector<std::string> StringSlice(std::string_view name) const;
  // True when the flag was given on the command line or by one of its environment variables.
  bool IsSet(std::string_view name) const;
  // The names of the flags given on this command's command line or environment.
  std::vector<std::string> FlagNames() const;

  // The positional arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // The i-th positional argument, empty text when there are fewer.
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  size_t NArg() const { return args_.size(); }

 private:
  friend class Runner;
  Context(const Context* parent, const Command* command, std::string name, std::string full_name,
          drovo::Context ctx);
  // The flag named `name` on this level or the nearest parent, with whether it was set.
  std::pair<const Flag*, bool> Lookup(std::string_view name) const;

  const Context* parent_;
  const Command* command_;
  std::string name_;
  std::string full_name_;
  drovo::Context ctx_;
  std::vector<Flag> flags_;  // this level's flags, built-in ones included, holding parsed values
  std::vector<bool> set_;    // parallel to flags_: given on the command line or by environment
  std::vector<std::string> args_;
};

}  // namespace drovo::cli
