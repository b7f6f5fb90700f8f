// Configuration-shaped records shared by the codec tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rt/native.h"

namespace drovo::codec_test {

struct SSHTarget {
  std::string Host;
  std::string Profile;
  bool operator==(const SSHTarget&) const = default;
};
// Each record is paired with a DescribeRt overload that names a package path and type and lists
// its fields with Go-style struct tags.
DROVO_RT_RECORD(SSHTarget)
inline void DescribeRt(rt::RecordDescriber<SSHTarget>& d) {
  d.Named("github.com/example/drovo/pkg/config", "SSHTarget");
  // The tag string gives the key used for each format, here both yaml and json.
  d.Field("Host", &SSHTarget::Host, R"(yaml:"host" json:"host")");
  d.Field("Profile", &SSHTarget::Profile, R"(yaml:"profile" json:"profile")");
}

struct Node {
  std::string Name;
  std::string AdvertiseAddress;
  std::vector<std::string> Roles;
  SSHTarget SSH;
  bool operator==(const Node&) const = default;
};
DROVO_RT_RECORD(Node)
inline void DescribeRt(rt::RecordDescriber<Node>& d) {
  d.Named("github.com/example/drovo/pkg/config", "Node");
  d.Field("Name", &Node::Name, R"(yaml:"name")");
  // The omitempty option goes after the key, separated by a comma.
  d.Field("AdvertiseAddress", &Node::AdvertiseAddress, R"(yaml:"advertise-address,omitempty")");
  d.Field("Roles", &Node::Roles, R"(yaml:"roles")");
  d.Field("SSH", &Node::SSH, R"(yaml:"ssh")");
}

struct Profile {
  std::string Bastion;
  std::string User;
  // Port is an integer field in a record that, unlike SSHTarget and Node, has no operator==.
  long Port = 0;
};
DROVO_RT_RECORD(Profile)
inline void DescribeRt(rt::RecordDescriber<Profile>& d) {
  // The described name may differ from the C++ name: Profile is registered as SSHProfile.
  d.Named("github.com/example/drovo/pkg/config", "SSHProfile");
  d.Field("Bastion", &Profile::Bastion, R"(yaml:"bastion,omitempty")");
  d.Field("User", &Profile::User, R"(yaml:"user")");
  d.Field("Port", &Profile::Port, R"(yaml:"port")");
}

struct SSHConfig {
  std::map<std::string, SSHTarget> Bastions;
  std::map<std::string, Profile> Profiles;
};
DROVO_RT_RECORD(SSHConfig)
inline void DescribeRt(rt::RecordDescriber<SSHConfig>& d) {
  d.Named("github.com/example/drovo/pkg/config", "SSHConfig");
  d.Field("Bastions", &SSHConfig::Bastions, R"(yaml:"bastions,omitempty")");
  d.Field("Profiles", &SSHConfig::Profiles, R"(yaml:"profiles")");
}

struct ClusterConfig {
  // rt::Any lets the bootstrap section hold any value and is marked omitempty.
  rt::Any Bootstrap;
  std::vector<Node> Nodes;
};
DROVO_RT_RECORD(ClusterConfig)
inline void DescribeRt(rt::RecordDescriber<ClusterConfig>& d) {
  d.Named("github.com/example/drovo/pkg/config", "ClusterConfig");
  d.Field("Bootstrap", &ClusterConfig::Bootstrap, R"(yaml:"bootstrap,omitempty")");
  d.Field("Nodes", &ClusterConfig::Nodes, R"(yaml:"nodes")");
}

struct Config {
  // A pointer-held section combined with omitempty.
  std::shared_ptr<SSHConfig> SSH;
  ClusterConfig Cluster;
  std::vector<std::string> roles;  // internal, never serialised
};
DROVO_RT_RECORD(Config)
inline void DescribeRt(rt::RecordDescriber<Config>& d) {
  d.Named("github.com/example/drovo/pkg/config", "DrovoConfig");
  d.Field("SSH", &Config::SSH, R"(yaml:"ssh,omitempty")");
  d.Field("Cluster", &Config::Cluster, R"(yaml:"cluster")");
  // This is the only field in these records registered without a tag string.
  d.Field("roles", &Config::roles);
}

// Scalars of every kind.
struct Scalars {
  bool B = false;
  long I = 0;
  // signed char and float cover the 8-bit integer and 32-bit float cases, alongside long, unsigned
  // and double.
  signed char I8 = 0;
  unsigned U = 0;
  double F = 0;
  float F32 = 0;
  std::string S;
  rt::Any A;
  // A pointer to a scalar, next to the rt::Any field above.
  std::shared_ptr<long> P;
};
DROVO_RT_RECORD(Scalars)
inline void DescribeRt(rt::RecordDescriber<Scalars>& d) {
  // This test record lives under a different package path than the configuration records and has
  // no tags on its fields.
  d.Named("example.com/t", "Scalars");
  d.Field("B", &Scalars::B);
  d.Field("I", &Scalars::I);
  d.Field("I8", &Scalars::I8);
  d.Field("U", &Scalars::U);
  d.Field("F", &Scalars::F);
  d.Field("F32", &Scalars::F32);
  d.Field("S", &Scalars::S);
  d.Field("A", &Scalars::A);
  d.Field("P", &Scalars::P);
}

}  // namespace drovo::codec_test
