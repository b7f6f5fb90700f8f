// The tool's command tree and its process entry.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/cli.h"
#include "container/container.h"

namespace drovo::commands {

// Headings of the help listing.
inline constexpr const char* kDeployCategory = "Deployment";
inline constexpr const char* kBuildCategory = "Tools/Build";

// The ten top-level commands in registration order, built afresh on each call.
std::vector<cli::Command> AllCommands();
// The version baked in at build time, or "dev" when the build set none.
std::string GetVersion();
// The application: name, usage, version, the command tree, no help command, shell completion.
cli::App NewApp();

// The process entry, after the layout has been fixed (see main): installs the interruption
// handling, applies DROVODIR, runs the command line and turns an error into the fatal line on
// standard error. Returns the exit status.
int Main(int argc, char** argv);

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread started after it) and
// starts one thread that cancels the returned context on the first of them and swallows the later
// ones. Call once, before any other thread is started.
drovo::Context SignalContext();

// When DROVODIR is set and not empty: changes into it (error: "chdir <dir>: <system error>") and
// removes it from the environment. Otherwise does nothing.
Error ApplyDrovoDir();

// "YYYY/MM/DD HH:MM:SS <message>" in local time, ending with one newline (none added when the
// message already ends with one).
std::string FatalLine(const Error& err, std::time_t now);

// True when DROVO_CONTAINER is set and not empty: the process runs inside the deployment container.
using container::InsideContainer;

}  // namespace drovo::commands
