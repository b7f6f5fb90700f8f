// The plugin context: what the deployment commands' before-hook loads (the configuration, which
// loads the plugins, their states, and the images and mounts the container needs), attached to
// the command's context; and the loader that turns plugin images into plugin configurations.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cluster/state.h"
#include "config/config.h"
#include "container/container.h"

namespace drovo::commands {

// Evaluates the plugin package at /drovo/plugin of `image` (a SIF file or a directory; "/" is the
// container's own root) with the build tags of `inside`; evaluating it registers the plugin.
using PackageLoadFn = std::function<Error(const std::string& image, bool provisioner, bool inside)>;

// Where plugin packages are evaluated: the interpreter host. Replaceable for tests.
void SetPackageLoader(PackageLoadFn load);

// Makes the interpreter host evaluate plugin packages (under `ctx`: an interruption stops an
// evaluation), with the tool's packages registered for plugin code.
void UsePluginHost(const drovo::Context& ctx);

struct PluginContext {
  config::PluginLoaderFn loader;
  std::shared_ptr<config::DrovoConfig> config;
  cluster::PluginState states;
  std::vector<container::BindImage> images;
  std::vector<config::ContainerMounts> mounts;
};

// The loader function: evaluates the bootstrap image's (ImageFile on the host, "/" inside) or each
// provisioner image's plugin package and checks what registered. Errors: "while loading bootstrap
// plugin: %s", "bootstrap plugin %s didn't provide its configuration|bootstrap method|state",
// "one or more plugin was not registered correctly", "provisioner plugin %s didn't provide its
// configuration|provisioning method|state".
config::PluginLoaderFn PluginLoader(bool inside);

// Before-hook of shell, exec and the bootstrap and provision subcommands. Errors: "deployment
// configuration not found", "while opening %s: %s", "while loading the configuration: %s",
// "while validating the configuration: %s".
Error LoadPlugin(cli::Context& c);
// Before-hook of new and sync: attaches the loader alone.
Error SetPluginLoader(cli::Context& c);
// What the hooks attached; null for a command without one.
const PluginContext* GetPluginContext(const cli::Context& c);

}  // namespace drovo::commands
