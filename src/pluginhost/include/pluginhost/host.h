// The interpreter host: loads a plugin package (Go source in a SIF image's SquashFS partition or
// in a directory tree) into an interpreter instance of its own and evaluates it, which makes the
// plugin register itself; then stores the plugin image's OCI configuration for the container.
//
// One host is used by one command at a time; it holds no lock.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "interp/host.h"

namespace drovo::pluginhost {

// The interpreter's GOPATH and the directory where it looks for the packages of its main
// program; the plugin module appears at <kPackagePrefix>/<module path>.
inline constexpr std::string_view kGopath = "/fakedir";
inline constexpr std::string_view kPackagePrefix = "/fakedir/src/main/vendor";
// The build tag plugin files see inside the container.
inline constexpr std::string_view kPluginBuildTag = "drovo_plugin";
// The SIF data objects holding a plugin image's OCI configuration.
inline constexpr std::string_view kImageConfigSection = "oci-config.json";
// The label of that configuration naming the plugin.
inline constexpr std::string_view kPluginIdLabel = "plugin_id";

class Go {
 public:
  // Evaluations run under `ctx`: cancelling it stops one and makes it return ctx's error.
  // Inside the container plugin files see the build tag drovo_plugin, on the host none.
  static Go New(Context ctx, bool inside_container);

  Go(Go&&) = default;
  Go& operator=(Go&&) = default;
  Go(const Go&) = delete;
  Go& operator=(const Go&) = delete;

  // Loads the package in directory `source_dir` of the image at `path` (a SIF file or a
  // directory; for a SIF file the data partition when `provisioner`, else the root filesystem)
  // into a new interpreter instance and evaluates it by its module path. A SIF image's
  // "oci-config.json" objects are then stored under their "plugin_id" labels, in file order.
  // The image file is closed when this returns.
  Error AddPackage(const std::string& path, const std::string& source_dir, bool provisioner);

  const std::set<std::string>& build_tags() const { return build_tags_; }

  // The instances of the packages added so far, oldest first. The host keeps them alive: the
  // callbacks a plugin registered run on its instance for the rest of the process.
  const std::vector<std::shared_ptr<interp::Instance>>& instances() const { return instances_; }

 private:
  Go(Context ctx, std::set<std::string> tags)
      : ctx_(std::move(ctx)), build_tags_(std::move(tags)) {}

  Context ctx_;
  std::set<std::string> build_tags_;
  std::vector<std::shared_ptr<interp::Instance>> instances_;
};

}  // namespace drovo::pluginhost
