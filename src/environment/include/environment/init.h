// Turning a directory with an operator's drovo.yaml into a deployment environment (`new`), and
// refreshing one (`sync`).
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"

namespace drovo::environment {

// Loads the plugins while validating drovo.yaml, copies the SSH keys it names into the
// environment and points them, and the provisioner images, where the container sees them,
// installs the bootstrap image (a copy of a SIF file, a link to a directory), generates the
// environment's root CA and writes the normalised .drovo.yaml. The operator's drovo.yaml is never
// modified. Creation (`update` off) refuses an existing environment unless `force`, and removes
// the whole config directory when it fails after it started changing things; an update keeps
// what exists and never removes anything.
Error Init(const Context& ctx, const config::PluginLoaderFn& loader, const std::string& image_path,
           bool force, bool update);

}  // namespace drovo::environment
