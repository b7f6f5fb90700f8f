// Internals of the command tree: the command groups and the helpers their actions share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"

namespace drovo::commands {

// The error of a command whose work is not part of this build yet:
// "command \"bootstrap up\" is not available yet".
Error NotAvailable(const cli::Context& c);

// The command line the process was started with (program name first), for re-running it in the
// deployment container. Set once by Main before the command line runs.
void SetProcessArgs(std::vector<std::string> args);
const std::vector<std::string>& ProcessArgs();

// new, sync, import, export.
std::vector<cli::Command> EnvironmentCommands();
// shell, exec, bootstrap, provision.
std::vector<cli::Command> DeploymentCommands();
cli::Command BuildCommand();
cli::Command ToolCommand();

// The one --name, -n flag record shared by the provision subcommands.
const cli::StringFlag& ProvisionNameFlag();

// What `build images` hands to the build: read from its flags and arguments.
struct BuildImagesRequest {
  std::string manifest;
  std::string build_dir;
  std::string source_dir;
  std::vector<std::string> target_images;
  int64_t max_workers = 0;
  std::vector<std::string> build_args;
};
// Fails with "a build manifest must be provided" when there is no first argument.
Result<BuildImagesRequest> BuildImagesRequestFrom(const cli::Context& c);
// "a,,b" gives a, (empty), b; an empty text gives no item. Items are not trimmed.
std::vector<std::string> SplitTargetImages(std::string_view text);

}  // namespace drovo::commands
