// Whole-program tests: the built drovo binary, its help pages, messages and exit statuses.
#include <gtest/gtest.h>

#include <cctype>

#include "run_program.h"

namespace drovo {
namespace {

using testing::ProgramOptions;
using testing::ProgramResult;
using testing::RunProgram;

// try_emplace with nullopt removes these variables from the child's environment unless the test
// already set them, so a test's own DROVO_CONTAINER or DROVODIR value takes precedence.
ProgramResult Drovo(const std::vector<std::string>& args, ProgramOptions options = {}) {
  // The tests must not depend on the caller's environment.
  options.env.try_emplace("DROVODIR", std::nullopt);
  options.env.try_emplace("DROVO_CONTAINER", std::nullopt);
  options.env.try_emplace("DROVO_BUILD_MAX_WORKERS", std::nullopt);
  options.env.try_emplace("DROVO_BUILD_TARGET_IMAGE", std::nullopt);
  return RunProgram(DROVO_PROGRAM, args, options);
}

// An empty DROVO_EXPECTED_VERSION means the binary reports "dev".
std::string ExpectedVersion() {
  std::string v = DROVO_EXPECTED_VERSION;
  return v.empty() ? "dev" : v;
}

// The fatal end: one dated line on standard error.
void ExpectFatal(const ProgramResult& r, const std::string& message) {
  // Each 'd' must be a digit and every other character must match exactly, giving a "YYYY/MM/DD
  // hh:mm:ss " prefix.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";  // d: a digit
  // Checking the length first keeps the indexing in range, and the assertion stops the test when
  // standard error is too short.
  ASSERT_GT(r.err.size(), shape.size()) << r.err;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = r.err[i];
    ASSERT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == shape[i])
        << r.err;
  }
  // The text after the prefix must be the message followed by exactly one newline, with exit
  // status 1.
  EXPECT_EQ(r.err.substr(shape.size()), message + "\n");
  EXPECT_EQ(r.status, 1);
}

// Built as a std::string because it splices in ExpectedVersion, unlike the other help pages, which
// are constant literals.
const std::string kAppHelp = R"(NAME:
   drovo - Create and manage deployments

USAGE:
   drovo [global options] command [command options] [arguments...]

VERSION:
   )" + ExpectedVersion() + R"(

COMMANDS:
   Deployment:
     new        Create and initialize a deployment environment
     sync       Synchronize the deployment environment configuration
     import     Import a deployment environment from a file
     export     Export current deployment environment into a archive
     shell      Execute a shell for the current deployment environment
     exec       Execute a command for the current deployment environment
     bootstrap  Bootstrap deployment commands
     provision  Provisioner deployment commands
   Tools/Build:
     build  Build drovo related images
     tool   Set of tools for image builds

GLOBAL OPTIONS:
   --help, -h     show help
   --version, -v  print the version
)";

// The bracketed variable names where a flag's value can also come from. Drovo unsets it, so the
// default of 2 is what is shown.
const char* kBuildImagesHelp = R"(NAME:
   drovo build images - Build images from a build manifest

USAGE:
   drovo build images [command options] [arguments...]

OPTIONS:
   --max-workers value, -m value            Specify the maximum of workers that can run in parallel (default: 2) [$DROVO_BUILD_MAX_WORKERS]
   --target-image value, -t value           Build a specific image [$DROVO_BUILD_TARGET_IMAGE]
   --build-dir value, -b value              Specify the build directory
   --source-dir value, -s value             Specify the source directory
   --build-arg value [ --build-arg value ]  Specify build arguments
   --help, -h                               show help
)";

const char* kNewHelp = R"(NAME:
   drovo new - Create and initialize a deployment environment

USAGE:
   drovo new [command options] [arguments...]

CATEGORY:
   Deployment

OPTIONS:
   --force, -f  Force the deletion of the current deployment (default: false)
   --help, -h   show help
)";

const char* kProvisionHelp = R"(NAME:
   drovo provision - Provisioner deployment commands

USAGE:
   drovo provision command [command options] [arguments...]

COMMANDS:
   up       Create or update the provisioner resources
   destroy  Destroy the existing provisioner resources
   refresh  Refresh the provisioner resources
   preview  Preview of resources updates
   info     Show provisioner information

OPTIONS:
   --help, -h  show help
)";

TEST(FrontendTest, ApplicationHelpAndVersion) {
  // Running with no arguments, with --help or with -h prints the same help page, with nothing on
  // standard error.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}}) {
    ProgramResult r = Drovo(args);
    EXPECT_EQ(r.out, kAppHelp) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  for (const char* flag : {"--version", "-v"}) {
    ProgramResult r = Drovo({flag});
    EXPECT_EQ(r.out, "drovo version " + ExpectedVersion() + "\n");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(FrontendTest, EveryCommandHasAHelpPage) {
  // Each entry is a command path, with subcommands separated by spaces, and the usage line it must
  // show.
  const std::pair<std::string, std::string> commands[] = {
      {"new", "Create and initialize a deployment environment"},
      {"sync", "Synchronize the deployment environment configuration"},
      {"import", "Import a deployment environment from a file"},
      {"export", "Export current deployment environment into a archive"},
      {"shell", "Execute a shell for the current deployment environment"},
      {"exec", "Execute a command for the current deployment environment"},
      {"bootstrap", "Bootstrap deployment commands"},
      {"bootstrap up", "Create or update the bootstrap resources"},
      {"bootstrap destroy", "Destroy the existing bootstrap resources"},
      {"bootstrap refresh", "Refresh the bootstrap resources"},
      {"bootstrap preview", "Preview of resources updates"},
      {"bootstrap info", "Show bootstrap information"},
      {"provision", "Provisioner deployment commands"},
      {"provision up", "Create or update the provisioner resources"},
      {"provision destroy", "Destroy the existing provisioner resources"},
      {"provision refresh", "Refresh the provisioner resources"},
      {"provision preview", "Preview of resources updates"},
      {"provision info", "Show provisioner information"},
      {"build", "Build drovo related images"},
      {"build images", "Build images from a build manifest"},
      {"tool", "Set of tools for image builds"},
      {"tool build-plugin", "Build a Go plugin with the dependencies of interpreted plugins"},
      {"tool build-drovo", "Build drovo"},
      {"tool copy-image", "Copy a remote image from source to destination"},
      {"tool go-toolexec",
       "Create a namespaced Go package (used in conjunction with go build -toolexec)"},
      {"tool pull-charts", "Pull charts listed in the manifest to a directory"},
      {"tool pull-images", "Pull images listed in the manifest and create a registry layer"},
  };
  for (const auto& [path, usage] : commands) {
    std::vector<std::string> args;
    // Splits the path on spaces: "bootstrap up" becomes {"bootstrap", "up"}. Using <= lets the
    // last word be pushed, and start passes the size once blank reaches the end.
    for (size_t start = 0; start <= path.size();) {
      size_t blank = path.find(' ', start);
      if (blank == std::string::npos) blank = path.size();
      args.push_back(path.substr(start, blank - start));
      start = blank + 1;
    }
    args.push_back("--help");
    ProgramResult r = Drovo(args);
    // rfind at position 0 is a prefix check: the page must begin with its NAME and USAGE headings.
    EXPECT_EQ(r.out.rfind("NAME:\n   drovo " + path + " - " + usage + "\n\nUSAGE:\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("   --help, -h"), std::string::npos) << path;
    EXPECT_EQ(r.err, "") << path;
    EXPECT_EQ(r.status, 0) << path;
  }
  EXPECT_EQ(Drovo({"build", "images", "-h"}).out, kBuildImagesHelp);
  EXPECT_EQ(Drovo({"new", "--help"}).out, kNewHelp);
  EXPECT_EQ(Drovo({"provision", "--help"}).out, kProvisionHelp);
  // A command group given without a subcommand prints its help page on standard output.
  EXPECT_EQ(Drovo({"provision"}).out, kProvisionHelp) << "a group without subcommand shows help";
  EXPECT_NE(Drovo({"provision", "up", "-h"})
                .out.find("--name value, -n value  Select a specific "
                          "provisioner\n"),
            std::string::npos);
}

TEST(FrontendTest, UnknownCommandsEndWithStatusThree) {
  // "help" counts as an unknown command. An unknown word still wins over a following --help.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"frobnicate"}, {"help"}, {"bootstrap", "nope"}, {"frobnicate", "--help"}}) {
    ProgramResult r = Drovo(args);
    // The message names the unknown word: the second argument for "bootstrap nope" and the first
    // argument otherwise.
    EXPECT_EQ(r.err, "No help topic for '" +
                         args[args.size() > 1 && args[0] == "bootstrap" ? 1 : 0] + "'\n")
        << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 3);
  }
}

TEST(FrontendTest, UsageErrorsPrintHelpAndEndWithTheDatedLine) {
  // With one required flag missing the message is singular. With both missing it is plural and the
  // names are joined by ", ".
  ProgramResult r = Drovo({"build", "images", "-s", "/src", "manifest.yaml"});
  EXPECT_EQ(r.out, kBuildImagesHelp);
  ExpectFatal(r, "Required flag \"build-dir\" not set");

  r = Drovo({"build", "images"});
  EXPECT_EQ(r.out, kBuildImagesHelp);
  ExpectFatal(r, "Required flags \"build-dir, source-dir\" not set");

  // A subcommand's usage line reads "Incorrect Usage:" while the top level's reads "Incorrect
  // Usage.", and the test pins both forms.
  r = Drovo({"new", "--bogus"});
  EXPECT_EQ(r.out,
            std::string("Incorrect Usage: flag provided but not defined: -bogus\n\n") + kNewHelp);
  ExpectFatal(r, "flag provided but not defined: -bogus");

  r = Drovo({"--bogus"});
  EXPECT_EQ(r.out, "Incorrect Usage. flag provided but not defined: -bogus\n\n" + kAppHelp);
  ExpectFatal(r, "flag provided but not defined: -bogus");

  // A flag value taken from the environment is parsed too, and a bad value ends with the integer
  // parser's message.
  r = Drovo({"build", "images", "-b", "/b", "-s", "/s", "m.yaml"},
            {.env = {{"DROVO_BUILD_MAX_WORKERS", "lots"}}});
  ExpectFatal(r,
              "could not parse \"lots\" as int value for flag max-workers: strconv.ParseInt: "
              "parsing \"lots\": invalid syntax");

  // -m 0 parses but fails a minimum of 1, so the help page is printed before the dated line.
  r = Drovo({"build", "images", "-b", "/b", "-s", "/s", "-m", "0", "m.yaml"});
  EXPECT_EQ(r.out, std::string(
                       "Incorrect Usage: invalid value \"0\" for flag -m: must be at least 1\n\n") +
                       kBuildImagesHelp);
  ExpectFatal(r, "invalid value \"0\" for flag -m: must be at least 1");
}

TEST(FrontendTest, ActionMessages) {
  // Each case prints nothing on standard output and ends with exit status 1 and the given message.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"import"}, "not supported yet"},
      {{"export"}, "not supported yet"},
      {{"build", "images", "-b", "/b", "-s", "/s"}, "a build manifest must be provided"},
      {{"tool", "pull-charts", "-s", "/r", "--to-repository", "c"},
       "a chart manifest must be provided"},
      {{"tool", "pull-images", "-s", "/r"}, "an image manifest must be provided"},
      {{"bootstrap", "up"}, "deployment configuration not found"},
  };
  for (const auto& [args, message] : cases) {
    ProgramResult r = Drovo(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    ExpectFatal(r, message);
  }
  // The same message is expected when DROVO_CONTAINER is set.
  ProgramResult inside = Drovo({"bootstrap", "up"}, {.env = {{"DROVO_CONTAINER", "1"}}});
  ExpectFatal(inside, "deployment configuration not found");
}

TEST(FrontendTest, DrovoDirIsEnteredBeforeTheCommandLineIsParsed) {
  // DROVODIR is entered even for --version, so a missing directory fails before anything is
  // printed.
  ProgramResult r = Drovo({"--version"}, {.env = {{"DROVODIR", "/nonexistent/drovo-env"}}});
  EXPECT_EQ(r.out, "");
  ExpectFatal(r, "chdir /nonexistent/drovo-env: no such file or directory");

  r = Drovo({"--version"}, {.env = {{"DROVODIR", ""}}});
  EXPECT_EQ(r.status, 0) << "an empty DROVODIR is ignored";

  // An existing directory lets the command run normally.
  r = Drovo({"--version"}, {.env = {{"DROVODIR", "/"}}});
  EXPECT_EQ(r.status, 0);
}

// Completion prints the next possible words one per line, and after a partial flag such as "--ta"
// it prints the matching flag names.
TEST(FrontendTest, ShellCompletionListsNextWords) {
  EXPECT_EQ(Drovo({"--generate-bash-completion"}).out,
            "new\nsync\nimport\nexport\nshell\nexec\nbootstrap\nprovision\nbuild\ntool\n");
  EXPECT_EQ(Drovo({"bootstrap", "--generate-bash-completion"}).out,
            "up\ndestroy\nrefresh\npreview\ninfo\n");
  EXPECT_EQ(Drovo({"build", "images", "--ta", "--generate-bash-completion"}).out,
            "--target-image\n");
}

}  // namespace
}  // namespace drovo
