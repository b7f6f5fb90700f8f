// Commands that create, refresh, import and export a deployment environment.
#include "actions.h"
#include "commands/commands.h"
#include "environment/init.h"
#include "plugin_context.h"

namespace drovo::commands {
namespace {

// Creates an environment from the first argument, with the force flag and update off; the loader
// is read from the plugin context, and the command's before-hook, SetPluginLoader, runs ahead of
// this action.
Error NewAction(cli::Context& c) {
  return environment::Init(c.context(), GetPluginContext(c)->loader, c.Arg(0), c.Bool("force"),
                           /*update=*/false);
}

// Runs the same Init with update on and force off, taking the image from --bootstrap-image instead
// of an argument; an unset flag passes an empty image.
Error SyncAction(cli::Context& c) {
  return environment::Init(c.context(), GetPluginContext(c)->loader, c.String("bootstrap-image"),
                           /*force=*/false, /*update=*/true);
}

// Shared by import and export; both fail with this message whatever their arguments.
Error NotSupported(cli::Context&) { return Error::New("not supported yet"); }

}  // namespace

// Only new and sync carry the before-hook, because only their actions read the plugin loader;
// import and export just return the not-supported error.
std::vector<cli::Command> EnvironmentCommands() {
  return {
      cli::Command{
          .name = "new",
          .usage = "Create and initialize a deployment environment",
          .category = kDeployCategory,
          .flags = {cli::BoolFlag{.name = "force",
                                  .aliases = {"f"},
                                  .usage = "Force the deletion of the current deployment"}},
          .before = SetPluginLoader,
          .action = NewAction},
      cli::Command{
          .name = "sync",
          .usage = "Synchronize the deployment environment configuration",
          .category = kDeployCategory,
          .flags = {cli::StringFlag{.name = "bootstrap-image",
                                    .aliases = {"b"},
                                    .usage = "Specify a bootstrap image for updating the current"}},
          .before = SetPluginLoader,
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
