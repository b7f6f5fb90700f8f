/*
 * Assembles the application: NotAvailable builds the shared not-yet error, AllCommands joins the
 * command groups in registration order, and NewApp wraps that tree with name, version and
 * completion settings.
 */
#include "actions.h"
#include "base/gofmt.h"
#include "commands/commands.h"

namespace drovo::commands {

Error NotAvailable(const cli::Context& c) {
  std::string name = c.full_name();
  // Drops everything up to the first blank, so "drovo bootstrap up" gives "bootstrap up", while a
  // name with no blank stays whole.
  if (size_t blank = name.find(' '); blank != std::string::npos) name.erase(0, blank + 1);
  return Errorf("command %q is not available yet", name);
}

std::vector<cli::Command> AllCommands() {
  std::vector<cli::Command> all = EnvironmentCommands();
  for (auto& command : DeploymentCommands()) all.push_back(std::move(command));
  all.push_back(BuildCommand());
  all.push_back(ToolCommand());
  return all;
}

cli::App NewApp() {
  cli::App app;
  app.name = "drovo";
  app.usage = "Create and manage deployments";
  app.version = GetVersion();
  app.commands = AllCommands();
  app.hide_help_command = true;
  app.enable_bash_completion = true;
  return app;
}

}  // namespace drovo::commands
