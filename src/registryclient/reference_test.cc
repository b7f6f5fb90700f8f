/*
 * Checks reference parsing in two ways. ParseReferenceWith takes an explicit default registry and
 * needs no configuration. ParseReference is pointed by the fixture at a registries configuration
 * written under a temporary HOME. Table cases compare the normalized Name() with the expected text
 * and require String() to give back the input unchanged. The configuration tests cover unqualified
 * search registries, longest-prefix rewriting, drop-in files and a malformed file.
 */
#include "registryclient/reference.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/path.h"

namespace drovo::registryclient {
namespace {

TEST(ReferenceTest, ParsesNamesTagsDigestsAndDefaults) {
  // A full 64-character hex digest body; the malformed cases use a short one instead.
  const std::string digest = "sha256:" + std::string(64, 'a');
  struct {
    std::string text, name;
  } cases[] = {
      {"alpine", "index.docker.io/library/alpine:latest"},
      {"alpine:3", "index.docker.io/library/alpine:3"},
      {"docker.io/org/app:1.0", "index.docker.io/org/app:1.0"},
      {"localhost:5000/app", "localhost:5000/app:latest"},
      {"127.0.0.1:5000/a/b/c:v1", "127.0.0.1:5000/a/b/c:v1"},
      {"registry.example.com/app@" + digest, "registry.example.com/app@" + digest},
      {"registry.example.com/app:1@" + digest, "registry.example.com/app@" + digest},
      {"org/app", "index.docker.io/org/app:latest"},
  };
  for (const auto& c : cases) {
    auto ref = ParseReferenceWith(c.text, kDefaultRegistry, false);
    ASSERT_TRUE(ref.ok()) << c.text << ": " << ref.error().message();
    EXPECT_EQ(ref->Name(), c.name) << c.text;
    // String() must round-trip the input text, even where Name() drops a tag that a digest
    // overrides, as in the app:1@digest case.
    EXPECT_EQ(ref->String(), c.text);
  }
  // A different default registry takes the place of index.docker.io for a bare name, and no
  // library/ component is added for it.
  auto mirrored = ParseReferenceWith("alpine:3", "mirror.example.com", false);
  ASSERT_TRUE(mirrored.ok());
  EXPECT_EQ(mirrored->Name(), "mirror.example.com/alpine:3");
}

TEST(ReferenceTest, RejectsMalformedReferences) {
  for (std::string text : {"", "UPPER/case", "app:", "app:-bad", "app@sha256:short", "a//b",
                           "app:tag with space", "registry.example.com/", "-app"}) {
    auto ref = ParseReferenceWith(text, kDefaultRegistry, false);
    ASSERT_FALSE(ref.ok()) << text;
    // Every failure carries the same message with the rejected text appended, the empty string
    // included.
    EXPECT_EQ(ref.error().message(), "could not parse reference: " + text);
  }
}

class RegistriesConfigTest : public ::testing::Test {
 protected:
  // Points HOME at a fresh temporary directory so ParseReference sees only the configuration each
  // test writes; the .d directory is made up front so drop-in files can be written into it.
  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-regconf-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    setenv("HOME", dir_->path().c_str(), 1);
    conf_ = path::Join(dir_->path(), ".config/containers/registries.conf");
    ASSERT_FALSE(fs::MkdirAll(conf_ + ".d"));
  }
  // Restores HOME for the tests that run after this one in the same process.
  void TearDown() override { setenv("HOME", saved_home_.c_str(), 1); }

  std::unique_ptr<fs::TempDir> dir_;
  std::string saved_home_;
  std::string conf_;
};

TEST_F(RegistriesConfigTest, SearchRegistriesAndLongestPrefixRewriting) {
  ASSERT_FALSE(fs::WriteFile(conf_, R"(
unqualified-search-registries = ["mirror.example.com", "other.example.com"]

[[registry]]
prefix = "registry.example.com"
location = "plain.example.com:5000"
insecure = true

[[registry]]
prefix = "registry.example.com/team"
location = "team-mirror.example.com/t"
)"));
  ASSERT_FALSE(fs::WriteFile(path::Join(conf_ + ".d", "10-extra.conf"), R"(
[[registry]]
prefix = "quay.example.com"
location = "quay-mirror.example.com"
)"));

  // An unqualified name resolves to the first unqualified search registry, not to index.docker.io.
  auto search = ParseReference("alpine:3");
  ASSERT_TRUE(search.ok()) << search.error().message();
  EXPECT_EQ(search->Name(), "mirror.example.com/alpine:3");

  auto rewritten = ParseReference("registry.example.com/app:1");
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().message();
  EXPECT_EQ(rewritten->Name(), "plain.example.com:5000/app:1");
  EXPECT_TRUE(rewritten->insecure);

  // Both entries match here; the longer team prefix wins, and its entry carries no insecure flag.
  auto longest = ParseReference("registry.example.com/team/app:2");
  ASSERT_TRUE(longest.ok());
  EXPECT_EQ(longest->Name(), "team-mirror.example.com/t/app:2");
  EXPECT_FALSE(longest->insecure);

  // The entry from the .d drop-in file applies too, and a missing tag still defaults to latest.
  auto dropin = ParseReference("quay.example.com/x/y");
  ASSERT_TRUE(dropin.ok());
  EXPECT_EQ(dropin->Name(), "quay-mirror.example.com/x/y:latest");

  // Only the leading prefix is rewritten, not a repetition of it further on.
  auto repeated = ParseReference("registry.example.com/registry.example.com:1");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->Name(), "plain.example.com:5000/registry.example.com:1");

  // A prefix matches only at a component boundary.
  auto unrelated = ParseReference("registry.example.community/app:1");
  ASSERT_TRUE(unrelated.ok());
  EXPECT_EQ(unrelated->Name(), "registry.example.community/app:1");
}

TEST_F(RegistriesConfigTest, MalformedConfigurationIsAnError) {
  // An unterminated array makes the TOML parse fail, and the failure surfaces through
  // ParseReference.
  ASSERT_FALSE(fs::WriteFile(conf_, "unqualified-search-registries = [\n"));
  auto ref = ParseReference("alpine");
  ASSERT_FALSE(ref.ok());
  EXPECT_NE(ref.error().message().find("loading registries configuration"), std::string::npos);
}

}  // namespace
}  // namespace drovo::registryclient
