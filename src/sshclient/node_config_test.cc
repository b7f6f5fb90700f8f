#include "sshclient/node_config.h"

#include <gtest/gtest.h>

#include "config/config.h"

namespace drovo::sshclient {
namespace {

NodeSSHSettings ChainSettings() {
  NodeSSHSettings s;
  s.nodes = {{"n1", {"10.0.0.5", "node"}}, {"n6", {"fd00::6", "direct"}}};
  s.profiles["node"] = {22, "root", "/k/node", "pp", "", "b1"};
  s.profiles["p1"] = {2201, "u1", "", "", "secret", "b2"};
  s.profiles["p2"] = {2202, "u2", "/k/b2", "", "", ""};
  s.profiles["direct"] = {2222, "admin", "", "", "pw", ""};
  s.bastions["b1"] = {"10.0.0.1", "p1"};
  s.bastions["b2"] = {"10.0.0.2", "p2"};
  return s;
}

TEST(GetNodeSSHConfig, ResolvesBastionChainNearestFirst) {
  auto got = GetNodeSSHConfig(ChainSettings(), "n1");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->node.addr, "10.0.0.5:22");
  EXPECT_EQ(got->node.user, "root");
  EXPECT_EQ(got->node.private_key, "/k/node");
  EXPECT_EQ(got->node.key_passphrase, "pp");
  ASSERT_EQ(got->bastions.size(), 2u);
  EXPECT_EQ(got->bastions[0].addr, "10.0.0.1:2201");
  EXPECT_EQ(got->bastions[0].password, "secret");
  EXPECT_EQ(got->bastions[1].addr, "10.0.0.2:2202");
  EXPECT_EQ(got->bastions[1].private_key, "/k/b2");
}

TEST(GetNodeSSHConfig, IPv6HostInBracketsAndNoBastion) {
  auto got = GetNodeSSHConfig(ChainSettings(), "n6");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->node.addr, "[fd00::6]:2222");
  EXPECT_TRUE(got->bastions.empty());
}

TEST(GetNodeSSHConfig, Errors) {
  auto s = ChainSettings();
  EXPECT_EQ(GetNodeSSHConfig(s, "nope").error().message(), "no node with name nope found");
  // b1 -> b2 -> b1: a cycle the configuration check does not catch.
  s.profiles["p2"].bastion = "b1";
  EXPECT_EQ(GetNodeSSHConfig(s, "n1").error().message(), "bastion loop detected at b1");
  s.profiles["p2"].bastion = "ghost";
  EXPECT_EQ(GetNodeSSHConfig(s, "n1").error().message(),
            "ghost is not a registered bastion profile");
}

TEST(GetNodeSSHConfig, FromADeploymentConfiguration) {
  auto config = config::Parse(R"(ssh:
    bastions:
        b1: {host: 10.0.0.1, profile: jump}
    profiles:
        jump: {user: u1, password: secret, port: 2201}
        node: {user: root, key: /k/node, passphrase: pp, port: 22, bastion: b1}
cluster:
    nodes:
        - name: n1
          roles: [master]
          ssh: {host: 10.0.0.5, profile: node}
)",
                              /*strict=*/true, nullptr);
  ASSERT_TRUE(config.ok()) << config.error().message();
  auto got = GetNodeSSHConfig(*config, "n1");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->node.addr, "10.0.0.5:22");
  EXPECT_EQ(got->node.user, "root");
  EXPECT_EQ(got->node.private_key, "/k/node");
  EXPECT_EQ(got->node.key_passphrase, "pp");
  ASSERT_EQ(got->bastions.size(), 1u);
  EXPECT_EQ(got->bastions[0].addr, "10.0.0.1:2201");
  EXPECT_EQ(got->bastions[0].password, "secret");
  EXPECT_EQ(GetNodeSSHConfig(*config, "n2").error().message(), "no node with name n2 found");
}

}  // namespace
}  // namespace drovo::sshclient
