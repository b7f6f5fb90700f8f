// Validation of a configuration with the assertion engine.
#include "config/config.h"
#include "tagverify/tagverify.h"

namespace drovo::config {

Error DrovoConfig::Validate() const {
  // The engine and the plugins' hooks work on a copy; it shares the plugin objects.
  DrovoConfig copy = *this;
  std::vector<tagverify::Option> options;
  for (const PluginConfig& plugin : plugin_configs_) {
    if (!plugin.BeforeValidation) continue;
    std::vector<tagverify::Option> more = plugin.BeforeValidation(copy);
    options.insert(options.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  }
  // Registered last, so they replace plugin variables of the same names.
  options.push_back(tagverify::WithFuncOrVar("nodeRoles", rt::MakeAny(node_roles_)));
  options.push_back(tagverify::WithFuncOrVar("sshEnabled", rt::MakeAny(ssh_enabled_)));

  auto engine = tagverify::New(rt::ValueOf(copy), std::move(options));
  if (!engine.ok()) return engine.error();
  return (*engine)->Assert();
}

}  // namespace drovo::config
