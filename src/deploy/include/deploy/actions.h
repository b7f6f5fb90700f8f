// The deployment commands' work inside the bootstrap container: each builds a bootstrap object,
// brings the charts its plugins will install into the environment's chart registry, calls the
// plugins' callbacks and ends the bootstrap object (state saved, exit functions run).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cluster/bootstrap.h"
#include "cluster/state.h"
#include "config/config.h"

namespace drovo::deploy {

// Where the actions look for plugins' charts. The bootstrap plugin's chart directory is the
// bootstrap image's own /drovo; tests point it elsewhere.
struct ActionEnv {
  std::string bootstrap_charts_dir = "/drovo";
  // Options of the bootstrap object after the ones each action asks for (tests add loggers and
  // client settings).
  std::vector<cluster::BootstrapOption> extra_options;
};

// `bootstrap up|destroy|refresh|preview|info`: the bootstrap plugin's Bootstrap callback, with its
// charts imported first for up, preview and refresh. The state is saved and the exit functions
// run on every way out.
Error Bootstrap(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
                const ActionEnv& env = {});

// The provision commands: the bootstrap plugin's InitProvisioning, then the Provision callback of
// the provisioner plugin named `name` (of every one when empty and there is exactly one), each in
// its image's environment and with its charts imported first for up, preview and refresh.
// Error: "--name must be specified" with several provisioners and no name.
Error Provision(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
                const std::string& name, const ActionEnv& env = {});

// The plugins' ShellExec callbacks, then `command` with `args` in the environment they and every
// provisioner image prepared, attached to the tool's own standard streams.
Error RunCommand(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
                 const std::string& command, const std::vector<std::string>& args,
                 const ActionEnv& env = {});
// RunCommand("/bin/bash", {"-c", the arguments joined by blanks}).
Error Exec(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
           const std::vector<std::string>& args, const ActionEnv& env = {});
// RunCommand("/bin/bash").
Error Shell(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
            const ActionEnv& env = {});

}  // namespace drovo::deploy
