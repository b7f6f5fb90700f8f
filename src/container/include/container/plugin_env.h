// The environment a provisioner image's programs need, applied around the plugin's callbacks.
//
// Each provisioner image carries its OCI image configuration; when the plugin is loaded it is
// stored in the environment, one file per plugin ID (config/.drovo/plugin-image-config/<ID>.json).
// Inside the container the image is mounted under /drovo/provisioners/<ID>, so its search path
// is moved below that mount point. The process environment is one shared resource: these
// operations are called from the command's task only, one plugin at a time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "rt/native.h"

namespace drovo::container {

inline constexpr const char* kPackagePath = "drovo.io/drovo/pkg/container";

// The value of an object whose keys are all that matters (exposed ports, volumes): "{}".
struct EmptyObject {};
DROVO_RT_RECORD(EmptyObject)

// The `config` object of an OCI image configuration; every key is left out when empty.
struct ImageConfig {
  std::string User;
  std::map<std::string, EmptyObject> ExposedPorts;
  std::vector<std::string> Env;
  std::vector<std::string> Entrypoint;
  std::vector<std::string> Cmd;
  std::map<std::string, EmptyObject> Volumes;
  std::string WorkingDir;
  std::map<std::string, std::string> Labels;
  std::string StopSignal;
};
DROVO_RT_RECORD(ImageConfig)

// Undoes the changes of one SetPluginEnv call.
using RestoreFunc = std::function<Error()>;

// The mount point of a plugin's image in the container: /drovo/provisioners/<ID>.
std::string PluginMountPrefix(const std::string& plugin_id);

// Stores `config` as the plugin's file, one compact JSON line, replaced whole. Errors: "while
// encoding %s plugin image config: %s", or the write's error.
Error WritePluginImageConfig(const std::string& plugin_id, const ImageConfig& config);
// Error: "while reading %s plugin image config: %s" (the file's path) for a missing, unreadable
// or undecodable file. Unknown keys are ignored.
Result<ImageConfig> ReadPluginImageConfig(const std::string& plugin_id);

// Applies the plugin's image environment: its PATH directories (moved below its mount point
// unless already there) in front of the present PATH, every other variable set to its value.
// The returned function restores what was changed. Errors: "while reading %s plugin image
// config: %s" (the plugin ID), "bad environment variable %s".
Result<RestoreFunc> SetPluginEnv(const std::string& plugin_id);

// Applies the image environments of `plugin_ids` (the registered provisioner plugins, in
// registration order) for a program about to start: PATH is the present one followed by each
// plugin's directories below its mount point; a later plugin's value of another variable wins.
// Nothing is restored. Errors as SetPluginEnv.
Error SetAllPluginEnv(const std::vector<std::string>& plugin_ids);

}  // namespace drovo::container
