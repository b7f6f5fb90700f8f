// Writing a configuration back as YAML.
#include "codecs.h"
#include "config/config.h"
#include "yaml/yaml.h"

namespace drovo::config {

// Only the first plugin entry's BeforeSave hook runs. It runs on a copy, so the receiver's fields
// stay as they were, and its error is returned before any YAML is produced.
Result<std::string> DrovoConfig::SaveToString() const {
  detail::RegisterCodecs();
  DrovoConfig copy = *this;
  if (!plugin_configs_.empty() && plugin_configs_.front().BeforeSave) {
    if (Error err = plugin_configs_.front().BeforeSave(copy)) return err;
  }
  return yaml::Marshal(rt::ValueOf(copy));
}

Error DrovoConfig::Save(const drovofs::Writer& writer) const {
  Result<std::string> text = SaveToString();
  // A failed marshal is returned without calling the writer.
  if (!text.ok()) return text.error();
  return writer(*text);
}

}  // namespace drovo::config
