// Resolving a node's SSH endpoint and its bastion chain from the deployment's SSH settings.
//
// `NodeSSHSettings` carries exactly what the resolution needs; `SettingsOf` takes it from a
// deployment configuration's nodes, profiles and bastions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "sshclient/client.h"

namespace drovo::config {
class DrovoConfig;
}  // namespace drovo::config

namespace drovo::sshclient {

struct SSHTarget {
  std::string host;
  std::string profile;
};

struct SSHProfile {
  int port = 0;
  std::string user;
  std::string key;  // private key path
  std::string passphrase;
  std::string password;
  std::string bastion;  // bastion name, empty for none
};

struct NodeSSHSettings {
  struct Node {
    std::string name;
    SSHTarget ssh;
  };
  std::vector<Node> nodes;
  std::map<std::string, SSHProfile> profiles;
  std::map<std::string, SSHTarget> bastions;
};

struct NodeSSHConfig {
  Config node;
  // Nearest to the node first; a client wants them reversed (outermost first).
  std::vector<Config> bastions;
};

// Errors: "no node with name %s found"; an unknown profile or bastion name; a bastion reached a
// second time ("bastion loop detected at %s").
Result<NodeSSHConfig> GetNodeSSHConfig(const NodeSSHSettings& settings, const std::string& name);

// The SSH settings of a deployment configuration.
NodeSSHSettings SettingsOf(const config::DrovoConfig& config);
// GetNodeSSHConfig over the configuration's settings.
Result<NodeSSHConfig> GetNodeSSHConfig(const config::DrovoConfig& config, const std::string& name);

// host:port with an IPv6 host in brackets.
std::string JoinHostPort(const std::string& host, int port);

}  // namespace drovo::sshclient
