// Plugins are evaluated by the interpreter host, with the tool's packages registered first.
#include <map>
#include <mutex>

#include "plugin_context.h"
#include "pluginapi/pluginapi.h"
#include "pluginhost/host.h"

namespace drovo::commands {

// The directory of an image that holds its plugin's source.
constexpr const char* kPluginSourceDir = "/drovo/plugin";

void UsePluginHost(const drovo::Context& ctx) {
  pluginapi::RegisterPackages();
  struct Hosts {
    std::mutex mu;
    std::map<bool, pluginhost::Go> by_inside;  // one host per build-tag set
  };
  auto hosts = std::make_shared<Hosts>();
  SetPackageLoader([ctx, hosts](const std::string& image, bool provisioner, bool inside) {
    std::lock_guard lock(hosts->mu);
    auto it = hosts->by_inside.find(inside);
    if (it == hosts->by_inside.end()) {
      it = hosts->by_inside.emplace(inside, pluginhost::Go::New(ctx, inside)).first;
    }
    return it->second.AddPackage(image, kPluginSourceDir, provisioner);
  });
}

}  // namespace drovo::commands
