// Plugin code with the localregistry package: a TLS registry of its own on a Go listener, an image
// copied into it from docker-registry and compared; and the package's exported names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "base/fs.h"
#include "base/path.h"
#include "docker_registry.h"
#include "go_files.h"
#include "interp/host.h"
#include "oci_layout.h"
#include "run_program.h"
#include "test_plugin.h"

namespace drovo::pluginapi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The port of the plugin's registry, as its reference line shows it.
std::string RegistryPort(const std::string& seen) {
  size_t at = seen.find("reference: localhost:");
  if (at == std::string::npos) return "?";
  at += 21;
  return seen.substr(at, seen.find(' ', at) - at);
}

std::string TextOf(const interp::GoValue& v) {
  Result<std::string> s = v.String();
  return s.ok() ? *s : s.error().message();
}

// The exported names of package `dir` (below drovo.io/drovo/) as plugin code can name them: the
// top-level functions, variables, constants and types of the gofmt-formatted source, plus one
// adapter ("_Name") per interface type.
std::vector<std::string> ExportedNames(const std::string& dir) {
  std::vector<std::string> names;
  // Adds the names listed at the start of `decl` ("A, B = ..." or "T struct {"), and the adapter
  // of an interface type.
  auto add = [&](std::string_view decl, bool is_type) {
    while (true) {
      size_t end = 0;
      while (end < decl.size() &&
             (std::isalnum(static_cast<unsigned char>(decl[end])) || decl[end] == '_')) {
        ++end;
      }
      std::string name(decl.substr(0, end));
      decl.remove_prefix(end);
      if (!name.empty() && std::isupper(static_cast<unsigned char>(name[0]))) {
        names.push_back(name);
        if (is_type && decl.rfind(" interface", 0) == 0) names.push_back("_" + name);
      }
      if (decl.rfind(", ", 0) != 0) return;
      decl.remove_prefix(2);
    }
  };
  const std::string package = "drovo.io/drovo/" + dir;
  for (const GoFile& f : GoFiles()) {
    if (f.package != package) continue;
    std::stringstream text{std::string(f.text)};
    std::string block;  // "const", "var" or "type" inside a parenthesised group
    for (std::string line; std::getline(text, line);) {
      std::string_view l = line;
      if (!block.empty()) {
        if (l == ")") {
          block.clear();
        } else if (l.size() > 1 && l[0] == '\t' && l[1] != '\t' && l[1] != '/') {
          add(l.substr(1), block == "type");
        }
        continue;
      }
      for (std::string_view keyword : {"func ", "type ", "var ", "const "}) {
        if (l.rfind(keyword, 0) != 0) continue;
        std::string_view rest = l.substr(keyword.size());
        if (rest == "(") {
          block = std::string(keyword.substr(0, keyword.size() - 1));
        } else {
          add(rest, keyword == "type ");
        }
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PluginPackagesTest, OfferTheirTablesOfNames) {
  EXPECT_EQ(
      ExportedNames("pkg/localregistry"),
      (std::vector<std::string>{"Copy", "Identical", "Insecure", "NewRegistry", "Option", "Options",
                                "ParseReference", "Registry", "RegistryOption", "WithAuthBasic",
                                "WithContext", "WithPlatform", "WithTLS", "WithTransport"}));
  // mtls also offers the issuer type its requests name (Certificate, X509KeyPair), sshclient the
  // Session its clients open.
  const std::map<std::string, size_t> counts = {
      {"pkg/config", 19},   {"pkg/drovofs", 25}, {"pkg/plugin", 11},
      {"pkg/random", 1},    {"tagverify", 9},    {"pkg/cluster", 30},
      {"pkg/manifest", 16}, {"pkg/mtls", 6 + 2}, {"pkg/sshclient", 13 + 1},
  };
  for (const auto& [dir, count] : counts) {
    EXPECT_EQ(ExportedNames(dir).size(), count) << dir;
  }
}

class RegistryPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-registry-plugin-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    // Keep the user's credentials and registries configuration out of the test.
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    ::setenv("HOME", dir_->path().c_str(), 1);
    ::unsetenv("DOCKER_CONFIG");
    ::unsetenv("XDG_RUNTIME_DIR");

    auto plugin = testing::LoadTestPlugin("registry");
    ASSERT_TRUE(plugin.ok()) << plugin.error().message();
    plugin_ = *plugin;
  }

  void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }

  std::string saved_home_;
  std::unique_ptr<fs::TempDir> dir_;
  std::shared_ptr<interp::Instance> plugin_;
};

TEST_F(RegistryPluginTest, ServesCopiesAndComparesOverTls) {
  auto source = drovo::testing::DockerRegistry::Start();
  ASSERT_TRUE(source.ok()) << source.error().message();
  drovo::testing::OciLayout layout(path::Join(dir_->path(), "layout"));
  drovo::testing::OciDescriptor image =
      layout.AddImage(R"({"architecture":"amd64","os":"linux"})", {"layer-one", "layer-two"});
  layout.Tag(image, "1");
  drovo::testing::ProgramResult pushed = drovo::testing::RunProgram(
      "skopeo", {"copy", "--dest-tls-verify=false", "oci:" + layout.dir() + ":1",
                 "docker://" + source->host() + "/app:1"});
  ASSERT_TRUE(pushed.success()) << pushed.output();

  auto mirror = plugin_->Global("example.org/registry", "Mirror");
  ASSERT_TRUE(mirror.ok()) << mirror.error().message();
  auto r =
      plugin_->Call(Context::Background(), *mirror,
                    {plugin_->String(source->host() + "/app:1"), plugin_->String(dir_->path())});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  std::string seen = TextOf((*r)[0]);
  ASSERT_THAT(seen, ::testing::Not(HasSubstr("failed: "))) << seen;

  EXPECT_THAT(seen, HasSubstr("bad CA: while loading CA certificate: "));
  EXPECT_THAT(seen, HasSubstr("identical: true <nil>\n"));
  EXPECT_THAT(seen, HasSubstr("unknown authority fails: true\n"));
  EXPECT_THAT(seen,
              HasSubstr("root CAs: localregistry: WithTransport: TLSClientConfig.RootCAs is "
                        "not supported; trust the CA through SSL_CERT_FILE or SSL_CERT_DIR\n"));
  EXPECT_THAT(seen, HasSubstr("other transport: localregistry: WithTransport: a "
                              "registry.roundTripper cannot be used"));
  EXPECT_THAT(seen, HasSubstr("bad platform: localregistry: WithPlatform: \"amd64\" is not "
                              "os/architecture[/variant]\n"));
  EXPECT_THAT(seen, HasSubstr("cancelled: fetching"));
  EXPECT_THAT(seen, HasSubstr("context canceled"));
  EXPECT_THAT(seen, HasSubstr("bad reference fails: true\n"));
  EXPECT_THAT(seen, HasSubstr("served: true\nclosed: true\n"));
  const std::string name = "localhost:" + RegistryPort(seen) + "/mirrored/app:1";
  EXPECT_THAT(seen, HasSubstr("reference: localhost:" + RegistryPort(seen) + " mirrored/app 1 " +
                              name + " " + name + "\n"));

  // The copy landed in the registry's directory, in the reference registry's layout.
  EXPECT_TRUE(fs::IsRegular(path::Join(dir_->path(),
                                       "storage/docker/registry/v2/repositories/"
                                       "mirrored/app/_manifests/tags/1/current/link")));
  EXPECT_TRUE(fs::IsRegular(path::Join(dir_->path(), "certs/registry.crt")));
}

}  // namespace
}  // namespace drovo::pluginapi
