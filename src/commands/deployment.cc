// Deployment commands: shell, exec and the bootstrap and provision subcommands. On the host they
// hand over to the deployment container, which runs the same command line again; inside the
// container they do the work.
#include <cstdlib>

#include "actions.h"
#include "commands/commands.h"
#include "deploy/actions.h"
#include "plugin_context.h"

namespace drovo::commands {
namespace {

std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}

// On the host: the same command line again, in the deployment container.
Error OnHost(cli::Context& c) {
  const PluginContext* pc = GetPluginContext(c);
  if (pc == nullptr) return NotAvailable(c);
  const std::vector<std::string>& all = ProcessArgs();
  std::vector<std::string> args(all.empty() ? all.begin() : all.begin() + 1, all.end());
  return container::Containerize(args, pc->mounts, pc->images);
}

// Inside the container: the action of the command.
Error InContainer(cli::Context& c) {
  const PluginContext* pc = GetPluginContext(c);
  if (pc == nullptr || !pc->config) return NotAvailable(c);
  const std::string& group = c.parent() ? c.parent()->name() : std::string();
  if (c.name() == "shell") return deploy::Shell(c, *pc->config, pc->states);
  if (c.name() == "exec") return deploy::Exec(c, *pc->config, pc->states, c.Args());
  if (group == "bootstrap") return deploy::Bootstrap(c, *pc->config, pc->states);
  if (group == "provision") {
    return deploy::Provision(c, *pc->config, pc->states, c.String("name"));
  }
  return NotAvailable(c);
}

Error DeploymentAction(cli::Context& c) { return InsideContainer() ? InContainer(c) : OnHost(c); }

cli::Command Subcommand(std::string name, std::string usage, std::vector<cli::Flag> flags) {
  return cli::Command{.name = std::move(name),
                      .usage = std::move(usage),
                      .flags = std::move(flags),
                      .before = LoadPlugin,
                      .action = DeploymentAction};
}

}  // namespace

void SetProcessArgs(std::vector<std::string> args) { Args() = std::move(args); }
const std::vector<std::string>& ProcessArgs() { return Args(); }

const cli::StringFlag& ProvisionNameFlag() {
  static const cli::StringFlag flag{
      .name = "name", .aliases = {"n"}, .usage = "Select a specific provisioner"};
  return flag;
}

std::vector<cli::Command> DeploymentCommands() {
  const std::pair<const char*, const char*> bootstrap[] = {
      {"up", "Create or update the bootstrap resources"},
      {"destroy", "Destroy the existing bootstrap resources"},
      {"refresh", "Refresh the bootstrap resources"},
      {"preview", "Preview of resources updates"},
      {"info", "Show bootstrap information"},
  };
  const std::pair<const char*, const char*> provision[] = {
      {"up", "Create or update the provisioner resources"},
      {"destroy", "Destroy the existing provisioner resources"},
      {"refresh", "Refresh the provisioner resources"},
      {"preview", "Preview of resources updates"},
      {"info", "Show provisioner information"},
  };
  cli::Command bootstrap_group{
      .name = "bootstrap", .usage = "Bootstrap deployment commands", .category = kDeployCategory};
  for (const auto& [name, usage] : bootstrap) {
    bootstrap_group.subcommands.push_back(Subcommand(name, usage, {}));
  }
  cli::Command provision_group{
      .name = "provision", .usage = "Provisioner deployment commands", .category = kDeployCategory};
  for (const auto& [name, usage] : provision) {
    provision_group.subcommands.push_back(Subcommand(name, usage, {ProvisionNameFlag()}));
  }
  return {
      cli::Command{.name = "shell",
                   .usage = "Execute a shell for the current deployment environment",
                   .category = kDeployCategory,
                   .before = LoadPlugin,
                   .action = DeploymentAction},
      cli::Command{.name = "exec",
                   .usage = "Execute a command for the current deployment environment",
                   .category = kDeployCategory,
                   .before = LoadPlugin,
                   .action = DeploymentAction},
      std::move(bootstrap_group),
      std::move(provision_group),
  };
}

}  // namespace drovo::commands
