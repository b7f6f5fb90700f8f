/*
 * Table tests for the flag helpers: help-line rendering, Go-style integer parsing, argument
 * parsing with its error texts and positional remainder, environment lookup, and column alignment.
 * Each parsing case builds fresh flags, because ParseArgs and ApplyEnv change values in place.
 */
#include "cli/flag.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal.h"

namespace drovo::cli {
namespace {

TEST(FlagHelpLineTest, ShowsNamesPlaceholdersDefaultsAndEnvironment) {
  struct Case {
    Flag flag;
    std::string want;
  };
  // The cases cover a bool default that shows even when false, hide_default, a required flag whose
  // value is not shown, an empty slice with no default, quoted string and slice defaults, and a
  // back-quoted placeholder replacing "value".
  const Case cases[] = {
      {BoolFlag{.name = "force", .aliases = {"f"}, .usage = "Force it"},
       "--force, -f\tForce it (default: false)"},
      {BoolFlag{.name = "help", .aliases = {"h"}, .usage = "show help", .hide_default = true},
       "--help, -h\tshow help"},
      {IntFlag{.name = "max-workers",
               .aliases = {"m"},
               .usage = "Workers",
               .env_vars = {"MAX_WORKERS"},
               .value = 2},
       "--max-workers value, -m value\tWorkers (default: 2) [$MAX_WORKERS]"},
      {StringFlag{.name = "target", .usage = "Target", .env_vars = {"A", "B"}},
       "--target value\tTarget [$A, $B]"},
      {StringFlag{.name = "mode", .usage = "Mode", .value = "fast"},
       "--mode value\tMode (default: \"fast\")"},
      {StringFlag{
           .name = "build-dir", .aliases = {"b"}, .usage = "Dir", .value = "x", .required = true},
       "--build-dir value, -b value\tDir"},
      {StringSliceFlag{.name = "build-arg", .usage = "Args"},
       "--build-arg value [ --build-arg value ]\tArgs"},
      {StringSliceFlag{.name = "tag", .usage = "Tags", .value = {"a", "b"}},
       "--tag value [ --tag value ]\tTags (default: \"a\", \"b\")"},
      {StringFlag{.name = "config", .usage = "Load from `FILE`"}, "--config FILE\tLoad from FILE"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlagHelpLine(c.flag), c.want);
}

TEST(ParseIntTest, FollowsGoBaseZeroRules) {
  struct Case {
    std::string text;
    int64_t want;
    std::string error;
  };
  // Octal comes from both "0o17" and a bare leading zero ("017"), so "08" is a syntax error. 2^63
  // is accepted only with a minus sign, and empty text is a syntax error.
  const Case cases[] = {
      {"5", 5, ""},
      {"-12", -12, ""},
      {"+7", 7, ""},
      {"0x1F", 31, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"0", 0, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0,
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"abc", 0, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"08", 0, "strconv.ParseInt: parsing \"08\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto got = internal::ParseInt(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(ParseArgsTest, ParsesLikeGoFlagPackage) {
  auto flags = [] {
    return std::vector<Flag>{
        BoolFlag{.name = "force", .aliases = {"f"}},
        StringFlag{.name = "dir", .aliases = {"d"}, .value = "def"},
        IntFlag{.name = "n"},
        StringSliceFlag{.name = "arg", .value = {"default"}},
    };
  };
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> positional;
  };
  // In the first case parsing stops at "pos", so the later "--force" is returned as positional.
  // "--" is dropped, a lone "-" is positional, and "--arg 1 -arg=2" shows both dash forms. The
  // error cases check the exact messages.
  const Case cases[] = {
      {{"-f", "--dir", "x", "-n=3", "pos", "--force"}, "", {"pos", "--force"}},
      {{"--dir=a=b", "--", "-f"}, "", {"-f"}},
      {{"-", "-f"}, "", {"-", "-f"}},
      {{"--arg", "1", "-arg=2"}, "", {}},
      {{"--nope"}, "flag provided but not defined: -nope", {}},
      {{"--dir"}, "flag needs an argument: -dir", {}},
      {{"-n", "x"}, "invalid value \"x\" for flag -n: parse error", {}},
      {{"-n", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -n: value out of range",
       {}},
      {{"--force=yes"}, "invalid boolean value \"yes\" for -force: parse error", {}},
      {{"---x"}, "bad flag syntax: ---x", {}},
      {{"-=x"}, "bad flag syntax: -=x", {}},
  };
  for (const auto& c : cases) {
    // Fresh flags and set markers are made for each case, since ParseArgs mutates both.
    auto f = flags();
    std::vector<bool> set(f.size(), false);
    auto got = internal::ParseArgs(f, set, c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.positional);
  }

  auto f = flags();
  std::vector<bool> set(f.size(), false);
  // Checks the stored values: a bool given without "=", a value that holds "=", a hex int, and a
  // slice whose default "default" is dropped by its first occurrence.
  ASSERT_TRUE(
      internal::ParseArgs(f, set, {"-f", "--dir=a=b", "-n=0x10", "--arg", "1", "-arg=2"}).ok());
  EXPECT_TRUE(std::get<BoolFlag>(f[0]).value);
  EXPECT_EQ(std::get<StringFlag>(f[1]).value, "a=b");
  EXPECT_EQ(std::get<IntFlag>(f[2]).value, 16);
  EXPECT_EQ(std::get<StringSliceFlag>(f[3]).value, (std::vector<std::string>{"1", "2"}))
      << "the first occurrence replaces the default";
  // Every flag appeared once, so every set marker is true.
  EXPECT_EQ(set, (std::vector<bool>{true, true, true, true}));
}

// These set process environment variables and unset them at the end, so later tests do not see
// them.
TEST(ApplyEnvTest, TakesTheFirstNonEmptyVariable) {
  ::setenv("CLI_TEST_EMPTY", "", 1);
  ::setenv("CLI_TEST_N", "5", 1);
  ::setenv("CLI_TEST_BAD", "five", 1);
  ::setenv("CLI_TEST_LIST", "a, b,c", 1);
  // The unset and empty variables are skipped, so the third variable supplies 5.
  Flag n = IntFlag{
      .name = "n", .env_vars = {"CLI_TEST_UNSET", "CLI_TEST_EMPTY", "CLI_TEST_N"}, .value = 2};
  auto applied = internal::ApplyEnv(n);
  ASSERT_TRUE(applied.ok());
  EXPECT_TRUE(*applied);
  EXPECT_EQ(std::get<IntFlag>(n).value, 5);

  // With only an empty variable, ApplyEnv reports false and keeps the default 2.
  Flag untouched = IntFlag{.name = "n", .env_vars = {"CLI_TEST_EMPTY"}, .value = 2};
  EXPECT_FALSE(*internal::ApplyEnv(untouched));
  EXPECT_EQ(std::get<IntFlag>(untouched).value, 2);

  Flag bad = IntFlag{.name = "n", .env_vars = {"CLI_TEST_BAD"}};
  EXPECT_EQ(internal::ApplyEnv(bad).error().message(),
            "could not parse \"five\" as int value for flag n: strconv.ParseInt: parsing "
            "\"five\": invalid syntax");

  // "a, b,c" is split on commas and each item is trimmed.
  Flag list = StringSliceFlag{.name = "l", .env_vars = {"CLI_TEST_LIST"}};
  ASSERT_TRUE(internal::ApplyEnv(list).ok());
  EXPECT_EQ(std::get<StringSliceFlag>(list).value, (std::vector<std::string>{"a", "b", "c"}));
  for (const char* v : {"CLI_TEST_EMPTY", "CLI_TEST_N", "CLI_TEST_BAD", "CLI_TEST_LIST"}) {
    ::unsetenv(v);
  }
}

// Each block of tabbed lines aligns on its own: "  ab" and "  abcd" pad to 8 columns, while "  a"
// after the "B:" heading pads to 5.
TEST(AlignColumnsTest, AlignsEachBlockOfTabbedLines) {
  EXPECT_EQ(internal::AlignColumns("A:\n  ab\tx\n  abcd\ty\nB:\n  a\tz\n"),
            "A:\n  ab    x\n  abcd  y\nB:\n  a  z\n");
}

}  // namespace
}  // namespace drovo::cli
