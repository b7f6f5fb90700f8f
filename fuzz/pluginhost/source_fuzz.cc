// The go.mod reader and the plugin tree's path mapping on arbitrary input: never a crash, and a
// path the plugin's file system is asked for lies inside the plugin's directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package_tree.h"
#include "pluginhost/host.h"
#include "pluginhost/module_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace drovo::pluginhost;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string module = ModulePath(text);

  // The first line names the module when go.mod gives none; the rest is the requested path.
  size_t eol = std::min(text.find('\n'), text.size());
  if (module.empty()) module = std::string(text.substr(0, eol));
  std::string requested(text.substr(std::min(eol + 1, text.size())));
  if (!requested.starts_with('/')) requested.insert(0, kPackagePrefix);

  static const std::string kDir = "/drovo/plugin";
  PackageTree tree;
  auto plugin = std::make_shared<DirPackageFS>(kDir);
  tree.Add(module, plugin);
  PackageTree::Target t = tree.Resolve(requested);
  if (t.fs == plugin.get() && t.path != kDir && !t.path.starts_with(kDir + "/")) std::abort();
  return 0;
}
