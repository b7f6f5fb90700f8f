// The configuration records as the reflection layer sees them: YAML keys, assertion rules and
// their error texts. Field names in the engine's messages are the YAML keys.
#include "config/config.h"

namespace drovo::config {

// Neither field has a yaml tag, unlike most fields of the records below.
void DescribeRt(rt::RecordDescriber<ContainerMounts>& d) {
  d.Named(kPackagePath, "ContainerMounts");
  d.Field("Source", &ContainerMounts::Source);
  d.Field("Destination", &ContainerMounts::Destination);
}

void DescribeRt(rt::RecordDescriber<PluginConfig>& d) {
  d.Named(kPackagePath, "PluginConfig");
  d.Field("ID", &PluginConfig::ID);
  d.Field("Annotations", &PluginConfig::Annotations);
  d.Field("Config", &PluginConfig::Config);
  d.Field("ContainerMounts", &PluginConfig::ContainerMounts);
  d.Field("BeforeValidation", &PluginConfig::BeforeValidation);
  d.Field("BeforeSave", &PluginConfig::BeforeSave);
}

void DescribeRt(rt::RecordDescriber<YAMLConfig>& d) {
  d.Named(kPackagePath, "YAMLConfig");
  // V holds the plugin's own object; YAML reads and writes it only through the YAMLConfig codecs,
  // never field by field.
  d.Field("V", &YAMLConfig::V, R"t(assertNext:"-")t");
}

void DescribeRt(rt::RecordDescriber<Provisioner>& d) {
  d.Named(kPackagePath, "Provisioner");
  d.Field("Image", &Provisioner::Image, R"t(yaml:"image")t");
  // Config is a YAMLConfig; its section is decoded once DecodeProvisioners has set its object from
  // the plugin of this entry's image.
  d.Field("Config", &Provisioner::Config, R"t(yaml:"config")t");
}

// loader and configs carry no yaml tag and are filled by DecodeProvisioners, not read from the
// file; the Provisioners encoder writes only P.
void DescribeRt(rt::RecordDescriber<Provisioners>& d) {
  d.Named(kPackagePath, "Provisioners");
  d.Field("loader", &Provisioners::loader_);
  d.Field("P", &Provisioners::P, R"t(assertNext:"-")t");
  d.Field("configs", &Provisioners::configs_);
}

void DescribeRt(rt::RecordDescriber<SSHTarget>& d) {
  d.Named(kPackagePath, "SSHTarget");
  // The assertions read sshEnabled, described on DrovoConfig below. When it is false, Host and
  // Profile pass whatever they hold; otherwise Host must be an IP and Profile must be named in
  // global.SSH.Profiles.
  d.Field("Host", &SSHTarget::Host,
          R"t(yaml:"host" assert:"sshEnabled ? ip(value) : true" )t"
          R"t(assertErrorf:"'%s is not a valid IP address', value")t");
  d.Field("Profile", &SSHTarget::Profile,
          R"t(yaml:"profile" assert:"sshEnabled ? value in global.SSH.Profiles : true" )t"
          R"t(assertErrorf:"'%s is not a registered ssh profile', value")t");
}

void DescribeRt(rt::RecordDescriber<SSHProfile>& d) {
  d.Named(kPackagePath, "SSHProfile");
  // An empty bastion passes; a non-empty one must be named in global.SSH.Bastions.
  d.Field("Bastion", &SSHProfile::Bastion,
          R"t(yaml:"bastion,omitempty" )t"
          R"t(assert:"len(value) == 0 ? true : value in global.SSH.Bastions" )t"
          R"t(assertErrorf:"'%s is not a registered bastion profile', value")t");
  // Key and Password each pass when the other is set, so a profile needs at least one; a key given
  // without a password must also name an existing file.
  d.Field("Key", &SSHProfile::Key,
          R"t(yaml:"key,omitempty" )t"
          R"t(assert:"len(struct.Password) > 0 ? true : len(value) > 0 and file(value)" )t"
          R"t(assertError:"an existing key path or a password is required")t");
  // A formatted error: the fixed form would print the passphrase itself as the current value.
  d.Field("Passphrase", &SSHProfile::Passphrase,
          R"t(yaml:"passphrase,omitempty" assert:"len(value) == 0 ? true : len(struct.Key) > 0" )t"
          R"t(assertErrorf:"'passphrase require a key path'")t");
  d.Field("User", &SSHProfile::User,
          R"t(yaml:"user" assert:"len(value) > 0" assertError:"requires a user")t");
  d.Field("Password", &SSHProfile::Password,
          R"t(yaml:"password,omitempty" assert:"len(struct.Key) > 0 ? true : len(value) > 0" )t"
          R"t(assertError:"a ssh password or an existing key path is required")t");
  // The ternary checks both bounds: 0 and negative ports fail the first test, and 65536 and above
  // fail the second.
  d.Field("Port", &SSHProfile::Port,
          R"t(yaml:"port" assert:"value > 0 ? value < 65536 : false" )t"
          R"t(assertError:"requires a port number between 1 and 65535")t");
}

void DescribeRt(rt::RecordDescriber<SSHConfig>& d) {
  d.Named(kPackagePath, "SSHConfig");
  // For each bastion name #, the rule looks up the profile that bastion uses and fails when that
  // profile's own bastion is # again, so a bastion whose profile points back at itself is
  // rejected.
  d.Field(
      "Bastions", &SSHConfig::Bastions,
      R"t(yaml:"bastions,omitempty" )t"
      R"t(assert:"none(mapkey(value), {struct.Profiles[struct.Bastions[#].Profile].Bastion == #})" )t"
      R"t(assertErrorf:"'bastion loop detected'")t");
  d.Field("Profiles", &SSHConfig::Profiles,
          R"t(yaml:"profiles" assert:"sshEnabled ? len(value) > 0 : true" )t"
          R"t(assertError:"at least one profile must be provided")t");
}

void DescribeRt(rt::RecordDescriber<Node>& d) {
  d.Named(kPackagePath, "Node");
  // The name must be non-empty and occur exactly once in global.Cluster.Nodes, so two nodes
  // sharing a name both fail.
  d.Field(
      "Name", &Node::Name,
      R"t(yaml:"name" )t"
      R"t(assert:"len(value) > 0 ? count(global.Cluster.Nodes, {.Name == value}) == 1 : false" )t"
      R"t(assertError:"is required and must be unique")t");
  d.Field("AdvertiseAddress", &Node::AdvertiseAddress,
          R"t(yaml:"advertise-address,omitempty" assert:"len(value) == 0 ? true : ip(value)" )t"
          R"t(assertErrorf:"'%s is not a valid IP address', value")t");
  // Every role must be in nodeRoles, described on DrovoConfig below; the message lists the allowed
  // roles joined by commas and quotes the value given.
  d.Field("Roles", &Node::Roles,
          R"t(yaml:"roles" assert:"len(value) > 0 and all(value, {# in nodeRoles})" )t"
          R"t(assertErrorf:"'valid roles are: %s (value: %q)', strjoin(nodeRoles, ', '), value")t");
  d.Field("SSH", &Node::SSH, R"t(yaml:"ssh")t");
}

void DescribeRt(rt::RecordDescriber<ClusterConfig>& d) {
  d.Named(kPackagePath, "ClusterConfig");
  d.Field("Bootstrap", &ClusterConfig::Bootstrap, R"t(yaml:"bootstrap,omitempty")t");
  d.Field("Nodes", &ClusterConfig::Nodes,
          R"t(yaml:"nodes" assert:"sshEnabled ? len(value) > 0 : true" )t"
          R"t(assertError:"at least one node must be provided")t");
  // Decoded by DecodeProvisioners, which evaluates the plugins and then decodes each entry's
  // config section a second time.
  d.Field("Provisioners", &ClusterConfig::Provisioners, R"t(yaml:"provisioners")t");
}

void DescribeRt(rt::RecordDescriber<DrovoConfig>& d) {
  d.Named(kPackagePath, "DrovoConfig");
  d.Field("SSH", &DrovoConfig::SSH, R"t(yaml:"ssh,omitempty")t");
  d.Field("Cluster", &DrovoConfig::Cluster, R"t(yaml:"cluster")t");
  // Filled while decoding, never read from or written to YAML, invisible to the engine.
  d.Field("pluginConfigs", &DrovoConfig::plugin_configs_);
  // The assertions above refer to nodeRoles and sshEnabled by these names, so renaming a described
  // field here breaks those rules.
  d.Field("nodeRoles", &DrovoConfig::node_roles_);
  d.Field("rootLocalStorage", &DrovoConfig::root_local_storage_);
  d.Field("sshEnabled", &DrovoConfig::ssh_enabled_);
}

}  // namespace drovo::config
