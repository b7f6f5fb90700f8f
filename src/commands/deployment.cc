// Deployment commands: shell, exec and the bootstrap and provision subcommands. On the host they
// hand over to the deployment container, which runs the same command line again; inside the
// container they do the work.
#include <cstdlib>

#include "actions.h"
#include "commands/commands.h"

namespace drovo::commands {
namespace {

// The container hand-over and the deployment actions are not part of this build yet; both worlds
// answer with the not-available error until they arrive (together with the before-hook that loads
// the configuration and the plugins).
Error OnHost(cli::Context& c) { return NotAvailable(c); }
Error InContainer(cli::Context& c) { return NotAvailable(c); }

Error DeploymentAction(cli::Context& c) { return InsideContainer() ? InContainer(c) : OnHost(c); }

cli::Command Subcommand(std::string name, std::string usage, std::vector<cli::Flag> flags) {
  return cli::Command{.name = std::move(name),
                      .usage = std::move(usage),
                      .flags = std::move(flags),
                      .action = DeploymentAction};
}

}  // namespace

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
                   .action = DeploymentAction},
      cli::Command{.name = "exec",
                   .usage = "Execute a command for the current deployment environment",
                   .category = kDeployCategory,
                   .action = DeploymentAction},
      std::move(bootstrap_group),
      std::move(provision_group),
  };
}

}  // namespace drovo::commands
