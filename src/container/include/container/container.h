// Running the tool inside the deployment container.
//
// Deployment actions never run on the host: there the front end calls Containerize, which
// replaces the process by the container runtime (`singularity exec`) running the same command line
// inside the environment's bootstrap image, with the config directory as home directory, the
// provisioner images and the plugins' mounts bound in, an SSH agent at hand and DROVO_CONTAINER
// set so that the re-executed tool knows where it is.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace drovo::container {

// Set to "1" for the container; any non-empty value means inside.
inline constexpr const char* ContainerEnv = "DROVO_CONTAINER";
// The host path of the config directory, for the processes in the container.
inline constexpr const char* DrovoConfigDirEnv = "DROVO_CONFIG_DIR";
// The agent socket started in the container when the host has no agent answering.
inline constexpr const char* AgentSocket = "/tmp/agent.sock";
// The shell prompt handed to the container.
inline constexpr const char* Prompt = "PS1=\\u@drovo:\\w> ";

// An image file or directory mounted into the container; an empty ImageSrc means "/".
struct BindImage {
  std::string Source;
  std::string Destination;
  std::string ImageSrc;
};

// True when DROVO_CONTAINER is set and not empty.
bool InsideContainer();

// The full path of "singularity" on the search path; "singularity must be installed" when
// there is none.
Result<std::string> GetSingularityPath();

// The container's /etc/passwd: 27 fixed rows, root's home being the container home directory.
std::string PasswdText();

// What Containerize executes: the runtime's whole argument vector for re-running `args` (the
// tool's arguments after its program name) in the container. Also sets DROVO_CONTAINER,
// DROVO_CONFIG_DIR and, without a reachable agent, SSH_AUTH_SOCK in this process's environment,
// and writes the passwd file when running as root. Errors: "%s hasn't been initialized, run init
// first", "singularity must be installed", "while creating %s: %s", "while loading bind image
// %s: %s", "no mount source provided".
Result<std::vector<std::string>> ExecArguments(const std::vector<std::string>& args,
                                               const std::vector<config::ContainerMounts>& mounts,
                                               const std::vector<BindImage>& images);

// Re-executes the tool in the container: does nothing inside a container already; otherwise
// returns only on failure (the process is replaced).
Error Containerize(const std::vector<std::string>& args,
                   const std::vector<config::ContainerMounts>& mounts,
                   const std::vector<BindImage>& images);

}  // namespace drovo::container
