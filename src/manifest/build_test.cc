/*
 * Tests for the build manifest functions, run on a realistic manifest written to a temporary file,
 * on a minimal one, on argument precedence and on the exact text of every error. ManifestFiles
 * writes the YAML, the functions under test read and resolve it, and Expand is driven with both
 * lookups to check what each name becomes. NoEnv stands in for the environment so the host's
 * variables cannot change the results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "test_files.h"

namespace drovo::manifest::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Uses every top-level section, both ${NAME} and $NAME forms, a duplicated dependency and a
// required argument, TOKEN, that only a --build-arg can supply.
constexpr const char* kBuild = R"(images:
  base:
    dockerfile: ${SOURCE_DIR}/base/Dockerfile
    format: oci
    output: ${DROVO_REGISTRY}/base:${TAG}
  plugin:
    dockerfile: ${SOURCE_DIR}/plugin/Dockerfile
    format: sif
    plugin-source: $SOURCE_DIR/plugin
    output: ${BUILD_DIR}/image/plugin.sif
    ephemeral: true
    dependencies: [base, base]
    contexts:
      extra: ${BUILD_DIR}/extra
    platform: linux/amd64
arguments:
  - name: TAG
    default: latest
  - name: TOKEN
    required: true
secrets:
  npm:
    name: npmrc
    content: "//registry/:_authToken=${TOKEN}"
local-registry:
  port: "5100"
cache:
  registries:
    - https://${TOKEN}@registry-1.docker.io?aliases=docker.io|index.docker.io
)";

// Reports every variable as unset.
std::string NoEnv(const std::string&) { return ""; }

TEST(BuildManifestTest, RealisticManifestReadsResolvesAndExpands) {
  ManifestFiles files;
  auto parsed = LoadBuildManifest(files.Write("build.yaml", kBuild).Path());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const BuildManifest& m = *parsed;
  EXPECT_EQ(RegistryAddr(m), "127.0.0.1:5100");
  EXPECT_FALSE(CheckReservedNames(m));
  // TOKEN=t=1 splits at its first '=', IGNORED is not declared and is dropped, and TAG takes its
  // default because NoEnv supplies nothing.
  auto args = ResolveArguments(m, {"TOKEN=t=1", "IGNORED=x"}, NoEnv);
  ASSERT_TRUE(args.ok()) << args.error().message();
  EXPECT_EQ(*args, (std::map<std::string, std::string>{{"TAG", "latest"}, {"TOKEN", "t=1"}}));

  const BuildImage& plugin = m.Images.at("plugin");
  // The paths are build_dir, source_dir and registry_addr, in that order, as the expansions below
  // show.
  auto build = BuildLookup({"/b", "/src", RegistryAddr(m)}, *args);
  EXPECT_EQ(Expand(plugin.Output, build), "/b/image/plugin.sif");
  EXPECT_EQ(Expand(plugin.PluginSource, build), "/src/plugin");
  EXPECT_EQ(Expand(plugin.Contexts.at("extra"), build), "/b/extra");
  EXPECT_EQ(Expand(m.Images.at("base").Output, build), "127.0.0.1:5100/base:latest");
  // Unknown names expand to nothing.
  EXPECT_EQ(Expand("$UNKNOWN/x", build), "/x");
  EXPECT_TRUE(plugin.Ephemeral);
  EXPECT_EQ(plugin.Platform, "linux/amd64");
  EXPECT_THAT(DistinctDependencies(plugin), ElementsAre("base"));

  auto arg = ArgumentLookup(*args);
  EXPECT_EQ(Expand(m.Secrets.at("npm").Content, arg), "//registry/:_authToken=t=1");
  EXPECT_EQ(Expand("${BUILD_DIR}", arg), "");  // only arguments in this lookup
  EXPECT_EQ(Expand(m.Cache.Registries.at(0), arg),
            "https://t=1@registry-1.docker.io?aliases=docker.io|index.docker.io");

  for (const auto& [name, image] : m.Images) {
    EXPECT_FALSE(CheckOutputAndFormat(name, image)) << name;
    for (const auto& dep : image.Dependencies) EXPECT_FALSE(CheckDependency(m, name, dep));
  }
}

TEST(BuildManifestTest, OnlyImagesIsValid) {
  ManifestFiles files;
  auto parsed = ParseBuildManifest(
      files.Write("b.yaml", "images:\n  a:\n    dockerfile: D\n    format: oci\n    output: o\n"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(RegistryAddr(*parsed), "127.0.0.1:5099");
  EXPECT_THAT(parsed->Arguments, IsEmpty());
  EXPECT_THAT(parsed->Secrets, IsEmpty());
  EXPECT_THAT(parsed->Cache.Registries, IsEmpty());
  // Without declared arguments the --build-arg values are not even looked at.
  auto args = ResolveArguments(*parsed, {"no-equals"}, NoEnv);
  ASSERT_TRUE(args.ok());
  EXPECT_THAT(*args, IsEmpty());
}

TEST(BuildManifestTest, ArgumentPrecedence) {
  BuildManifest m;
  m.Arguments = {{.Name = "A", .Required = false, .Default = "x"},
                 {.Name = "B", .Required = false, .Default = ""}};
  std::map<std::string, std::string> env;
  auto lookup = [&](const std::string& name) { return env.count(name) ? env[name] : ""; };
  // Each case sets the environment and the --build-arg list, then expects A and B; A has default
  // "x", B none. Case 1: the environment beats the arg. Case 2: A's default beats the arg, and B
  // takes its arg. Case 3: an empty environment value counts as unset, and the first of two B args
  // wins. Case 4: only the first '=' splits.
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string a, b;
  } cases[] = {
      {{{"A", "y"}}, {"A=z"}, "y", ""},
      {{}, {"A=z", "B=w"}, "x", "w"},
      {{{"A", ""}}, {"B=1", "B=2"}, "x", "1"},
      {{}, {"B=b=c"}, "x", "b=c"},
  };
  for (const Case& c : cases) {
    env = c.env;
    auto got = ResolveArguments(m, c.args, lookup);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->at("A"), c.a);
    EXPECT_EQ(got->at("B"), c.b);
  }
  // The process environment is the default source.
  ScopedEnv b("B", "from-env");
  // Without a lookup the process environment is read, here B as set by ScopedEnv.
  EXPECT_EQ(ResolveArguments(m, {}).value().at("B"), "from-env");
}

TEST(BuildManifestTest, EveryRuleHasItsMessage) {
  ManifestFiles files;
  std::string missing = files.path() + "/nope.yaml";
  EXPECT_EQ(LoadBuildManifest(missing).error().message(), missing + " doesn't exist");
  // A directory is reported the same way as a missing path.
  EXPECT_EQ(LoadBuildManifest(files.path()).error().message(), files.path() + " doesn't exist");

  struct ParseCase {
    const char* content;
    std::string cause;
  } parse_cases[] = {
      {"", "EOF"},
      {"image:\n  a: {}\n",
       "yaml: unmarshal errors:\n  line 1: field image not found in type manifest.BuildManifest"},
      {"images:\n  a:\n    dockerfil: x\n",
       "yaml: unmarshal errors:\n  line 3: field dockerfil not found in type manifest.BuildImage"},
  };
  // The cause is wrapped twice, once by the decoder with "while parsing <path>" and once by
  // LoadBuildManifest.
  for (const ParseCase& c : parse_cases) {
    drovofs::File file = files.Write("bad.yaml", c.content);
    EXPECT_EQ(LoadBuildManifest(file.Path()).error().message(),
              "while parsing build manifest " + file.Path() + ": while parsing " + file.Path() +
                  ": " + c.cause);
  }

  // Each rule pairs a manifest, the check run on it and the exact message expected.
  struct Rule {
    BuildManifest m;
    std::function<Error(const BuildManifest&)> check;
    std::string message;
  };
  auto reserved = [](const BuildManifest& m) { return CheckReservedNames(m); };
  auto image = [](const std::string& name) {
    return [name](const BuildManifest& m) { return CheckOutputAndFormat(name, m.Images.at(name)); };
  };
  // This image passes every check, and each variant below breaks exactly one thing.
  BuildImage ok{.Dockerfile = "D", .Format = "oci", .Output = "o"};
  BuildImage with_context = ok;
  with_context.Contexts = {{"current", "/x"}};
  BuildImage no_output = ok;
  no_output.Output = "";
  BuildImage no_format = ok;
  no_format.Format = "";
  BuildImage tar = ok;
  tar.Format = "tar";
  BuildManifest required;
  // Both arguments are required, and the first missing one, FIRST, is the one reported.
  required.Arguments = {{.Name = "FIRST", .Required = true}, {.Name = "SECOND", .Required = true}};
  Rule rules[] = {
      {{.Images = {{"a", with_context}}},
       reserved,
       "can't use current as context name, reserved name"},
      {{.Images = {{"drovo-go", ok}}}, reserved, "can't use drovo-go as image name, reserved name"},
      {required,
       [](const BuildManifest& m) { return ResolveArguments(m, {"FIRST"}, NoEnv).error(); },
       "build-arg must be of the KEY=VAL"},
      {required, [](const BuildManifest& m) { return ResolveArguments(m, {}, NoEnv).error(); },
       "build argument FIRST is missing, specify it either via --build-arg or environment "
       "variable"},
      {{.Images = {{"a", ok}}},
       [](const BuildManifest& m) { return CheckTargetImage(m, "b"); },
       "image b not found in build manifest"},
      {{.Images = {{"a", no_output}}}, image("a"), "no output specified for a"},
      {{.Images = {{"a", no_format}}}, image("a"), "no pluginformat specified for a"},
      {{.Images = {{"a", tar}}},
       image("a"),
       "tar is not a recognized format for a: supported formats are oci, sif"},
      {{.Images = {{"a", ok}}},
       [](const BuildManifest& m) { return CheckDependency(m, "a", "z"); },
       "while processing image a dependencies, image dependency z not found"},
      {{},
       [](const BuildManifest&) {
         // The graph error is wrapped verbatim after the image pair.
         return DependencyEdgeError("a", "b",
                                    Error::New("edge between 'u1' and 'u2' would create a loop"));
       },
       "while adding dependency between a and b: edge between 'u1' and 'u2' would create a loop"},
      {{},
       [](const BuildManifest&) { return CheckDockerfile("/no/such/Dockerfile"); },
       "while accessing to /no/such/Dockerfile: stat /no/such/Dockerfile: no such file or "
       "directory"},
  };
  // Comparing whole messages pins the wording, the wrapping order and the order in which fields
  // are checked.
  for (const Rule& r : rules) EXPECT_EQ(r.check(r.m).message(), r.message);
}

}  // namespace
}  // namespace drovo::manifest::testing
