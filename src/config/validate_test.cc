/*
 * These tests cover DrovoConfig::Validate with the assertion engine. They parse YAML through the
 * fake plugin loader, with a real key file in a temporary directory, and compare the engine's
 * aggregated error text. One table covers the frame's own rules: IP addresses, unique node names,
 * roles, profiles, keys and passwords, port bounds and bastion chains. Further tests cover what
 * SSH being off changes, plugin rules reported under their sections, and BeforeValidation hooks
 * working on a copy whose variables Validate overrides. The last ones cover engine errors for
 * unregistered functions and reserved names, and check that messages leave out secret values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "config/config.h"
#include "tagverify/tagverify.h"
#include "test_plugins.h"

namespace drovo::config::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the kube plugin registers for its own rules.
std::vector<tagverify::Option> KubeOptions(DrovoConfig&) {
  // The kube settings' Domain rule calls validDomain and formats its error with zone; without
  // these registrations the engine reports an unknown name.
  return {
      tagverify::WithFuncOrVar("validDomain",
                               [](std::span<const expr::Value> args) -> Result<expr::Value> {
                                 // The rule always calls validDomain with one string argument, so
                                 // only args[0] is read.
                                 std::string_view d = args[0].AsString();
                                 // A domain passes only when it ends with ".example", so
                                 // "lab.example" is accepted and "lab.other" is not.
                                 return expr::Value::Bool(d.ends_with(".example"));
                               }),
      tagverify::WithFuncOrVar("zone", rt::MakeAny(std::string("example"))),
  };
}

// Each test gets a fresh temporary directory with a key file, because the key rule requires a path
// that exists on disk.
class ConfigValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = fs::TempDir::Make("config-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    key_ = dir_->path() + "/id_ed25519";
    // WriteFile returns an Error that is false on success.
    ASSERT_FALSE(fs::WriteFile(key_, "not really a key\n"));
  }

  std::string WithKey(std::string_view doc) const {
    std::string text(doc);
    // Every occurrence is replaced; 7 is the length of "KEYFILE", so documents naming the
    // placeholder several times all point at the real file.
    for (size_t at; (at = text.find("KEYFILE")) != std::string::npos;) text.replace(at, 7, key_);
    return text;
  }

  // The text of Validate's error after a strict parse ("" when valid).
  std::string ValidationError(std::string_view doc, FakePlugins& plugins) {
    // A caller's own hook is kept; otherwise the kube options are installed so the Domain rule can
    // run.
    if (!plugins.before_validation) plugins.before_validation = KubeOptions;
    auto parsed = Parse(WithKey(doc), true, plugins.Loader());
    // Parse failures are prefixed with "parse: " so they never match an expected validation
    // message.
    if (!parsed.ok()) return "parse: " + parsed.error().message();
    // message() of an empty Error is "", which is what a valid document yields.
    return parsed->Validate().message();
  }
  std::string ValidationError(std::string_view doc) {
    FakePlugins plugins;
    return ValidationError(doc, plugins);
  }

  std::unique_ptr<fs::TempDir> dir_;
  std::string key_;
};

TEST_F(ConfigValidateTest, RealisticConfigurationIsValidBeforeAndAfterSaving) {
  FakePlugins plugins;
  plugins.before_validation = KubeOptions;
  // The key path is substituted before parsing, so the saved text already holds the real path and
  // WithKey leaves it unchanged.
  auto parsed = Parse(WithKey(kRealistic), true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_FALSE(parsed->Validate()) << parsed->Validate().message();

  auto saved = parsed->SaveToString();
  ASSERT_TRUE(saved.ok());
  FakePlugins again;
  // A document produced by Save must pass validation again with fresh plugin objects.
  EXPECT_EQ(ValidationError(*saved, again), "");
}

// A small valid configuration with SSH enabled, as the edge cases change it.
constexpr std::string_view kBase = R"(ssh:
  profiles:
    p: {user: ops, password: pw, port: 22}
cluster:
  nodes:
    - {name: n1, roles: [master], ssh: {host: 10.0.0.1, profile: p}}
)";

// Only the first occurrence is replaced. A missing pattern fails the current test, and the text
// comes back unchanged so later checks still run.
std::string Replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// These reproduce the engine's aggregated format: a count line, one tab-and-star line per error,
// then a blank line.
std::string One(std::string_view e) { return Sprintf("1 error occurred:\n\t* %s\n\n", e); }
std::string Two(std::string_view a, std::string_view b) {
  return Sprintf("2 errors occurred:\n\t* %s\n\t* %s\n\n", a, b);
}

// Each case edits kBase and names the exact message expected, with "" meaning valid. Ports 1 and
// 65535 bound the accepted range inclusively. A duplicate name fails on both nodes. A missing key
// and password fails on both fields. A bastion whose profile routes back through itself is a loop,
// while one using the direct profile is a valid chain.
TEST_F(ConfigValidateTest, FrameRules) {
  struct Case {
    std::string name;
    std::string doc;
    std::string error;
  };
  // Removing every profile gives two errors, because the node's profile reference then fails as
  // well.
  const std::vector<Case> cases = {
      {"base", std::string(kBase), ""},
      {"host not an address", Replace(kBase, "host: 10.0.0.1", "host: node-a"),
       One("cluster.nodes[0].ssh.host: node-a is not a valid IP address")},
      {"ipv6 host", Replace(kBase, "host: 10.0.0.1", "host: '2001:db8::1'"), ""},
      {"advertise address",
       Replace(kBase, "{name: n1,", "{name: n1, advertise-address: 10.0.0.256,"),
       One("cluster.nodes[0].advertise-address: 10.0.0.256 is not a valid IP address")},
      {"same name twice",
       std::string(kBase) +
           "    - {name: n1, roles: [master], ssh: {host: 10.0.0.2, profile: p}}\n",
       Two("cluster.nodes[0].name: is required and must be unique (current 'n1')",
           "cluster.nodes[1].name: is required and must be unique (current 'n1')")},
      {"no name", Replace(kBase, "name: n1", "name: ''"),
       One("cluster.nodes[0].name: is required and must be unique (current '')")},
      {"unknown profile", Replace(kBase, "profile: p}", "profile: q}"),
       One("cluster.nodes[0].ssh.profile: q is not a registered ssh profile")},
      {"unknown role", Replace(kBase, "roles: [master]", "roles: [master, db]"),
       One("cluster.nodes[0].roles: valid roles are: master, worker (value: [\"master\" "
           "\"db\"])")},
      {"no role", Replace(kBase, "roles: [master]", "roles: []"),
       One("cluster.nodes[0].roles: valid roles are: master, worker (value: [])")},
      {"no nodes", "ssh:\n  profiles:\n    p: {user: ops, password: pw, port: 22}\ncluster: {}\n",
       One("cluster.nodes: at least one node must be provided (current '[]')")},
      {"no profiles", Replace(kBase, "p: {user: ops, password: pw, port: 22}", "{}"),
       Two("ssh.profiles: at least one profile must be provided (current 'map[]')",
           "cluster.nodes[0].ssh.profile: p is not a registered ssh profile")},
      {"neither key nor password", Replace(kBase, "password: pw, ", ""),
       Two("ssh.profiles['p'].key: an existing key path or a password is required (current '')",
           "ssh.profiles['p'].password: a ssh password or an existing key path is required "
           "(current '')")},
      {"missing key file", Replace(kBase, "password: pw", "key: /nonexistent/id"),
       One("ssh.profiles['p'].key: an existing key path or a password is required (current "
           "'/nonexistent/id')")},
      {"key file", Replace(kBase, "password: pw", "key: KEYFILE, passphrase: sesame"), ""},
      {"passphrase without key", Replace(kBase, "password: pw", "password: pw, passphrase: sesame"),
       One("ssh.profiles['p'].passphrase: passphrase require a key path")},
      {"no user", Replace(kBase, "user: ops", "user: ''"),
       One("ssh.profiles['p'].user: requires a user (current '')")},
      {"port 0", Replace(kBase, "port: 22", "port: 0"),
       One("ssh.profiles['p'].port: requires a port number between 1 and 65535 (current '0')")},
      {"port 65536", Replace(kBase, "port: 22", "port: 65536"),
       One("ssh.profiles['p'].port: requires a port number between 1 and 65535 (current "
           "'65536')")},
      {"port 1", Replace(kBase, "port: 22", "port: 1"), ""},
      {"port 65535", Replace(kBase, "port: 22", "port: 65535"), ""},
      {"unknown bastion", Replace(kBase, "{user: ops,", "{bastion: b, user: ops,"),
       One("ssh.profiles['p'].bastion: b is not a registered bastion profile")},
      {"bastion loop",
       Replace(kBase, "  profiles:\n",
               "  bastions:\n    b: {host: 10.0.0.9, profile: via-b}\n  profiles:\n"
               "    via-b: {bastion: b, user: ops, password: pw, port: 22}\n"),
       One("ssh.bastions: bastion loop detected")},
      {"bastion chain",
       Replace(kBase, "  profiles:\n",
               "  bastions:\n    b: {host: 10.0.0.9, profile: p}\n  profiles:\n"
               "    via-b: {bastion: b, user: ops, password: pw, port: 22}\n"),
       ""},
  };
  // SCOPED_TRACE names the failing case, and each call builds its own FakePlugins so no state
  // leaks between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidationError(c.doc), c.error);
  }
}

TEST_F(ConfigValidateTest, WithoutSSHNeitherNodesNorProfilesAreNeeded) {
  FakePlugins plugins;
  // With the SSH annotation gone, an empty cluster passes: no nodes and no profiles are demanded.
  plugins.annotations.erase(EnableSSHAnnotation);
  EXPECT_EQ(ValidationError("cluster: {}\n", plugins), "");

  // Hosts and profiles are not checked either; names and roles still are.
  FakePlugins plain;
  // The whole annotation map is replaced, so the node roles annotation is gone too. The allowed
  // role list is therefore empty and even "master" is rejected, while the host and profile go
  // unchecked.
  plain.annotations = {{EnableSSHAnnotation, "false"}};
  EXPECT_EQ(ValidationError("cluster:\n  nodes:\n    - {name: a, roles: [master], ssh: {host: "
                            "box, profile: none}}\n",
                            plain),
            One("cluster.nodes[0].roles: valid roles are:  (value: [\"master\"])"));
}

TEST_F(ConfigValidateTest, PluginRulesAreNamedUnderTheirSections) {
  // Port 80 breaks the unprivileged-port rule, and the storage entry has no size.
  std::string doc = Replace(kBase, "cluster:\n",
                            "cluster:\n  bootstrap: {port: 80, domain: lab.other}\n"
                            "  provisioners:\n"
                            "    - image: /images/storage.sif\n"
                            "    - image: /images/monitor.sif\n"
                            "      config: {retention: 0}\n");
  // Errors appear in document order, each under its plugin section, and the domain message uses
  // zone from KubeOptions.
  EXPECT_EQ(ValidationError(doc),
            "4 errors occurred:\n"
            "\t* cluster.bootstrap.port: must be an unprivileged port (current '80')\n"
            "\t* cluster.bootstrap.domain: lab.other is not a domain of example\n"
            "\t* cluster.provisioners[0].config.size: requires a size (current '')\n"
            "\t* cluster.provisioners[1].config.retention: must keep data at least one day "
            "(current '0')\n\n");
}

// The hook blanks a node name on the copy and registers its own sshEnabled and nodeRoles. Validate
// adds its values afterwards, so SSH checks still run and the host error appears.
TEST_F(ConfigValidateTest, BeforeValidationWorksOnACopyAndOurVariablesWin) {
  FakePlugins plugins;
  int calls = 0;
  plugins.before_validation = [&](DrovoConfig& copy) {
    ++calls;
    copy.Cluster.Nodes[0].Name = "";
    std::vector<tagverify::Option> options = KubeOptions(copy);
    options.push_back(tagverify::WithFuncOrVar("sshEnabled", rt::MakeAny(false)));
    options.push_back(tagverify::WithFuncOrVar("nodeRoles", rt::MakeAny(std::string("x"))));
    return options;
  };
  auto parsed = Parse(Replace(kBase, "host: 10.0.0.1", "host: node-a"), true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->Validate().message(),
            Two("cluster.nodes[0].name: is required and must be unique (current '')",
                "cluster.nodes[0].ssh.host: node-a is not a valid IP address"));
  // Only the bootstrap entry carries the hook, so it runs once per Validate.
  EXPECT_EQ(calls, 1);
  // The blank name reached only the copy; the receiver still holds its parsed name.
  EXPECT_EQ(parsed->Cluster.Nodes[0].Name, "n1");
}

TEST_F(ConfigValidateTest, BrokenRulesAndBadOptionsAreReturned) {
  // The plugin's rule calls a function nobody registered: the engine's hard error.
  FakePlugins plugins;
  // An empty option list leaves validDomain unregistered, so the Domain rule cannot be evaluated
  // and the error names the function.
  plugins.before_validation = [](DrovoConfig&) { return std::vector<tagverify::Option>{}; };
  auto parsed =
      Parse(Replace(kBase, "cluster:\n", "cluster:\n  bootstrap: {domain: lab.example}\n"), true,
            plugins.Loader());
  ASSERT_TRUE(parsed.ok());
  EXPECT_THAT(parsed->Validate().message(), HasSubstr("validDomain"));

  // A plugin registering a reserved name makes building the engine fail.
  FakePlugins reserved;
  reserved.before_validation = [](DrovoConfig& copy) {
    std::vector<tagverify::Option> options = KubeOptions(copy);
    // "value" is the name rules use for the field itself, so registering it makes engine
    // construction fail with this exact message.
    options.push_back(tagverify::WithFuncOrVar("value", rt::MakeAny(1L)));
    return options;
  };
  auto again = Parse(kBase, true, reserved.Loader());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Validate().message(), "expr func/var value is already registered");
}

TEST_F(ConfigValidateTest, SecretsStayOutOfTheMessages) {
  std::string doc =
      Replace(kBase, "password: pw, port: 22", "password: pw, passphrase: open-sesame, port: 0");
  // Port 0 adds a second error, so the passphrase value is checked against a message with several
  // entries.
  std::string error = ValidationError(doc);
  EXPECT_THAT(error, HasSubstr("passphrase require a key path"));
  EXPECT_THAT(error, Not(HasSubstr("open-sesame")));
}

}  // namespace
}  // namespace drovo::config::testing
