/*
 * Runs the deployment commands inside the bootstrap container: each action builds a bootstrap
 * object through MakeBootstrap, with the caller's extra options appended, then drives the plugin
 * callbacks in a fixed order. Bootstrap and Provision queue chart imports for up, preview and
 * refresh ahead of the callbacks those charts belong to, and end with SaveState. RunCommand calls
 * every ShellExec callback, each provisioner one inside its own image environment. It then applies
 * all provisioner environments at once and runs the program attached, and its finish lambda sends
 * every exit through boot.Error(true). Exec and Shell differ only in the bash arguments they pass.
 */
#include "deploy/actions.h"

#include <unistd.h>

#include <cstdlib>

#include "base/path.h"
#include "charts.h"
#include "container/plugin_env.h"
#include "plugin/plugin.h"

namespace drovo::deploy {
namespace {

// The exec hook library the self-rebuilt tool ships in the bootstrap image.
constexpr const char* kExecPreload = "/usr/lib/exec_preload.so";

// True only for up, preview and refresh; info, destroy and any other command name import no
// charts.
bool ImportsCharts(const cli::Context& c) {
  const std::string& name = c.name();
  return name == plugin::UpCommand || name == plugin::PreviewCommand ||
         name == plugin::RefreshCommand;
}

Result<std::unique_ptr<cluster::Bootstrap>> MakeBootstrap(
    const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
    std::vector<cluster::BootstrapOption> options, const ActionEnv& env) {
  // The action's own options come first and env.extra_options follow them, so a test logger is
  // applied after WithLog.
  options.insert(options.end(), env.extra_options.begin(), env.extra_options.end());
  return cluster::Init(c.context(), cfg, std::move(states), options);
}

// Calls a plugin callback; its error stands for the plugin's panic.
Error Call(const plugin::CommandFn& fn, const cli::Context& c, cluster::Bootstrap& b) {
  // A plugin that left this callback unset counts as having succeeded.
  if (!fn) return Error();
  return fn(c, b);
}

// The ID a provisioner's configuration callback reports.
Result<std::string> IdOf(const plugin::ProvisionerPlugin& p) {
  Result<config::PluginConfig> c = p.Config();
  if (!c.ok()) return c.error();
  return c->ID;
}

// Stops at the first provisioner whose Config fails and returns that error rather than a partial
// list.
Result<std::vector<std::string>> ProvisionerIds(
    const std::vector<plugin::ProvisionerPlugin>& plugins) {
  std::vector<std::string> ids;
  for (const plugin::ProvisionerPlugin& p : plugins) {
    Result<std::string> id = IdOf(p);
    if (!id.ok()) return id.error();
    ids.push_back(*id);
  }
  return ids;
}

}  // namespace

Error Bootstrap(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
                const ActionEnv& env) {
  auto b = MakeBootstrap(c, cfg, std::move(states), {cluster::WithLog(), cluster::WithHTTPSProxy()},
                         env);
  if (!b.ok()) return b.error();
  Error result;
  if (ImportsCharts(c)) {
    (*b)->Run("Import bootstrap charts", detail::ImportCharts(env.bootstrap_charts_dir));
  }
  if (Error panicked = Call(plugin::GetBootstrapPlugin().Bootstrap, c, **b)) {
    // The plugin's error is rebuilt from its message alone, so the caller sees exactly the
    // plugin's text, e.g. "plugin bootstrap gave up".
    result = Error::New(panicked.message());
  } else {
    result = (*b)->SaveState(true);
  }
  (void)(*b)->SaveState(true);
  return result;
}

Error Provision(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
                const std::string& name, const ActionEnv& env) {
  auto b = MakeBootstrap(c, cfg, std::move(states), {cluster::WithLog(), cluster::WithHTTPSProxy()},
                         env);
  if (!b.ok()) return b.error();
  std::vector<plugin::ProvisionerPlugin> provisioners = plugin::GetProvisionerPlugins();
  std::string selected = name;
  // With no name and exactly one provisioner, that one's ID is chosen; with no provisioners,
  // selected stays empty and the loop below visits nothing.
  if (selected.empty() && provisioners.size() == 1) {
    Result<std::string> id = IdOf(provisioners[0]);
    if (!id.ok()) return id.error();
    selected = *id;
  }
  // Checked before InitProvisioning, so no callback runs when the name is ambiguous.
  if (selected.empty() && provisioners.size() > 1) {
    return Error::New("--name must be specified");
  }
  if (Error panicked = Call(plugin::GetBootstrapPlugin().InitProvisioning, c, **b)) {
    return Error::New(panicked.message());
  }
  const bool import = ImportsCharts(c);
  for (const plugin::ProvisionerPlugin& p : provisioners) {
    if (!p.Provision) continue;
    // The ID is read before the name filter, so a failing Config of any provisioner with a
    // Provision callback aborts the action even when a different one is selected.
    Result<std::string> pid = IdOf(p);
    if (!pid.ok()) return pid.error();
    const std::string& id = *pid;
    if (!selected.empty() && id != selected) continue;
    // The image environment is set before both the chart import and the callback, so both see it;
    // it is restored only after the callback returns without error.
    Result<container::RestoreFunc> restore = container::SetPluginEnv(id);
    if (!restore.ok()) return restore.error();
    if (import) {
      (*b)->Run(
          "Import provisioner charts",
          detail::ImportCharts(path::Join((*b)->Config.Cluster.Provisioners.Path(id), "drovo")));
    }
    if (Error panicked = Call(p.Provision, c, **b)) return Error::New(panicked.message());
    if (Error err = (*restore)()) return err;
  }
  return (*b)->SaveState(true);
}

Error RunCommand(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
                 const std::string& command, const std::vector<std::string>& args,
                 const ActionEnv& env) {
  auto b = MakeBootstrap(c, cfg, std::move(states), {cluster::WithHTTPSProxy()}, env);
  if (!b.ok()) return b.error();
  cluster::Bootstrap& boot = **b;
  // Every way out runs the exit functions; a failure recorded here wins over the object's.
  auto finish = [&boot](Error failure) {
    Error accumulated = boot.Error(true);
    return failure ? failure : accumulated;
  };
  if (Error panicked = Call(plugin::GetBootstrapPlugin().ShellExec, c, boot)) {
    return finish(Error::New(panicked.message()));
  }
  // A failure the bootstrap object recorded during the bootstrap plugin's callback stops the
  // action before any provisioner runs; finish then returns what Error(true) reports.
  if (boot.Error(false)) return finish(Error());
  std::vector<plugin::ProvisionerPlugin> provisioners = plugin::GetProvisionerPlugins();
  for (const plugin::ProvisionerPlugin& p : provisioners) {
    if (!p.ShellExec) continue;
    Result<std::string> id = IdOf(p);
    if (!id.ok()) return finish(id.error());
    Result<container::RestoreFunc> restore = container::SetPluginEnv(*id);
    if (!restore.ok()) return finish(restore.error());
    if (Error panicked = Call(p.ShellExec, c, boot)) return finish(Error::New(panicked.message()));
    if (Error err = (*restore)()) return finish(err);
  }
  if (boot.Error(false)) return finish(Error());
  // IDs of all provisioners are collected, including ones without ShellExec, because the command
  // runs with every image environment applied together.
  Result<std::vector<std::string>> ids = ProvisionerIds(provisioners);
  if (!ids.ok()) return finish(ids.error());
  if (Error err = container::SetAllPluginEnv(*ids)) return finish(err);
  // Images built without the exec hook would make the dynamic loader complain on every program.
  if (::access(kExecPreload, R_OK) == 0) ::setenv("LD_PRELOAD", kExecPreload, 1);
  // The command's own failure, e.g. "exit status 3" from bash, takes precedence over one from the
  // exit functions.
  return finish(boot.RunAttached(command, args));
}

Error Exec(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
           const std::vector<std::string>& args, const ActionEnv& env) {
  std::string joined;
  // Arguments are joined by single blanks and bash parses them again, so {"echo", "$X", ">", "f"}
  // becomes "echo $X > f", which expands the variable and redirects the output.
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ' ';
    joined += args[i];
  }
  return RunCommand(c, cfg, std::move(states), "/bin/bash", {"-c", joined}, env);
}

Error Shell(const cli::Context& c, const config::DrovoConfig& cfg, cluster::PluginState states,
            const ActionEnv& env) {
  // With no arguments, bash reads commands from the attached standard input.
  return RunCommand(c, cfg, std::move(states), "/bin/bash", {}, env);
}

}  // namespace drovo::deploy
