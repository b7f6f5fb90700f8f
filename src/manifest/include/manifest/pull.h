// Filling a registry directory from manifests, and copying one image between registries.
//
// The commands serve the registry directory without TLS on a loopback port for their duration,
// handle the items one after the other, print a line to standard output when each item starts
// and ends, and write the manifest back (four-space YAML, authentication removed) only when
// every item succeeded. Cancelling `ctx` aborts the transfer under way.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace drovo::manifest {

// The registry that references without a registry host name, and that every image manifest's
// registries list starts with.
inline constexpr std::string_view kDockerHubRegistry = "index.docker.io";

// Copies every image of the image manifest at `manifest_path` into `registry_dir` (created with
// mode 0755 when missing) under its destination and tag, then rewrites the manifest with the
// expanded sources and tags, the destinations used and the registries the images came from.
Error PullImages(const Context& ctx, const std::string& manifest_path,
                 const std::string& registry_dir);

// Copies `source` to `destination`; the insecure flags allow plain HTTP (and unverified TLS)
// for the respective side.
Error CopyImage(const Context& ctx, const std::string& source, const std::string& destination,
                bool source_insecure, bool destination_insecure);

}  // namespace drovo::manifest
