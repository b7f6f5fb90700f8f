/*
 * Drives Run end to end against a small app with categories, a subcommand group, required,
 * environment-backed and repeatable flags, and a before hook. Every run goes through RunTool,
 * which prefixes the program name, captures output in a string stream and returns the message and
 * exit status of the error. Actions write into a Recorded, so tests can see what an action
 * observed or check that none ran. Table cases compare output against full expected help texts.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

namespace drovo::cli {
namespace {

// A small application shaped like the tool's: two categories, a group, required and env flags.
struct Recorded {
  std::string command;
  std::vector<std::string> args;
  std::string dir;
  int64_t workers = 0;
  bool force = false;
  std::vector<std::string> build_args;
  bool dir_set = false;
  std::string hook_value;
};

App TestApp(Recorded* rec) {
  // Its address is the key of the context value; only the address matters.
  static const int kKey = 0;
  auto record = [rec](Context& c) {
    rec->command = c.full_name();
    rec->args = c.Args();
    rec->dir = c.String("dir");
    rec->workers = c.Int("workers");
    rec->force = c.Bool("force");
    rec->build_args = c.StringSlice("build-arg");
    // Queried by alias to show that IsSet resolves any of a flag's names.
    rec->dir_set = c.IsSet("d");
    // Set only when the new command's before hook has put a value into the context.
    if (auto v = c.context().Value(&kKey))
      rec->hook_value = *static_cast<const std::string*>(v.get());
    return Error();
  };
  App app;
  app.name = "tool";
  app.usage = "Do things";
  app.version = "v1.2";
  // With the help command hidden, "help" is an ordinary word and becomes an unknown help topic.
  app.hide_help_command = true;
  app.enable_bash_completion = true;
  // CLI_TEST_WORKERS supplies workers when the flag is absent, otherwise 2 applies; the fail
  // command has no usage text, so its row in the app help ends after its name.
  app.commands = {
      Command{.name = "new",
              .usage = "Make a new thing",
              .category = "Deployment",
              .flags = {BoolFlag{.name = "force", .aliases = {"f"}, .usage = "Force it"}},
              .before =
                  [](Context& c) {
                    // The hook replaces the command's context, which the action then reads back
                    // through c.context().
                    c.set_context(WithValue(c.context(), &kKey,
                                            std::make_shared<const std::string>("hooked")));
                    return Error();
                  },
              .action = record},
      Command{
          .name = "build",
          .usage = "Build things",
          .category = "Build",
          .subcommands = {Command{
              .name = "images",
              .usage = "Build images",
              .flags =
                  {
                      IntFlag{.name = "workers",
                              .aliases = {"w"},
                              .usage = "Workers",
                              .env_vars = {"CLI_TEST_WORKERS"},
                              .value = 2},
                      StringFlag{.name = "dir", .aliases = {"d"}, .usage = "Dir", .required = true},
                      StringFlag{.name = "src", .usage = "Src", .required = true},
                      StringSliceFlag{.name = "build-arg", .usage = "Args"},
                  },
              .action = record}}},
      Command{.name = "exec", .usage = "Run a program", .category = "Deployment", .action = record},
      Command{.name = "fail",
              .category = "Deployment",
              .action = [](Context&) { return Error::New("boom"); }},
  };
  return app;
}

struct Outcome {
  std::string out;
  std::string error;
  std::optional<int> status;
};

Outcome RunTool(std::vector<std::string> args, Recorded* rec) {
  args.insert(args.begin(), "tool");
  std::ostringstream out;
  Error err = Run(TestApp(rec), drovo::Context::Background(), args, out);
  // An empty message here means no error; status is set only for Exit errors.
  return {out.str(), err.message(), ExitStatus(err)};
}

// In the expected text categories come in name order and commands in declaration order within
// each; the version flag appears only at the root.
const char* kAppHelp = R"(NAME:
   tool - Do things

USAGE:
   tool [global options] command [command options] [arguments...]

VERSION:
   v1.2

COMMANDS:
   Build:
     build  Build things
   Deployment:
     new   Make a new thing
     exec  Run a program
     fail  

GLOBAL OPTIONS:
   --help, -h     show help
   --version, -v  print the version
)";

// Each option's default and environment variable follow its usage; string flags with an empty
// value show no default.
const char* kImagesHelp = R"(NAME:
   tool build images - Build images

USAGE:
   tool build images [command options] [arguments...]

OPTIONS:
   --workers value, -w value                Workers (default: 2) [$CLI_TEST_WORKERS]
   --dir value, -d value                    Dir
   --src value                              Src
   --build-arg value [ --build-arg value ]  Args
   --help, -h                               show help
)";

const char* kBuildHelp = R"(NAME:
   tool build - Build things

USAGE:
   tool build command [command options] [arguments...]

COMMANDS:
   images  Build images

OPTIONS:
   --help, -h  show help
)";

// Boolean flags show their default unless hide_default is set, as it is on help.
const char* kNewHelp = R"(NAME:
   tool new - Make a new thing

USAGE:
   tool new [command options] [arguments...]

CATEGORY:
   Deployment

OPTIONS:
   --force, -f  Force it (default: false)
   --help, -h   show help
)";

TEST(RunTest, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string error;
    std::optional<int> status;
  };
  const std::string images_required = std::string(kImagesHelp);
  // -h at the root is handled before dispatch, so the word after it is ignored; with no root
  // action an unknown word, "help" included, becomes an unknown help topic with status 3;
  // required-flag failures print the command help but carry no exit status; a failing action
  // returns its error without a status.
  const Case cases[] = {
      {{}, kAppHelp, "", {}},
      {{"--help"}, kAppHelp, "", {}},
      {{"-h", "new"}, kAppHelp, "", {}},
      {{"--version"}, "tool version v1.2\n", "", {}},
      {{"-v"}, "tool version v1.2\n", "", {}},
      {{"new", "--help"}, kNewHelp, "", {}},
      {{"new", "-h"}, kNewHelp, "", {}},
      {{"build"}, kBuildHelp, "", {}},
      {{"build", "--help"}, kBuildHelp, "", {}},
      {{"build", "images", "-h"}, kImagesHelp, "", {}},
      {{"nope"}, "", "No help topic for 'nope'", 3},
      {{"help"}, "", "No help topic for 'help'", 3},
      {{"build", "nope"}, "", "No help topic for 'nope'", 3},
      {{"build", "images", "-d", "x"}, kImagesHelp, "Required flag \"src\" not set", {}},
      {{"build", "images"}, kImagesHelp, "Required flags \"dir, src\" not set", {}},
      {{"new", "--bogus"},
       std::string("Incorrect Usage: flag provided but not defined: -bogus\n\n") + kNewHelp,
       "flag provided but not defined: -bogus",
       {}},
      {{"--bogus"},
       std::string("Incorrect Usage. flag provided but not defined: -bogus\n\n") + kAppHelp,
       "flag provided but not defined: -bogus",
       {}},
      {{"build", "-x"},
       std::string("Incorrect Usage. flag provided but not defined: -x\n\n") + kBuildHelp,
       "flag provided but not defined: -x",
       {}},
      {{"fail"}, "", "boom", {}},
  };
  for (const auto& c : cases) {
    Recorded rec;
    Outcome got = RunTool(c.args, &rec);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(got.out, c.out) << label;
    EXPECT_EQ(got.error, c.error) << label;
    EXPECT_EQ(got.status, c.status) << label;
    EXPECT_EQ(rec.command, "") << label << ": no action may run";
  }
}

TEST(RunTest, ActionsSeeFlagsArgumentsAndHookContext) {
  Recorded rec;
  // -f sets force through its alias before image.sif, the first positional, so the later
  // --force=false stays an argument.
  Outcome got = RunTool({"new", "-f", "image.sif", "--force=false"}, &rec);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(rec.command, "tool new");
  EXPECT_TRUE(rec.force);
  EXPECT_EQ(rec.args, (std::vector<std::string>{"image.sif", "--force=false"}))
      << "flag parsing stops at the first positional argument";
  EXPECT_EQ(rec.hook_value, "hooked");

  rec = {};
  got = RunTool({"exec", "ls", "-la"}, &rec);
  EXPECT_EQ(rec.args, (std::vector<std::string>{"ls", "-la"}));

  rec = {};
  got = RunTool({"build", "images", "--dir", "/b", "--src=/s", "-w", "7", "--build-arg", "A=1,2",
                 "--build-arg", "B", "manifest.yaml"},
                &rec);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(rec.command, "tool build images");
  EXPECT_EQ(rec.dir, "/b");
  EXPECT_TRUE(rec.dir_set) << "IsSet answers for aliases too";
  EXPECT_EQ(rec.workers, 7);
  // A comma inside a value is not split; each repetition adds one element.
  EXPECT_EQ(rec.build_args, (std::vector<std::string>{"A=1,2", "B"}));
  EXPECT_EQ(rec.args, (std::vector<std::string>{"manifest.yaml"}));
  EXPECT_EQ(rec.hook_value, "") << "a hook's context stays with its own command";
}

TEST(RunTest, EnvironmentSuppliesDefaultsAndCommandLineWins) {
  Recorded rec;
  RunTool({"build", "images", "-d", "x", "--src", "y"}, &rec);
  EXPECT_EQ(rec.workers, 2);

  ::setenv("CLI_TEST_WORKERS", "5", 1);
  // Once CLI_TEST_WORKERS is set, its value replaces the default but still loses to --workers.
  rec = {};
  RunTool({"build", "images", "-d", "x", "--src", "y"}, &rec);
  EXPECT_EQ(rec.workers, 5);
  rec = {};
  RunTool({"build", "images", "-d", "x", "--src", "y", "--workers", "9"}, &rec);
  EXPECT_EQ(rec.workers, 9);

  ::setenv("CLI_TEST_WORKERS", "many", 1);
  // An unparseable environment value is a usage error raised before the command line is read, so
  // no action runs.
  rec = {};
  Outcome got = RunTool({"build", "images", "-d", "x", "--src", "y"}, &rec);
  EXPECT_EQ(got.error,
            "could not parse \"many\" as int value for flag workers: strconv.ParseInt: parsing "
            "\"many\": invalid syntax");
  // rfind at position 0 checks that the output starts with the prefix; the leaf command uses the
  // colon form.
  EXPECT_EQ(got.out.rfind("Incorrect Usage: could not parse", 0), 0u) << got.out;
  EXPECT_EQ(rec.command, "");
  ::unsetenv("CLI_TEST_WORKERS");
}

TEST(RunTest, CompletionListsNextWords) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Root candidates are subcommand names in declaration order, and a leaf without subcommands
  // offers nothing; a partial flag name offers the matching long names, a lone "-" offers every
  // name of every flag, and after "--" only long names appear, with the already set --dir left
  // out.
  const Case cases[] = {
      {{"--generate-bash-completion"}, "new\nbuild\nexec\nfail\n"},
      {{"build", "--generate-bash-completion"}, "images\n"},
      {{"new", "--generate-bash-completion"}, ""},
      {{"build", "images", "--wo", "--generate-bash-completion"}, "--workers\n"},
      {{"build", "images", "-", "--generate-bash-completion"},
       "--workers\n-w\n--dir\n-d\n--src\n--build-arg\n--help\n-h\n"},
      {{"build", "images", "--dir", "x", "--", "--generate-bash-completion"},
       "--workers\n--src\n--build-arg\n--help\n"},
      {{"-", "--generate-bash-completion"}, "--help\n-h\n--version\n-v\n"},
  };
  for (const auto& c : cases) {
    Recorded rec;
    Outcome got = RunTool(c.args, &rec);
    EXPECT_EQ(got.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(rec.command, "") << "completion runs no action";
  }
}

TEST(ExitTest, CarriesStatusThroughWrapping) {
  Error plain = Error::New("x");
  Error exit3 = Exit("No help topic for 'x'", 3);
  EXPECT_EQ(ExitStatus(plain), std::nullopt);
  EXPECT_EQ(ExitStatus(Error()), std::nullopt);
  EXPECT_EQ(ExitStatus(exit3), 3);
  // Wrapping the Exit error again keeps its status.
  EXPECT_EQ(ExitStatus(Error::Wrap("outer: " + exit3.message(), exit3)), 3);
  // The message stays as given rather than "exit status 3".
  EXPECT_EQ(exit3.message(), "No help topic for 'x'");
}

}  // namespace
}  // namespace drovo::cli
