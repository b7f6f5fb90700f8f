// The deployment configuration: the in-memory form of drovo.yaml (and of the environment's copy
// .drovo.yaml), and the record through which a plugin hands its own configuration to the tool.
//
// The file has a fixed frame (SSH access, nodes, provisioner images) and two open places,
// `cluster.bootstrap` and the `config` of each provisioner entry, whose shape belongs to a plugin.
// While the file is decoded, the plugins are loaded through a `PluginLoaderFn` and each open
// section is decoded into the configuration object its plugin handed over (`PluginConfig::Config`).
// The configuration only points at those objects: the plugins own them and see what the file filled
// in.
//
// Every record is described to the reflection layer with its YAML keys and assertion rules, so the
// YAML codec reads and writes it and the assertion engine validates it. The fields that are never
// read from or written to YAML are not exported (lower-case declared names).
//
// Thread safety: a DrovoConfig is a plain value; concurrent reads are safe, writes need the
// caller's coordination. Parsing touches no process-wide state besides the YAML codec registration,
// but the plugin objects it fills are shared with the plugins.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "drovofs/handle.h"
#include "rt/native.h"

namespace drovo::yaml {
struct Node;
}  // namespace drovo::yaml

namespace drovo::tagverify {
// The assertion engine's option (tagverify/tagverify.h); declared here so that this header does
// not pull in the expression language.
class TagVerify;
using Option = std::function<void(TagVerify&)>;
}  // namespace drovo::tagverify

namespace drovo::config {

// Import path under which the records are described (their type names read config.DrovoConfig).
inline constexpr const char* kPackagePath = "drovo.io/drovo/pkg/config";

// The namespace of the bootstrap plugin's annotations.
inline constexpr const char* AnnotationPrefix = "drovo.io";
// "true"/"false" (Go's strconv.ParseBool spellings): whether nodes are reached over SSH.
inline constexpr const char* EnableSSHAnnotation = "drovo.io/enable-ssh";
// Comma-separated list of the valid node roles (split at every comma, no trimming).
inline constexpr const char* NodeRolesAnnotation = "drovo.io/roles";
// Root of the nodes' local storage, taken unchanged.
inline constexpr const char* RootLocalStorageAnnotation = "drovo.io/root-local-storage";

class DrovoConfig;

// Selects what a loader loads.
enum PluginKind : uint8_t {
  BootstrapPlugin = 0,
  ProvisionerPlugin = 1,
};

// A bind mount a plugin needs in the container; an empty Destination means the same as Source.
struct ContainerMounts {
  std::string Source;
  std::string Destination;
};
DROVO_RT_RECORD(ContainerMounts)

// What a plugin hands over to the tool.
struct PluginConfig {
  // The plugin's identifier: its state entry, mount point and image-config file are named by it.
  std::string ID;
  // Only the bootstrap plugin's annotations are read (the three constants above).
  std::map<std::string, std::string> Annotations;
  // The plugin's own configuration object, normally a pointer (std::shared_ptr) to a described
  // record with YAML keys and assertion rules; its section of the file is decoded into it.
  rt::Any Config;
  std::vector<config::ContainerMounts> ContainerMounts;
  // Extra assertion functions and variables for the plugin's own rules; called by Validate with
  // the copy of the configuration that is validated.
  std::function<std::vector<tagverify::Option>(DrovoConfig&)> BeforeValidation;
  // Called by Save (bootstrap plugin only) with the copy that is about to be written; an error
  // stops Save.
  std::function<Error(DrovoConfig&)> BeforeSave;
};
DROVO_RT_RECORD(PluginConfig)

// Loads plugins: for BootstrapPlugin it is called with no image and returns exactly one
// configuration; for ProvisionerPlugin it returns one configuration per image, in their order.
using PluginLoaderFn =
    std::function<Result<std::vector<PluginConfig>>(PluginKind, const std::vector<std::string>&)>;

// A holder of one value of any type: a plugin's configuration section. Written as YAML exactly as
// its value; decoding a section into a holder with a value decodes into that value (through its
// pointer), leniently (unknown keys ignored); an empty holder leaves the section unread.
struct YAMLConfig {
  rt::Any V;

  const rt::Any& Get() const { return V; }
};
DROVO_RT_RECORD(YAMLConfig)

// One `cluster.provisioners` entry.
struct Provisioner {
  // Path of the provisioner image as written by the operator (the mount point in .drovo.yaml).
  std::string Image;
  YAMLConfig Config;
};
DROVO_RT_RECORD(Provisioner)

// The value of `cluster.provisioners`, read and written as a plain sequence of entries. While it is
// decoded with a loader stored, the provisioner plugins are loaded and entry i's `config` section
// is decoded into the object of the i-th loaded plugin.
class Provisioners {
 public:
  std::vector<Provisioner> P;

  // The `config` holder of the entry at the position of the provisioner plugin with this ID;
  // null when there is none. Valid while this value is unchanged.
  const YAMLConfig* GetConfig(std::string_view id) const;
  // The `image` of that entry, or empty text.
  std::string Path(std::string_view id) const;

 private:
  friend class DrovoConfig;
  friend void DescribeRt(rt::RecordDescriber<Provisioners>& d);
  friend Error DecodeProvisioners(const yaml::Node& node, rt::Value target);

  PluginLoaderFn loader_;
  std::vector<PluginConfig> configs_;
  bool loaded_ = false;  // the loader was called for the provisioner kind
};
DROVO_RT_RECORD(Provisioners)

// How an SSH endpoint (a node or a bastion) is reached.
struct SSHTarget {
  std::string Host;
  std::string Profile;
};
DROVO_RT_RECORD(SSHTarget)

struct SSHProfile {
  std::string Bastion;     // name of a bastion, empty for a direct connection
  std::string Key;         // path of a private key
  std::string Passphrase;  // of the key
  std::string User;
  std::string Password;
  int64_t Port = 0;
};
DROVO_RT_RECORD(SSHProfile)

struct SSHConfig {
  std::map<std::string, SSHTarget> Bastions;
  std::map<std::string, SSHProfile> Profiles;
};
DROVO_RT_RECORD(SSHConfig)

struct Node {
  std::string Name;
  std::string AdvertiseAddress;
  std::vector<std::string> Roles;
  SSHTarget SSH;
};
DROVO_RT_RECORD(Node)

struct ClusterConfig {
  // The bootstrap plugin's section; an empty holder (not written) when no plugin was loaded.
  YAMLConfig Bootstrap;
  std::vector<Node> Nodes;
  config::Provisioners Provisioners;
};
DROVO_RT_RECORD(ClusterConfig)

class DrovoConfig {
 public:
  SSHConfig SSH;
  ClusterConfig Cluster;

  // Decodes one configuration document into this value. `strict` rejects unknown keys of the
  // frame (top level, ssh, cluster, nodes); the plugin sections and provisioner entries always
  // ignore them. With a loader (and none stored yet) the bootstrap plugin is loaded first and its
  // annotations read, then the document is decoded and the provisioner plugins are loaded while
  // `cluster.provisioners` is decoded. Without a loader no plugin is loaded and the plugin
  // sections are skipped. Errors: the loader's own error unchanged; "while parsing annotation %s:
  // %s"; the YAML reader's messages ("yaml: line N: ...", "yaml: unmarshal errors:\n  line N:
  // ..."); "EOF" for an empty document.
  Error Unmarshal(std::string_view text, bool strict, const PluginLoaderFn& loader);
  Error Unmarshal(const drovofs::Reader& reader, bool strict, const PluginLoaderFn& loader);

  // Validates a copy of this configuration with the assertion engine: the plugins' BeforeValidation
  // options (bootstrap first), then the variables nodeRoles and sshEnabled. Returns the engine's
  // error: the accumulated rule failures, or the first broken rule.
  Error Validate() const;

  // Writes one YAML document: the bootstrap plugin's BeforeSave runs first on a copy (its error is
  // returned unchanged and nothing is written), then the copy is written with four-space
  // indentation, sorted map keys and empty optional keys omitted. The copy shares the plugin
  // objects (pointers) with this value; its own fields, lists and maps are its own.
  Error Save(const drovofs::Writer& writer) const;
  Result<std::string> SaveToString() const;

  // Bootstrap plugin first, then the provisioner plugins in the order of the file.
  const std::vector<PluginConfig>& GetPluginConfigs() const { return plugin_configs_; }
  bool IsSSHEnabled() const { return ssh_enabled_; }
  // The root of local storage, "/" when the annotation gave none.
  std::string GetRootLocalStorage() const;
  // The valid node roles declared by the bootstrap plugin (empty when it declared none).
  const std::vector<std::string>& GetNodeRoles() const { return node_roles_; }
  // The first node with this name: its advertise-address, else its ssh host (possibly empty).
  // No such node: "no advertise address found for %s".
  Result<std::string> GetNodeAdvertiseAddr(std::string_view name) const;
  // A copy of the first node with this name; none: "no node named %s found".
  Result<Node> GetNodeByName(std::string_view name) const;

 private:
  friend void DescribeRt(rt::RecordDescriber<DrovoConfig>& d);

  std::vector<PluginConfig> plugin_configs_;
  std::vector<std::string> node_roles_;
  std::string root_local_storage_;
  bool ssh_enabled_ = false;
};
DROVO_RT_RECORD(DrovoConfig)

// Parse(reader, strict, loader): a fresh configuration decoded as DrovoConfig::Unmarshal does.
Result<DrovoConfig> Parse(std::string_view text, bool strict, const PluginLoaderFn& loader);
Result<DrovoConfig> Parse(const drovofs::Reader& reader, bool strict, const PluginLoaderFn& loader);

}  // namespace drovo::config
