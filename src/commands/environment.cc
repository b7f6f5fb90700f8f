// Commands that create, refresh, import and export a deployment environment.
#include "actions.h"
#include "commands/commands.h"

namespace drovo::commands {
namespace {

// Environment initialisation (new, and sync with update on) is not part of this build yet; its
// before-hook, which attaches the plugin loader, arrives with it.
Error NewAction(cli::Context& c) { return NotAvailable(c); }
Error SyncAction(cli::Context& c) { return NotAvailable(c); }

Error NotSupported(cli::Context&) { return Error::New("not supported yet"); }

}  // namespace

std::vector<cli::Command> EnvironmentCommands() {
  return {
      cli::Command{
          .name = "new",
          .usage = "Create and initialize a deployment environment",
          .category = kDeployCategory,
          .flags = {cli::BoolFlag{.name = "force",
                                  .aliases = {"f"},
                                  .usage = "Force the deletion of the current deployment"}},
          .action = NewAction},
      cli::Command{
          .name = "sync",
          .usage = "Synchronize the deployment environment configuration",
          .category = kDeployCategory,
          .flags = {cli::StringFlag{.name = "bootstrap-image",
                                    .aliases = {"b"},
                                    .usage = "Specify a bootstrap image for updating the current"}},
          .action = SyncAction},
      cli::Command{.name = "import",
                   .usage = "Import a deployment environment from a file",
                   .category = kDeployCategory,
                   .action = NotSupported},
      cli::Command{.name = "export",
                   .usage = "Export current deployment environment into a archive",
                   .category = kDeployCategory,
                   .action = NotSupported},
  };
}

}  // namespace drovo::commands
