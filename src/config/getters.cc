// Read access to a parsed configuration.
#include "base/gofmt.h"
#include "config/config.h"

namespace drovo::config {

namespace {

// Linear scan that returns the first node whose Name matches, so a duplicated name resolves to its
// earliest entry; null for no match or an empty list.
const Node* FindNode(const std::vector<Node>& nodes, std::string_view name) {
  for (const Node& node : nodes) {
    if (node.Name == name) return &node;
  }
  return nullptr;
}

}  // namespace

std::string DrovoConfig::GetRootLocalStorage() const {
  // An absent annotation and an empty one both leave the field empty, so both give "/".
  return root_local_storage_.empty() ? "/" : root_local_storage_;
}

Result<std::string> DrovoConfig::GetNodeAdvertiseAddr(std::string_view name) const {
  const Node* node = FindNode(Cluster.Nodes, name);
  if (node == nullptr) return Errorf("no advertise address found for %s", name);
  // An empty advertise-address falls back to the ssh host, which may itself be empty; that is
  // still a success, not an error.
  return node->AdvertiseAddress.empty() ? node->SSH.Host : node->AdvertiseAddress;
}

Result<Node> DrovoConfig::GetNodeByName(std::string_view name) const {
  const Node* node = FindNode(Cluster.Nodes, name);
  if (node == nullptr) return Errorf("no node named %s found", name);
  return *node;
}

const YAMLConfig* Provisioners::GetConfig(std::string_view id) const {
  // Entries are matched by position: the ID of the i-th loaded plugin selects P[i]. The loop stops
  // at the shorter list, so it never indexes past either, and it finds nothing when no plugins
  // were loaded.
  for (size_t i = 0; i < configs_.size() && i < P.size(); ++i) {
    if (configs_[i].ID == id) return &P[i].Config;
  }
  return nullptr;
}

std::string Provisioners::Path(std::string_view id) const {
  for (size_t i = 0; i < configs_.size() && i < P.size(); ++i) {
    if (configs_[i].ID == id) return P[i].Image;
  }
  return "";
}

}  // namespace drovo::config
