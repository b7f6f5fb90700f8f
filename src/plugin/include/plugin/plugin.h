// The contract between the tool and plugin code: the two records of callbacks a plugin registers
// while it is evaluated, the registry that keeps them, and the names of the deployment
// subcommands that callbacks see.
//
// A callback returns nothing in plugin code: it reports failure through the bootstrap object or
// by panicking. Here a callback returns an Error, which stands for such a panic (its text is the
// panic's value); the deployment actions turn it into the command's result.
//
// Thread safety: one reader-writer lock over the registry; plugin code may register from any
// thread.
#pragma once

#include <functional>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cluster/bootstrap.h"
#include "config/config.h"
#include "rt/value.h"

namespace drovo::plugin {

inline constexpr const char* UpCommand = "up";
inline constexpr const char* DestroyCommand = "destroy";
inline constexpr const char* RefreshCommand = "refresh";
inline constexpr const char* PreviewCommand = "preview";
inline constexpr const char* InfoCommand = "info";

// (command context, bootstrap object): an empty function means the plugin has no such callback.
using CommandFn = std::function<Error(const cli::Context&, cluster::Bootstrap&)>;
// A callback that fails (the plugin panicked) returns the panic as its error.
using ConfigFn = std::function<Result<config::PluginConfig>()>;
// The plugin's state object, loaded from and saved to the state file under the plugin's ID.
using StateFn = std::function<Result<rt::Any>()>;

struct ProvisionerPlugin {
  CommandFn Provision;  // required
  ConfigFn Config;      // required
  StateFn State;        // required
  CommandFn ShellExec;
};

struct BootstrapPlugin {
  CommandFn InitProvisioning;
  CommandFn Bootstrap;  // required
  ConfigFn Config;      // required
  StateFn State;        // required
  CommandFn ShellExec;
};

// Appends the record; the same plugin registered twice is listed twice.
void RegisterProvisioner(ProvisionerPlugin record);
// Stores the record when no bootstrap record was ever stored in this process; later calls are
// ignored. Returns whether the record was stored.
bool RegisterBootstrap(BootstrapPlugin record);
// The registered provisioner plugins in registration order. A copy: registrations may go on
// while the caller looks at it.
std::vector<ProvisionerPlugin> GetProvisionerPlugins();
// A copy of the bootstrap record; every callback is empty when none registered.
BootstrapPlugin GetBootstrapPlugin();

}  // namespace drovo::plugin
