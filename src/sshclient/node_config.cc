#include "sshclient/node_config.h"

#include <set>

#include "base/gofmt.h"
#include "config/config.h"

namespace drovo::sshclient {

std::string JoinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return Sprintf("[%s]:%d", host, port);
  return Sprintf("%s:%d", host, port);
}

namespace {

Result<const SSHProfile*> FindProfile(const NodeSSHSettings& settings, const std::string& name) {
  auto it = settings.profiles.find(name);
  if (it == settings.profiles.end()) return Errorf("%s is not a registered ssh profile", name);
  return &it->second;
}

Config Endpoint(const std::string& host, const SSHProfile& profile) {
  return Config{JoinHostPort(host, profile.port), profile.user, profile.key, profile.passphrase,
                profile.password};
}

}  // namespace

Result<NodeSSHConfig> GetNodeSSHConfig(const NodeSSHSettings& settings, const std::string& name) {
  const NodeSSHSettings::Node* node = nullptr;
  for (const auto& n : settings.nodes) {
    if (n.name == name) {
      node = &n;
      break;
    }
  }
  if (node == nullptr) return Errorf("no node with name %s found", name);
  auto profile = FindProfile(settings, node->ssh.profile);
  if (!profile.ok()) return profile.error();
  NodeSSHConfig result;
  result.node = Endpoint(node->ssh.host, **profile);
  // A cycle of bastions would otherwise be walked forever.
  std::set<std::string> visited;
  const SSHProfile* current = *profile;
  while (!current->bastion.empty()) {
    const std::string& bastion_name = current->bastion;
    if (!visited.insert(bastion_name).second) {
      return Errorf("bastion loop detected at %s", bastion_name);
    }
    auto it = settings.bastions.find(bastion_name);
    if (it == settings.bastions.end()) {
      return Errorf("%s is not a registered bastion profile", bastion_name);
    }
    auto bastion_profile = FindProfile(settings, it->second.profile);
    if (!bastion_profile.ok()) return bastion_profile.error();
    result.bastions.push_back(Endpoint(it->second.host, **bastion_profile));
    current = *bastion_profile;
  }
  return result;
}

NodeSSHSettings SettingsOf(const config::DrovoConfig& config) {
  auto target = [](const config::SSHTarget& t) { return SSHTarget{t.Host, t.Profile}; };
  NodeSSHSettings settings;
  for (const auto& node : config.Cluster.Nodes) {
    settings.nodes.push_back({node.Name, target(node.SSH)});
  }
  for (const auto& [name, p] : config.SSH.Profiles) {
    settings.profiles[name] =
        SSHProfile{static_cast<int>(p.Port), p.User, p.Key, p.Passphrase, p.Password, p.Bastion};
  }
  for (const auto& [name, t] : config.SSH.Bastions) settings.bastions[name] = target(t);
  return settings;
}

Result<NodeSSHConfig> GetNodeSSHConfig(const config::DrovoConfig& config, const std::string& name) {
  return GetNodeSSHConfig(SettingsOf(config), name);
}

}  // namespace drovo::sshclient
