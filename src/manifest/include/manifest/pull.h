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

// Fetches every chart of the chart manifest at `manifest_path` (from a chart repository, an OCI
// registry, a local directory or a gzip tar archive), applies its sed patches, packages it with
// helm and pushes it into `registry_dir` under helm-charts/<app>, then rewrites the manifest so
// that each chart is named by the local registry's host name. The charts are fetched in a
// temporary directory named in CHARTS_TMPDIR, which becomes the working directory; archive
// members that would land outside it, or links that point out of it, are refused. `repository`
// is accepted for the command line's sake and not used.
Error PullCharts(const Context& ctx, const std::string& manifest_path,
                 const std::string& registry_dir, const std::string& repository);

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
