// Records shaped like the deployment configuration, carrying its rules; shared by the engine's
// tests and its benchmark. Header-only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rt/native.h"

namespace drovo::tagverify_testing {

// Rules on this record read `sshEnabled` and `global.SSH.Profiles`, so a host must be an IP and
// the profile must be a key of the root's profile map only while SSH is on; with SSH off both
// always pass.
struct SSHTarget {
  std::string Host;
  std::string Profile;
};
DROVO_RT_RECORD(SSHTarget)
inline void DescribeRt(rt::RecordDescriber<SSHTarget>& d) {
  d.Named("github.com/example/pkg/config", "SSHTarget");
  // The two raw literals join into one tag string; the space before the first literal ends keeps
  // the assert key apart from the assertErrorf key.
  d.Field("Host", &SSHTarget::Host,
          R"t(yaml:"host" assert:"sshEnabled ? ip(value) : true" )t"
          R"t(assertErrorf:"'%s is not a valid IP address', value")t");
  d.Field("Profile", &SSHTarget::Profile,
          R"t(yaml:"profile" assert:"sshEnabled ? value in global.SSH.Profiles : true" )t"
          R"t(assertErrorf:"'%s is not a registered ssh profile', value")t");
}

// Key and Password each pass as soon as the other is non-empty, so a profile needs at least one of
// them; Passphrase is allowed only next to a Key.
struct SSHProfile {
  std::string Bastion;
  std::string Key;
  std::string Passphrase;
  std::string User;
  std::string Password;
  long Port = 0;
};
DROVO_RT_RECORD(SSHProfile)
inline void DescribeRt(rt::RecordDescriber<SSHProfile>& d) {
  d.Named("github.com/example/pkg/config", "SSHProfile");
  d.Field(
      "Bastion", &SSHProfile::Bastion,
      R"t(yaml:"bastion,omitempty" assert:"len(value) == 0 ? true : value in global.SSH.Bastions" )t"
      R"t(assertErrorf:"'%s is not a registered bastion profile', value")t");
  // With Key "" and Password "secret", as in MakeConfig, the first branch passes; with both empty
  // this Key rule fails first, because fields are checked in declared order and the walk stops at
  // the first error.
  d.Field("Key", &SSHProfile::Key,
          R"t(yaml:"key,omitempty" )t"
          R"t(assert:"len(struct.Password) > 0 ? true : len(value) > 0 and file(value)" )t"
          R"t(assertError:"an existing key path or a password is required")t");
  d.Field("Passphrase", &SSHProfile::Passphrase,
          R"t(yaml:"passphrase,omitempty" assert:"len(value) == 0 ? true : len(struct.Key) > 0" )t"
          R"t(assertError:"passphrase require a key path")t");
  d.Field("User", &SSHProfile::User,
          R"t(yaml:"user" assert:"len(value) > 0" assertError:"requires a user")t");
  d.Field("Password", &SSHProfile::Password,
          R"t(yaml:"password,omitempty" assert:"len(struct.Key) > 0 ? true : len(value) > 0" )t"
          R"t(assertError:"a ssh password or an existing key path is required")t");
  // The default 0 fails through the false branch; 22 and 2222 pass, 65536 fails.
  d.Field("Port", &SSHProfile::Port,
          R"t(yaml:"port" assert:"value > 0 ? value < 65536 : false" )t"
          R"t(assertError:"requires a port number between 1 and 65535")t");
}

struct SSHConfig {
  std::map<std::string, SSHTarget> Bastions;
  std::map<std::string, SSHProfile> Profiles;
};
DROVO_RT_RECORD(SSHConfig)
inline void DescribeRt(rt::RecordDescriber<SSHConfig>& d) {
  d.Named("github.com/example/pkg/config", "SSHConfig");
  // For every bastion key #, the profile named by that bastion must not name # as its own bastion.
  // In MakeConfig, bastion "jump" uses profile "jumper", whose Bastion is "", so the rule passes;
  // setting jumper's Bastion to "jump" would fail it.
  d.Field(
      "Bastions", &SSHConfig::Bastions,
      R"t(yaml:"bastions,omitempty" )t"
      R"t(assert:"none(mapkey(value), {struct.Profiles[struct.Bastions[#].Profile].Bastion == #})" )t"
      R"t(assertErrorf:"'bastion loop detected'")t");
  // An empty profile map is accepted only while sshEnabled is false.
  d.Field("Profiles", &SSHConfig::Profiles,
          R"t(yaml:"profiles" assert:"sshEnabled ? len(value) > 0 : true" )t"
          R"t(assertError:"at least one profile must be provided")t");
}

struct Node {
  std::string Name;
  std::string AdvertiseAddress;
  std::vector<std::string> Roles;
  SSHTarget SSH;
};
DROVO_RT_RECORD(Node)
inline void DescribeRt(rt::RecordDescriber<Node>& d) {
  d.Named("github.com/example/pkg/config", "Node");
  // The name must be non-empty and occur exactly once among all nodes of the root, so two nodes
  // sharing a name both fail this rule.
  d.Field(
      "Name", &Node::Name,
      R"t(yaml:"name" )t"
      R"t(assert:"len(value) > 0 ? count(global.Cluster.Nodes, {.Name == value}) == 1 : false" )t"
      R"t(assertError:"is required and must be unique")t");
  d.Field("AdvertiseAddress", &Node::AdvertiseAddress,
          R"t(yaml:"advertise-address,omitempty" assert:"len(value) == 0 ? true : ip(value)" )t"
          R"t(assertErrorf:"'%s is not a valid IP address', value")t");
  // Every role must appear in the root's nodeRoles list, and an empty list fails even though it is
  // well formed YAML.
  d.Field("Roles", &Node::Roles,
          R"t(yaml:"roles" assert:"len(value) > 0 and all(value, {# in nodeRoles})" )t"
          R"t(assertErrorf:"'valid roles are: %s (value: %q)', strjoin(nodeRoles, ', '), value")t");
  // No rule here, but the walk still descends into the SSHTarget so its host and profile rules run
  // once per node.
  d.Field("SSH", &Node::SSH, R"t(yaml:"ssh")t");
}

// The holder of a plugin's configuration object.
struct YAMLConfig {
  rt::Any V;
};
DROVO_RT_RECORD(YAMLConfig)
inline void DescribeRt(rt::RecordDescriber<YAMLConfig>& d) {
  d.Named("github.com/example/pkg/config", "YAMLConfig");
  // With assertNext, the held value's fields are checked under this record's own paths instead of
  // gaining a "V" step.
  d.Field("V", &YAMLConfig::V, R"t(assertNext:"-")t");
}

struct ClusterConfig {
  YAMLConfig Bootstrap;
  std::vector<Node> Nodes;
};
DROVO_RT_RECORD(ClusterConfig)
inline void DescribeRt(rt::RecordDescriber<ClusterConfig>& d) {
  d.Named("github.com/example/pkg/config", "ClusterConfig");
  d.Field("Bootstrap", &ClusterConfig::Bootstrap, R"t(yaml:"bootstrap")t");
  d.Field("Nodes", &ClusterConfig::Nodes,
          R"t(yaml:"nodes" assert:"sshEnabled ? len(value) > 0 : true" )t"
          R"t(assertError:"at least one node must be provided")t");
}

struct DrovoConfig {
  SSHConfig SSH;
  ClusterConfig Cluster;
  // These two fields carry no yaml tag; the rules above use them by these bare names, and
  // MakeConfig sets them in code.
  std::vector<std::string> nodeRoles;
  bool sshEnabled = false;
};
DROVO_RT_RECORD(DrovoConfig)
inline void DescribeRt(rt::RecordDescriber<DrovoConfig>& d) {
  d.Named("github.com/example/pkg/config", "DrovoConfig");
  d.Field("SSH", &DrovoConfig::SSH, R"t(yaml:"ssh,omitempty")t");
  d.Field("Cluster", &DrovoConfig::Cluster, R"t(yaml:"cluster")t");
  d.Field("nodeRoles", &DrovoConfig::nodeRoles);
  d.Field("sshEnabled", &DrovoConfig::sshEnabled);
}

// A valid configuration with `nodes` nodes, SSH on, a few profiles and one bastion.
inline DrovoConfig MakeConfig(size_t nodes) {
  DrovoConfig c;
  c.sshEnabled = true;
  c.nodeRoles = {"master", "worker", "storage"};
  // Positional order is Bastion, Key, Passphrase, User, Password, Port; an empty Key with a
  // password satisfies both Key and Password rules.
  c.SSH.Profiles["default"] = SSHProfile{"", "", "", "root", "secret", 22};
  c.SSH.Profiles["admin"] = SSHProfile{"jump", "", "", "admin", "secret", 2222};
  c.SSH.Profiles["jumper"] = SSHProfile{"", "", "", "jump", "secret", 22};
  // The bastion's host is an IP and its profile "jumper" is registered, so the bastion itself
  // passes SSHTarget's rules.
  c.SSH.Bastions["jump"] = SSHTarget{"10.0.0.1", "jumper"};
  for (size_t i = 0; i < nodes; ++i) {
    Node n;
    n.Name = "node-" + std::to_string(i);
    n.AdvertiseAddress = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    // Every third node is a master and the rest are workers; both roles are in nodeRoles.
    n.Roles = {i % 3 == 0 ? "master" : "worker"};
    // Even nodes use "admin", whose bastion "jump" is registered; odd nodes use "default", which
    // has none.
    n.SSH = SSHTarget{n.AdvertiseAddress, i % 2 ? "default" : "admin"};
    c.Cluster.Nodes.push_back(std::move(n));
  }
  return c;
}

}  // namespace drovo::tagverify_testing
