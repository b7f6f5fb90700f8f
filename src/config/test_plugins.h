// Plugins written in C++ for the configuration tests: their configuration records carry their own
// YAML keys and assertion rules, as plugin code declares them, and a loader hands them over.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "rt/native.h"

namespace drovo::config::testing {

// The bootstrap plugin's configuration.
struct KubeSettings {
  int64_t Port = 6443;
  std::string Domain;
  std::vector<std::string> Features;
  std::string secret;  // not exported: never read or written
  bool operator==(const KubeSettings&) const = default;
};
DROVO_RT_RECORD(KubeSettings)
inline void DescribeRt(rt::RecordDescriber<KubeSettings>& d) {
  d.Named("example.com/plugins/kube", "Settings");
  d.Field("Port", &KubeSettings::Port,
          R"t(yaml:"port" assert:"value >= 1024" assertError:"must be an unprivileged port")t");
  d.Field("Domain", &KubeSettings::Domain,
          R"t(yaml:"domain,omitempty" assert:"len(value) == 0 or validDomain(value)" )t"
          R"t(assertErrorf:"'%s is not a domain of %s', value, zone")t");
  d.Field("Features", &KubeSettings::Features, R"t(yaml:"features,omitempty")t");
  d.Field("secret", &KubeSettings::secret);
}

// A storage provisioner's configuration.
struct StorageSettings {
  std::string Size;
  std::map<std::string, std::string> Labels;
  bool operator==(const StorageSettings&) const = default;
};
DROVO_RT_RECORD(StorageSettings)
inline void DescribeRt(rt::RecordDescriber<StorageSettings>& d) {
  d.Named("example.com/plugins/storage", "Settings");
  d.Field("Size", &StorageSettings::Size,
          R"t(yaml:"size" assert:"len(value) > 0" assertError:"requires a size")t");
  d.Field("Labels", &StorageSettings::Labels, R"t(yaml:"labels,omitempty")t");
}

// A monitoring provisioner's configuration.
struct MonitorSettings {
  bool Enabled = false;
  int64_t Retention = 7;
  bool operator==(const MonitorSettings&) const = default;
};
DROVO_RT_RECORD(MonitorSettings)
inline void DescribeRt(rt::RecordDescriber<MonitorSettings>& d) {
  d.Named("example.com/plugins/monitor", "Settings");
  d.Field("Enabled", &MonitorSettings::Enabled, R"t(yaml:"enabled")t");
  d.Field("Retention", &MonitorSettings::Retention,
          R"t(yaml:"retention" assert:"value > 0" assertError:"must keep data at least one day")t");
}

// Loads "plugins": the bootstrap plugin is kube; a provisioner image whose path contains
// "monitor" is a monitoring plugin, any other a storage plugin. Every object handed out stays
// reachable here, so tests see what the file filled in.
struct FakePlugins {
  std::map<std::string, std::string> annotations = {
      {EnableSSHAnnotation, "true"},
      {NodeRolesAnnotation, "master,worker"},
  };
  std::shared_ptr<KubeSettings> kube = std::make_shared<KubeSettings>();
  std::vector<std::shared_ptr<StorageSettings>> storage;
  std::vector<std::shared_ptr<MonitorSettings>> monitor;
  std::vector<std::string> provisioner_ids;  // in the order handed out
  int bootstrap_calls = 0;
  std::vector<std::vector<std::string>> provisioner_calls;
  std::function<Error(DrovoConfig&)> before_save;
  std::function<std::vector<tagverify::Option>(DrovoConfig&)> before_validation;

  PluginLoaderFn Loader() {
    return [this](PluginKind kind,
                  const std::vector<std::string>& images) -> Result<std::vector<PluginConfig>> {
      std::vector<PluginConfig> out;
      if (kind == BootstrapPlugin) {
        ++bootstrap_calls;
        PluginConfig c;
        c.ID = "kube";
        c.Annotations = annotations;
        c.Config = rt::MakeAny(kube);
        c.ContainerMounts = {{"/etc/kube", ""}};
        c.BeforeSave = before_save;
        c.BeforeValidation = before_validation;
        out.push_back(std::move(c));
        return out;
      }
      provisioner_calls.push_back(images);
      for (const std::string& image : images) {
        PluginConfig c;
        if (image.find("monitor") != std::string::npos) {
          monitor.push_back(std::make_shared<MonitorSettings>());
          c.ID = "monitor" + std::to_string(monitor.size());
          c.Config = rt::MakeAny(monitor.back());
        } else {
          storage.push_back(std::make_shared<StorageSettings>());
          c.ID = "storage" + std::to_string(storage.size());
          c.Config = rt::MakeAny(storage.back());
        }
        provisioner_ids.push_back(c.ID);
        out.push_back(std::move(c));
      }
      return out;
    };
  }
};

// A configuration with bastions, profiles, several nodes and two provisioners.
inline constexpr std::string_view kRealistic = R"(# the lab cluster
ssh:
  bastions:
    gate: {host: 192.0.2.10, profile: direct}
    inner:
      host: 10.1.0.1
      profile: via-gate
  profiles:
    direct:
      user: ops
      key: KEYFILE
      port: 22
    via-gate:
      bastion: gate
      user: ops
      password: hunter2
      port: 2222
    via-inner:
      bastion: inner
      user: root
      key: KEYFILE
      passphrase: sesame
      port: 22
cluster:
  bootstrap:
    port: 8443
    domain: lab.example
    features: [ipv6, audit]
  nodes:
    - name: master-1
      advertise-address: 10.1.0.11
      roles: [master]
      ssh: {host: 10.1.0.11, profile: via-gate}
    - name: worker-1
      roles: [worker]
      ssh:
        host: 10.1.0.21
        profile: via-inner
    - name: worker-2
      roles: [worker, master]
      ssh: {host: "fd00::22", profile: via-inner}
  provisioners:
    - image: /images/storage.sif
      config:
        size: 20Gi
        labels: {tier: fast, zone: a}
    - image: /images/monitor.sif
      config:
        enabled: true
        retention: 30
)";

}  // namespace drovo::config::testing
