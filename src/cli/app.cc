/*
 * Runs a command-line App: Run hands argv to a Runner, which recurses one level per command word
 * through RunLevel. Each level builds a Context whose flags come from the app or command plus
 * built-in help and version flags, fills them first from environment variables and then from the
 * command line, and links to its parent so lookups fall back to outer levels. A level handles
 * completion, usage errors, help, version and missing required flags, then runs its before hook
 * and dispatches to a subcommand, the help command, its action or help text. Exit errors carry a
 * status that ExitStatus recovers through wrapping.
 */
#include <map>
#include <mutex>
#include <ostream>

#include "base/gofmt.h"
#include "cli/cli.h"
#include "help.h"
#include "internal.h"

namespace drovo::cli {
namespace {

// When this is the last argument, the run prints completion candidates instead of acting.
constexpr std::string_view kCompletionFlag = "--generate-bash-completion";

BoolFlag HelpFlag() {
  return BoolFlag{.name = "help", .aliases = {"h"}, .usage = "show help", .hide_default = true};
}
BoolFlag VersionFlag() {
  return BoolFlag{
      .name = "version", .aliases = {"v"}, .usage = "print the version", .hide_default = true};
}

// One sentinel error per exit status; errors made by Exit wrap the sentinel of their status.
class ExitSentinels {
 public:
  static ExitSentinels& Get() {
    static ExitSentinels instance;
    return instance;
  }
  // Creates the sentinel for a status on first request and returns the same one afterwards, so all
  // errors for one status share a sentinel.
  Error For(int status) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = sentinels_.try_emplace(status);
    if (inserted) it->second = Error::New(Sprintf("exit status %d", status));
    return it->second;
  }
  std::optional<int> StatusOf(const Error& err) {
    std::lock_guard lock(mu_);
    // The map is ordered by status, so if err matches several sentinels the lowest status wins.
    for (const auto& [status, sentinel] : sentinels_) {
      if (err.Is(sentinel)) return status;
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::map<int, Error> sentinels_;
};

// The flag that names a required flag in the "Required flag" message: its last long name.
std::string RequiredName(const Flag& flag) {
  std::string chosen;
  for (const auto& name : FlagNames(flag)) {
    // One-character names are skipped, so a flag with only such names gives an empty result.
    if (name.size() > 1) chosen = name;
  }
  return chosen;
}

}  // namespace

Error Exit(std::string message, int status) {
  // The message is kept as given; the sentinel only supplies the status.
  return Error::Wrap(std::move(message), ExitSentinels::Get().For(status));
}

std::optional<int> ExitStatus(const Error& err) {
  if (!err) return std::nullopt;
  return ExitSentinels::Get().StatusOf(err);
}

Context::Context(const Context* parent, const Command* command, std::string name,
                 std::string full_name, drovo::Context ctx)
    : parent_(parent),
      command_(command),
      name_(std::move(name)),
      full_name_(std::move(full_name)),
      ctx_(std::move(ctx)) {}

Context::~Context() = default;

std::pair<const Flag*, bool> Context::Lookup(std::string_view name) const {
  // Nearest level first, so a flag in a subcommand shadows one of the same name further out; set_
  // runs parallel to flags_ and tells whether the flag was set at that level.
  for (const Context* c = this; c != nullptr; c = c->parent_) {
    for (size_t i = 0; i < c->flags_.size(); ++i) {
      if (FlagHasName(c->flags_[i], name)) return {&c->flags_[i], c->set_[i]};
    }
  }
  return {nullptr, false};
}

bool Context::Bool(std::string_view name) const {
  const Flag* flag = Lookup(name).first;
  // A missing flag and a flag of another type both give false; the other getters likewise fall
  // back to an empty or zero value.
  const auto* f = flag ? std::get_if<BoolFlag>(flag) : nullptr;
  return f ? f->value : false;
}

std::string Context::String(std::string_view name) const {
  const Flag* flag = Lookup(name).first;
  const auto* f = flag ? std::get_if<StringFlag>(flag) : nullptr;
  return f ? f->value : std::string();
}

int64_t Context::Int(std::string_view name) const {
  const Flag* flag = Lookup(name).first;
  const auto* f = flag ? std::get_if<IntFlag>(flag) : nullptr;
  return f ? f->value : 0;
}

std::vector<std::string> Context::StringSlice(std::string_view name) const {
  const Flag* flag = Lookup(name).first;
  const auto* f = flag ? std::get_if<StringSliceFlag>(flag) : nullptr;
  return f ? f->value : std::vector<std::string>();
}

bool Context::IsSet(std::string_view name) const { return Lookup(name).second; }

// Covers only flags set at this level, not at its parents.
std::vector<std::string> Context::FlagNames() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < flags_.size(); ++i) {
    if (set_[i]) names.push_back(FlagName(flags_[i]));
  }
  return names;
}

// Walks the command tree for one run.
class Runner {
 public:
  Runner(const App& app, std::ostream& out) : app_(app), out_(out) {}

  Error Start(const drovo::Context& ctx, const std::vector<std::string>& argv) {
    all_args_ = argv;
    // argv[0] is the program name and is dropped; an empty argv gives no arguments.
    std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    if (app_.enable_bash_completion && !args.empty() && args.back() == kCompletionFlag) {
      completing_ = true;
      args.pop_back();
      // The word before the completion flag is the one being completed, e.g. "--wo" in tool build
      // images --wo --generate-bash-completion; with only the program name and the flag there is
      // none.
      if (argv.size() > 2) last_word_ = argv[argv.size() - 2];
    }
    return RunLevel(nullptr, nullptr, args, ctx);
  }

 private:
  struct Parts {
    std::vector<Flag> flags;
    const std::vector<Command>* subcommands;
    const ActionFn* before;
    const ActionFn* action;
  };

  Parts PartsOf(const Command* command) const {
    static const std::vector<Command> kNone;
    Parts parts;
    if (command == nullptr) {
      parts.flags = app_.flags;
      // Built-in flags are appended after the user's, so they show last in help, and only the root
      // gets the version flag.
      parts.flags.push_back(HelpFlag());
      if (!app_.hide_version) parts.flags.push_back(VersionFlag());
      parts.subcommands = &app_.commands;
      parts.before = &app_.before;
      parts.action = &app_.action;
    } else {
      parts.flags = command->flags;
      parts.flags.push_back(HelpFlag());
      parts.subcommands = &command->subcommands;
      parts.before = &command->before;
      parts.action = &command->action;
    }
    return parts;
  }

  internal::Level LevelOf(const Context& c) const {
    // A level is a group when it is the root or has subcommands; only groups list the help
    // command.
    const bool group = c.command_ == nullptr || !c.command_->subcommands.empty();
    return internal::Level{&app_,
                           c.command_,
                           c.full_name_,
                           &c.flags_,
                           c.command_ ? &c.command_->subcommands : &app_.commands,
                           group && !app_.hide_help_command};
  }

  void ShowHelp(const Context& c) {
    internal::Level level = LevelOf(c);
    if (c.command_ == nullptr) {
      out_ << internal::AppHelp(level);
    } else if (!c.command_->subcommands.empty()) {
      out_ << internal::SubcommandHelp(level);
    } else {
      out_ << internal::CommandHelp(level);
    }
  }

  static const Command* FindCommand(const std::vector<Command>& commands, std::string_view name) {
    for (const auto& command : commands) {
      if (command.name == name) return &command;
      for (const auto& alias : command.aliases) {
        if (alias == name) return &command;
      }
    }
    return nullptr;
  }

  // The built-in help behaviour of a level: help for the named subcommand, or for the level.
  Error HelpAction(const Context& c, const std::vector<std::string>& words) {
    if (words.empty()) {
      ShowHelp(c);
      return Error();
    }
    const auto* commands = c.command_ ? &c.command_->subcommands : &app_.commands;
    const Command* target = FindCommand(*commands, words[0]);
    // An unknown topic is an Exit error with status 3; this also covers stray positional words at
    // a level that has no action.
    if (target == nullptr) return Exit(Sprintf("No help topic for '%v'", words[0]), 3);
    // A throwaway child Context with the target's flags, all unset, exists only to render the
    // target's help.
    Context child(&c, target, target->name, c.full_name_ + " " + target->name, c.ctx_);
    child.flags_ = PartsOf(target).flags;
    child.set_.assign(child.flags_.size(), false);
    ShowHelp(child);
    return Error();
  }

  Error RunLevel(const Context* parent, const Command* command,
                 const std::vector<std::string>& args, const drovo::Context& ctx) {
    std::string name = command ? command->name : app_.name;
    std::string full_name = parent ? parent->full_name_ + " " + name : name;
    // c lives in this stack frame and children point to it through parent_, so outer flags stay
    // reachable only during the recursive call.
    Context c(parent, command, name, full_name, ctx);
    Parts parts = PartsOf(command);
    c.flags_ = std::move(parts.flags);
    c.set_.assign(c.flags_.size(), false);

    Error parse_error;
    // Environment values are applied first and the command line is parsed afterwards, so a flag
    // given on the command line overrides its environment variable; the first environment error
    // stops further work and skips parsing.
    for (size_t i = 0; i < c.flags_.size() && !parse_error; ++i) {
      auto applied = internal::ApplyEnv(c.flags_[i]);
      if (!applied.ok()) {
        parse_error = applied.error();
      } else {
        c.set_[i] = *applied;
      }
    }
    if (!parse_error) {
      auto positional = internal::ParseArgs(c.flags_, c.set_, args);
      if (positional.ok()) {
        c.args_ = std::move(*positional);
      } else {
        parse_error = positional.error();
      }
    }

    const bool group = command == nullptr || !command->subcommands.empty();
    // Completion is checked before parse errors so partly typed input still completes; it descends
    // while the first positional names a subcommand, then prints candidates for that level without
    // running hooks or actions.
    if (completing_) {
      const Command* next = c.args_.empty() ? nullptr : FindCommand(*parts.subcommands, c.args_[0]);
      if (next == nullptr) {
        out_ << internal::Completions(LevelOf(c), last_word_, all_args_);
        return Error();
      }
      return RunLevel(&c, next, {c.args_.begin() + 1, c.args_.end()}, c.ctx_);
    }
    if (parse_error) {
      // Groups print "Incorrect Usage." and leaf commands "Incorrect Usage:".
      out_ << (group ? "Incorrect Usage. " : "Incorrect Usage: ") << parse_error.message()
           << "\n\n";
      ShowHelp(c);
      return parse_error;
    }
    // Help and version are answered before the required-flag check, so -h works even when required
    // flags are missing.
    if (c.Bool("help") && c.IsSet("help")) {
      ShowHelp(c);
      return Error();
    }
    if (command == nullptr && !app_.hide_version && c.IsSet("version") && c.Bool("version")) {
      out_ << Sprintf("%v version %v\n", app_.name, app_.version);
      return Error();
    }

    // Missing required flags are reported together; two names become one quoted string such as
    // "dir, src".
    std::vector<std::string> missing;
    for (size_t i = 0; i < c.flags_.size(); ++i) {
      if (FlagIsRequired(c.flags_[i]) && !c.set_[i]) {
        std::string required_name = RequiredName(c.flags_[i]);
        if (!required_name.empty()) missing.push_back(required_name);
      }
    }
    if (!missing.empty()) {
      ShowHelp(c);
      if (missing.size() == 1) return Errorf("Required flag %q not set", missing[0]);
      std::string joined;
      for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
      return Errorf("Required flags %q not set", joined);
    }

    // The before hook runs only after validation and may replace c's context, which is then handed
    // on to any subcommand.
    if (*parts.before) {
      if (Error err = (*parts.before)(c)) return err;
    }

    if (!c.args_.empty()) {
      if (const Command* next = FindCommand(*parts.subcommands, c.args_[0])) {
        return RunLevel(&c, next, {c.args_.begin() + 1, c.args_.end()}, c.ctx_);
      }
      // "help" or "h" counts as the help command only when no subcommand has that name.
      if (group && !app_.hide_help_command && (c.args_[0] == "help" || c.args_[0] == "h")) {
        return HelpAction(c, {c.args_.begin() + 1, c.args_.end()});
      }
    }
    if (*parts.action) return (*parts.action)(c);
    // With no action, leftover arguments are taken as a help topic, so a bare "tool" prints help
    // and "tool nope" fails with status 3.
    return HelpAction(c, c.args_);
  }

  const App& app_;
  std::ostream& out_;
  bool completing_ = false;
  std::string last_word_;
  std::vector<std::string> all_args_;
};

Error Run(const App& app, const drovo::Context& ctx, const std::vector<std::string>& args,
          std::ostream& out) {
  Runner runner(app, out);
  Error err = runner.Start(ctx, args);
  // Flushes whether or not the run failed.
  out.flush();
  return err;
}

}  // namespace drovo::cli
