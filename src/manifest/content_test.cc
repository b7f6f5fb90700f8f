/*
 * Tests the shell-style variable expansion and the manifest types. Expand is checked against a
 * lookup table. Chart and image manifests are then parsed from temporary files, read through their
 * getters with variables set by ScopedEnv, and encoded back so the exact YAML can be compared. The
 * getters expand on each call while the stored fields keep the references, which is why the
 * encoded text still contains them. The last test checks the error text for each kind of bad or
 * missing document.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "manifest/manifest.h"
#include "test_files.h"

namespace drovo::manifest::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Traced by the cases: a name after $ is the longest run of letters, digits and underscores, so
// $Az looks up Az and gives empty. A leading digit, $, * or - is a one-character name. Braces
// delimit any text, even with spaces. A $ with nothing usable after it is kept, as in $/ and end$.
// An unclosed ${ drops those two characters and keeps the rest, giving xAy.
TEST(ExpandTest, ShellRules) {
  std::map<std::string, std::string> vars = {{"A", "1"},   {"AB_2", "x"}, {"5", "five"},
                                             {"$", "pid"}, {"*", "star"}, {"-", "dash"}};
  // Names missing from vars expand to empty, as unset environment variables do.
  auto lookup = [&](const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},     {"$A", "1"},      {"${A}", "1"},    {"$AB_2-y", "x-y"},
      {"${AB_2}z", "xz"},     {"$Az", ""},  // longest name run
      {"a$UNKNOWN/b", "a/b"}, {"$5x", "fivex"}, {"${5}", "five"}, {"$$", "pid"},
      {"$$A", "pidA"},        {"${*}", "star"}, {"$-", "dash"},   {"$/", "$/"},
      {"a $ b", "a $ b"},     {"end$", "end$"}, {"x${}y", "xy"},  {"x${Ay", "xAy"},
      {"${A B}", ""},  // everything up to the brace is the name
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.in, lookup), c.out) << c.in;
}

// $NOT_EXPANDED sits in a sed file name, which the getters don't expand, and ${VERSION} in the URL
// resolves to the chart's version.
constexpr const char* kCharts = R"(charts:
  - url: https://charts.example.com/stable
    app: ${APP_NAME}
    version: ${APP_VERSION}
    sed-patches:
      - expr: s/REPO/${REPO}/
        file: values.yaml
      - expr: s/a/b/g
        file: templates/$NOT_EXPANDED.yaml
  - url: https://example.com/app-${VERSION}.tgz
    app: app
    version: v1.2.3
    archive: true
    archive-dir: charts/app
    kustom-dir: kustomize
  - url: file:///src/chart
    app: local
    version: "1.0.0"
authentication:
  registry.example.com:
    username: $USER_X
    password: ${PASS_X}
    insecure: true
)";

TEST(ChartManifestTest, ReadsExpandsAndWritesBack) {
  ManifestFiles files;
  // REPO holds a slash to check the sed escaping.
  ScopedEnv app("APP_NAME", "web"), version("APP_VERSION", "1.2"), repo("REPO", "a/b"),
      user("USER_X", "bob"), pass("PASS_X", "s3cret");
  auto parsed = ParseChartManifest(files.Write("charts.yaml", kCharts));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const ChartManifest& m = *parsed;
  ASSERT_EQ(m.Charts.size(), 3u);
  const Chart& web = m.Charts[0];
  EXPECT_EQ(web.GetApp(), "web");
  EXPECT_EQ(web.GetVersion(), "1.2");
  // The stored field keeps the reference; only the getter expands it.
  EXPECT_EQ(web.App, "${APP_NAME}");
  EXPECT_THAT(web.GetSedCommands(), ElementsAre("sed -i 's/REPO/a\\/b/' values.yaml",
                                                "sed -i 's/a/b/g' templates/$NOT_EXPANDED.yaml"));
  const Chart& archived = m.Charts[1];
  // ${VERSION} became the chart's v1.2.3 even though no VERSION variable is set.
  EXPECT_EQ(archived.GetURL(), "https://example.com/app-v1.2.3.tgz");
  EXPECT_TRUE(archived.GetArchive());
  EXPECT_EQ(archived.GetArchiveDir(), "charts/app");
  EXPECT_EQ(archived.GetKustomDir(), "kustomize");
  EXPECT_THAT(archived.GetSedCommands(), IsEmpty());
  const Authentication& auth = m.Authentication.at("registry.example.com");
  EXPECT_EQ(auth.GetUsername(), "bob");
  EXPECT_EQ(auth.GetPassword(), "s3cret");
  EXPECT_TRUE(auth.GetInsecure());

  // Written back: four-space indentation, empty keys left out, authentication only when present.
  ChartManifest out = m;
  out.Authentication.clear();
  auto text = Encode(out);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The quoted "1.0.0" comes back unquoted, yet reparsing it still gives the string 1.0.0.
  EXPECT_EQ(*text, R"(charts:
    - url: https://charts.example.com/stable
      app: ${APP_NAME}
      version: ${APP_VERSION}
      sed-patches:
        - expr: s/REPO/${REPO}/
          file: values.yaml
        - expr: s/a/b/g
          file: templates/$NOT_EXPANDED.yaml
    - url: https://example.com/app-${VERSION}.tgz
      app: app
      version: v1.2.3
      archive: true
      archive-dir: charts/app
      kustom-dir: kustomize
    - url: file:///src/chart
      app: local
      version: 1.0.0
)");
  auto again = ParseChartManifest(files.Write("again.yaml", *text));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->Charts[2].Version, "1.0.0");
  // The original, with authentication, writes it under the registry host with the username
  // reference unexpanded.
  EXPECT_THAT(*Encode(m), HasSubstr("authentication:\n    registry.example.com:\n"
                                    "        username: $USER_X\n"));
}

// Both the bare and braced forms of VERSION take the expanded version 2.0, while OTHER comes from
// the environment.
TEST(ChartManifestTest, UrlVersionIsTheExpandedVersion) {
  ScopedEnv version("APP_VERSION", "2.0"), other("OTHER", "o");
  Chart chart;
  chart.Version = "${APP_VERSION}";
  chart.URL = "http://h/$VERSION/${VERSION}/$OTHER";
  EXPECT_EQ(chart.GetURL(), "http://h/2.0/2.0/o");
}

// Images are grouped: a group name, then image names within it.
constexpr const char* kImages = R"(images:
  core:
    nginx:
      tag: ${NGINX_TAG}
      source: nginx
    api:
      tag: "1.0"
      source: 127.0.0.1:5000/team/api
      destination: team/api
      insecure: true
authentication:
  docker.io:
    username: u
    password: p
registries:
  - docker.io
)";

TEST(ImageManifestTest, ReadsExpandsAndWritesBack) {
  ManifestFiles files;
  ScopedEnv tag("NGINX_TAG", "1.25");
  auto parsed = ParseImageManifest(files.Write("images.yaml", kImages));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  ImageManifest m = *parsed;
  const Image& nginx = m.Images.at("core").at("nginx");
  EXPECT_EQ(nginx.GetTag(), "1.25");
  EXPECT_EQ(nginx.GetSource(), "nginx");
  // nginx has no destination, so its getter gives empty.
  EXPECT_EQ(nginx.GetDestination(), "");
  // insecure is read straight from the field.
  EXPECT_TRUE(m.Images.at("core").at("api").Insecure);
  EXPECT_THAT(m.Registries, ElementsAre("docker.io"));

  m.Authentication.clear();
  m.Registries.clear();
  auto text = Encode(m);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // destination is written even when empty; empty registries and authentication are left out.
  EXPECT_EQ(*text, R"(images:
    core:
        api:
            tag: "1.0"
            source: 127.0.0.1:5000/team/api
            destination: team/api
            insecure: true
        nginx:
            tag: ${NGINX_TAG}
            source: nginx
            destination: ""
)");
}

// A missing file gives "while opening <path>", and a bad document gives "while parsing <path>"
// followed by the reader's message. A message ending in ": " is checked only as a prefix.
TEST(ManifestParseTest, BadDocuments) {
  ManifestFiles files;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool chart;
    std::string message;  // after the path
  } cases[] = {
      {"missing", nullptr, true, ""},
      {"empty", "", true, ": EOF"},
      {"unknown-top", "chart:\n  - app: a\n", true,
       ": yaml: unmarshal errors:\n  line 1: field chart not found in type manifest.ChartManifest"},
      {"unknown-field", "charts:\n  - ap: a\n", true,
       ": yaml: unmarshal errors:\n  line 2: field ap not found in type manifest.Chart"},
      // The reader's own wording follows "line N: ".
      {"syntax", "charts: [\n", true, ": yaml: line 2: "},
      {"bad-type", "charts:\n  - archive: maybe\n", true,
       ": yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool"},
      {"img-missing", nullptr, false, ""},
      {"img-unknown", "images:\n  g:\n    i:\n      tags: x\n", false,
       ": yaml: unmarshal errors:\n  line 4: field tags not found in type manifest.Image"},
      {"img-empty", "# nothing\n", false, ": EOF"},
  };
  for (const Case& c : cases) {
    // A null content selects files.Missing, giving a File whose open fails, as the expected
    // message shows.
    drovofs::File file = c.content ? files.Write(c.name, c.content) : files.Missing(c.name);
    Error err = c.chart ? ParseChartManifest(file).error() : ParseImageManifest(file).error();
    ASSERT_TRUE(err) << c.name;
    if (c.content == nullptr) {
      EXPECT_EQ(err.message(), "while opening " + file.Path() + ": open " + file.Path() +
                                   ": no such file or directory");
    } else {
      std::string want = "while parsing " + file.Path() + c.message;
      if (c.message.ends_with(": ")) {
        EXPECT_THAT(err.message(), StartsWith(want)) << c.name;
      } else {
        EXPECT_EQ(err.message(), want) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace drovo::manifest::testing
