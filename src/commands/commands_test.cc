/*
 * Checks the command tree through the real parser: each case runs NewApp's application on a
 * command line with the program name prepended and compares the error message or what a swapped-in
 * action saw. Tests that need an action's input replace the action on a fresh app, so flags,
 * defaults, environment variables and required-flag checks stay the production ones. Several tests
 * change process environment variables, which the whole test process shares.
 */
#include "commands/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "actions.h"
#include "base/fs.h"

namespace drovo::commands {
namespace {

struct RunOutcome {
  std::string out;
  std::string error;
};

// Prepends the program name as cli::Run takes argv-style input; an empty error message means the
// run succeeded.
RunOutcome RunApp(const cli::App& app, std::vector<std::string> args) {
  args.insert(args.begin(), "drovo");
  std::ostringstream out;
  Error err = cli::Run(app, drovo::Context::Background(), args, out);
  return {out.str(), err.message()};
}

TEST(CommandTreeTest, TenCommandsInRegistrationOrderWithTheirCategories) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& command : AllCommands()) got.emplace_back(command.name, command.category);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"new", "Deployment"},       {"sync", "Deployment"},      {"import", "Deployment"},
      {"export", "Deployment"},    {"shell", "Deployment"},     {"exec", "Deployment"},
      {"bootstrap", "Deployment"}, {"provision", "Deployment"}, {"build", "Tools/Build"},
      {"tool", "Tools/Build"},
  };
  // Compared as a whole, so a reordering, a renamed command or a wrong category each fails the
  // test.
  EXPECT_EQ(got, want);

  cli::App app = NewApp();
  EXPECT_EQ(app.name, "drovo");
  EXPECT_EQ(app.usage, "Create and manage deployments");
  EXPECT_TRUE(app.hide_help_command);
  EXPECT_TRUE(app.enable_bash_completion);
  EXPECT_TRUE(app.flags.empty());
  EXPECT_FALSE(app.version.empty());
}

TEST(CommandTreeTest, EveryProvisionSubcommandSharesTheNameFlag) {
  for (const auto& command : AllCommands()) {
    if (command.name != "provision") continue;
    // Five subcommands, up, destroy, refresh, preview and info, each built with only the shared
    // name flag.
    ASSERT_EQ(command.subcommands.size(), 5u);
    for (const auto& sub : command.subcommands) {
      ASSERT_EQ(sub.flags.size(), 1u);
      EXPECT_EQ(cli::FlagHelpLine(sub.flags[0]), cli::FlagHelpLine(cli::Flag(ProvisionNameFlag())));
    }
  }
  EXPECT_EQ(cli::FlagHelpLine(cli::Flag(ProvisionNameFlag())),
            "--name value, -n value\tSelect a specific provisioner");
}

TEST(CommandTreeTest, ActionsWithoutTheirWorkSayWhatIsMissing) {
  cli::App app = NewApp();
  // Each case pairs a command line with its exact error: the required-flag cases are refused by
  // the parser before any action runs, while the manifest cases pass parsing and are refused by
  // the action.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"import"}, "not supported yet"},
      {{"export", "x"}, "not supported yet"},
      {{"new", "image.sif"}, "command \"new\" is not available yet"},
      {{"bootstrap", "up"}, "command \"bootstrap up\" is not available yet"},
      {{"provision", "info", "-n", "p"}, "command \"provision info\" is not available yet"},
      {{"exec", "ls", "-la"}, "command \"exec\" is not available yet"},
      {{"tool", "pull-charts", "-s", "/r", "--to-repository", "charts"},
       "a chart manifest must be provided"},
      {{"tool", "pull-images", "--registry-dir", "/r"}, "an image manifest must be provided"},
      {{"tool", "pull-images"}, "Required flag \"registry-dir\" not set"},
      {{"tool", "go-toolexec"}, "Required flags \"namespace, workdir\" not set"},
      {{"build", "images", "-b", "/b", "-s", "/s"}, "a build manifest must be provided"},
      {{"build", "images", "-s", "/s", "m.yaml"}, "Required flag \"build-dir\" not set"},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(RunApp(app, args).error, want) << ::testing::PrintToString(args);
  }
}

// Runs `build images` with its real flags and records what its action would hand to the build.
Result<BuildImagesRequest> BuildImagesWith(std::vector<std::string> args) {
  cli::App app = NewApp();
  // Starts as an error so a run that never reaches the swapped-in action reads as a failure, not
  // an empty request.
  Result<BuildImagesRequest> captured = Error::New("action did not run");
  for (auto& command : app.commands) {
    if (command.name != "build") continue;
    // Replaces the images action, the build group's only subcommand, so the request is read with
    // the real flag definitions while nothing is built.
    command.subcommands.at(0).action = [&](cli::Context& c) {
      captured = BuildImagesRequestFrom(c);
      return Error();
    };
  }
  args.insert(args.begin(), {"build", "images"});
  RunOutcome outcome = RunApp(app, args);
  // A parser error, such as a refused flag value, comes back as the result's error, so callers
  // compare messages the same way either way.
  if (!outcome.error.empty()) return Error::New(outcome.error);
  return captured;
}

TEST(BuildImagesTest, ReadsFlagsEnvironmentAndManifest) {
  ::unsetenv("DROVO_BUILD_MAX_WORKERS");
  ::unsetenv("DROVO_BUILD_TARGET_IMAGE");
  // "extra" shows arguments past the manifest are ignored; "Y=2,3" stays whole because only
  // target-image is split on commas.
  auto request = BuildImagesWith({"-b", "/b", "--source-dir=/s", "-t", "a,,b", "--build-arg", "X=1",
                                  "--build-arg", "Y=2,3", "build.yaml", "extra"});
  ASSERT_TRUE(request.ok()) << request.error().message();
  EXPECT_EQ(request->manifest, "build.yaml");
  EXPECT_EQ(request->build_dir, "/b");
  EXPECT_EQ(request->source_dir, "/s");
  EXPECT_EQ(request->target_images, (std::vector<std::string>{"a", "", "b"}));
  // No -m and the variable unset leaves the flag's default of 2.
  EXPECT_EQ(request->max_workers, 2);
  EXPECT_EQ(request->build_args, (std::vector<std::string>{"X=1", "Y=2,3"}));

  request = BuildImagesWith({"-b", "/b", "-s", "/s", "m.yaml"});
  ASSERT_TRUE(request.ok());
  EXPECT_TRUE(request->target_images.empty());
  EXPECT_TRUE(request->build_args.empty());

  ::setenv("DROVO_BUILD_MAX_WORKERS", "5", 1);
  ::setenv("DROVO_BUILD_TARGET_IMAGE", "x,y", 1);
  // With both variables set and no flags, the values come from the environment, and the target
  // variable is split like the flag.
  request = BuildImagesWith({"-b", "/b", "-s", "/s", "m.yaml"});
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->max_workers, 5);
  EXPECT_EQ(request->target_images, (std::vector<std::string>{"x", "y"}));
  request = BuildImagesWith({"-b", "/b", "-s", "/s", "-m", "3", "m.yaml"});
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->max_workers, 3) << "the command line wins over the environment";
  ::unsetenv("DROVO_BUILD_MAX_WORKERS");
  ::unsetenv("DROVO_BUILD_TARGET_IMAGE");

  // No build could ever start without a worker: such counts are refused while parsing.
  EXPECT_EQ(BuildImagesWith({"-b", "/b", "-s", "/s", "-m", "0", "m.yaml"}).error().message(),
            "invalid value \"0\" for flag -m: must be at least 1");
  EXPECT_EQ(
      BuildImagesWith({"-b", "/b", "-s", "/s", "--max-workers=-3", "m.yaml"}).error().message(),
      "invalid value \"-3\" for flag -max-workers: must be at least 1");
  ::setenv("DROVO_BUILD_MAX_WORKERS", "0", 1);
  // A value from the environment is checked against the same minimum, and the message names the
  // variable it came from.
  EXPECT_EQ(BuildImagesWith({"-b", "/b", "-s", "/s", "m.yaml"}).error().message(),
            "invalid value \"0\" for flag max-workers from $DROVO_BUILD_MAX_WORKERS: must be at "
            "least 1");
  ::unsetenv("DROVO_BUILD_MAX_WORKERS");

  // Both required flags present but no positional argument: parsing succeeds and
  // BuildImagesRequestFrom reports the missing manifest.
  EXPECT_EQ(BuildImagesWith({"-b", "/b", "-s", "/s"}).error().message(),
            "a build manifest must be provided");
}

TEST(BuildImagesTest, SplitTargetImagesKeepsEmptyItems) {
  // Items keep their blanks and empty pieces, so callers see exactly what lies between the commas.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}}, {"a", {"a"}}, {"a,,b", {"a", "", "b"}}, {" a , b", {" a ", " b"}}, {",", {"", ""}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(SplitTargetImages(text), want) << text;
}

TEST(DeploymentCommandsTest, ProvisionNameDefaultsToEmptyAndExecKeepsItsWords) {
  cli::App app = NewApp();
  std::vector<std::string> seen;
  for (auto& command : app.commands) {
    for (auto& sub : command.subcommands) {
      if (command.name == "provision") {
        // Each provision subcommand records its own name and the name flag's value, so the default
        // shows as nothing after the colon.
        sub.action = [&](cli::Context& c) {
          seen.push_back(c.name() + ":" + c.String("name"));
          return Error();
        };
      }
    }
    if (command.name == "exec") {
      // exec receives the words after it as arguments, including "-la", which the parser leaves to
      // the command instead of reading it as a flag.
      command.action = [&](cli::Context& c) {
        for (const auto& arg : c.Args()) seen.push_back(arg);
        return Error();
      };
    }
  }
  EXPECT_EQ(RunApp(app, {"provision", "up"}).error, "");
  EXPECT_EQ(RunApp(app, {"provision", "destroy", "-n", "storage"}).error, "");
  EXPECT_EQ(RunApp(app, {"exec", "ls", "-la"}).error, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"up:", "destroy:storage", "ls", "-la"}));
}

TEST(InsideContainerTest, AnyNonEmptyValueMeansInside) {
  // Only a non-empty value counts, so "no" still means inside.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false}, {"1", true}, {"no", true}};
  for (const auto& [value, want] : cases) {
    if (value) {
      ::setenv("DROVO_CONTAINER", value, 1);
    } else {
      ::unsetenv("DROVO_CONTAINER");
    }
    EXPECT_EQ(InsideContainer(), want) << (value ? value : "<unset>");
  }
  ::unsetenv("DROVO_CONTAINER");
}

TEST(FatalLineTest, DatedLineInLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::time_t when = 1652105007;  // 2022-05-09 14:03:27 UTC
  // TZ was set to UTC just above, so local time equals UTC and the expected text is fixed.
  EXPECT_EQ(FatalLine(Error::New("boom"), when), "2022/05/09 14:03:27 boom\n");
  EXPECT_EQ(FatalLine(Error::New("1 error occurred:\n\t* x\n\n"), when),
            "2022/05/09 14:03:27 1 error occurred:\n\t* x\n\n");
}

}  // namespace
}  // namespace drovo::commands

namespace drovo::commands {
namespace {

TEST(ToolCommandTest, PullImagesHandsManifestAndRegistryDirectoryOn) {
  // Each run gets its own directory, so the manifest path is known not to exist.
  auto temp = fs::TempDir::Make("drovo-commands-test-");
  ASSERT_TRUE(temp.ok());
  const std::string& dir = temp->path();
  cli::App app = NewApp();
  std::string missing = dir + "/images.yaml";
  // The action reports the missing manifest by its full path.
  EXPECT_EQ(RunApp(app, {"tool", "pull-images", "-s", dir + "/registry", missing}).error,
            "image manifest " + missing + " doesn't exist");
}

}  // namespace
}  // namespace drovo::commands
