/*
 * Stores each provisioner plugin's image configuration as a JSON file and applies that
 * configuration's Env entries to the process environment. The DescribeRt registrations give
 * json::Marshal and json::Unmarshal the field names and omitempty tags, and the write and read
 * functions use one file per plugin ID in the plugin image config directory. SetPluginEnv applies
 * one plugin's Env entries and returns a closure holding the values it replaced, while
 * SetAllPluginEnv folds many plugins into one PATH and restores nothing. Both read through
 * ReadForPlugin and handle PATH with SplitList and JoinList.
 */
#include "container/plugin_env.h"

#include <cstdlib>
#include <set>

#include "base/gofmt.h"
#include "base/path.h"
#include "drovofs/layout.h"
#include "json/json.h"

// Declared for the restore closure, which walks the live environment block.
extern char** environ;

namespace drovo::container {

// EmptyObject has no fields, so it encodes as {}.
void DescribeRt(rt::RecordDescriber<EmptyObject>& d) { d.Named(kPackagePath, "EmptyObject"); }

// This field order is the key order of the stored JSON; omitempty drops empty strings, lists and
// maps.
void DescribeRt(rt::RecordDescriber<ImageConfig>& d) {
  d.Named(kPackagePath, "ImageConfig");
  d.Field("User", &ImageConfig::User, R"t(json:"User,omitempty")t");
  d.Field("ExposedPorts", &ImageConfig::ExposedPorts, R"t(json:"ExposedPorts,omitempty")t");
  d.Field("Env", &ImageConfig::Env, R"t(json:"Env,omitempty")t");
  d.Field("Entrypoint", &ImageConfig::Entrypoint, R"t(json:"Entrypoint,omitempty")t");
  d.Field("Cmd", &ImageConfig::Cmd, R"t(json:"Cmd,omitempty")t");
  d.Field("Volumes", &ImageConfig::Volumes, R"t(json:"Volumes,omitempty")t");
  d.Field("WorkingDir", &ImageConfig::WorkingDir, R"t(json:"WorkingDir,omitempty")t");
  d.Field("Labels", &ImageConfig::Labels, R"t(json:"Labels,omitempty")t");
  d.Field("StopSignal", &ImageConfig::StopSignal, R"t(json:"StopSignal,omitempty")t");
}

namespace {

// The plugin ID is used as the file name unchanged, with ".json" appended.
drovofs::File ConfigFile(const std::string& plugin_id) {
  return drovofs::PluginImageConfigDir().File(plugin_id + ".json");
}

// Go's strings.Split for a list variable, except that an empty value is an empty list.
std::vector<std::string> SplitList(const std::string& value) {
  // Empty parts are kept: "a::b" gives {"a", "", "b"} and "a:" gives {"a", ""}. For the last part,
  // colon is npos, so substr takes the rest of the string.
  std::vector<std::string> out;
  if (value.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t colon = value.find(':', start);
    out.push_back(value.substr(start, colon - start));
    if (colon == std::string::npos) return out;
    start = colon + 1;
  }
}

// The inverse of SplitList: {"a", "b"} gives "a:b", and {} gives "".
std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ':';
    out += items[i];
  }
  return out;
}

// Unset and empty both come back as "", which is why SetPluginEnv treats an empty variable as
// absent.
std::string Getenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

// Adds the plugin ID to the path-based error from ReadPluginImageConfig, which gives the doubled
// "while reading" message.
Result<ImageConfig> ReadForPlugin(const std::string& plugin_id) {
  Result<ImageConfig> config = ReadPluginImageConfig(plugin_id);
  if (!config.ok()) {
    return Errorf("while reading %s plugin image config: %w", plugin_id, config.error());
  }
  return config;
}

}  // namespace

std::string PluginMountPrefix(const std::string& plugin_id) {
  return path::Join(drovofs::ProvisionersBaseDir, plugin_id);
}

Error WritePluginImageConfig(const std::string& plugin_id, const ImageConfig& config) {
  drovofs::File file = ConfigFile(plugin_id);
  Result<std::string> text = json::Marshal(config);
  if (!text.ok()) {
    return Errorf("while encoding %s plugin image config: %w", file.Path(), text.error());
  }
  // Create replaces the file whole; the newline makes the file one complete line.
  return file.Create(*text + "\n");
}

Result<ImageConfig> ReadPluginImageConfig(const std::string& plugin_id) {
  drovofs::File file = ConfigFile(plugin_id);
  Result<std::string> text = file.ReadAll();
  if (!text.ok()) {
    return Errorf("while reading %s plugin image config: %w", file.Path(), text.error());
  }
  ImageConfig config;
  if (Error err = json::Unmarshal(*text, config)) {
    return Errorf("while reading %s plugin image config: %w", file.Path(), err);
  }
  return config;
}

// Restore state is split in two: `restore` maps names to prior non-empty values (always including
// PATH), and `remove` holds names that were unset or empty and must be unset again.
Result<RestoreFunc> SetPluginEnv(const std::string& plugin_id) {
  Result<ImageConfig> config = ReadForPlugin(plugin_id);
  if (!config.ok()) return config.error();
  const std::string prefix = PluginMountPrefix(plugin_id);
  std::map<std::string, std::string> restore;
  std::set<std::string> remove;
  for (const std::string& entry : config->Env) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) return Errorf("bad environment variable %s", entry);
    std::string name = entry.substr(0, eq);
    std::string value = entry.substr(eq + 1);
    std::string current = Getenv(name);
    if (name == "PATH") {
      // PATH is always recorded, so a PATH that was unset is restored as an empty PATH.
      restore[name] = current;
      std::vector<std::string> list = SplitList(value);
      for (std::string& dir : list) {
        // Example with prefix /drovo/provisioners/p: "bin" becomes /drovo/provisioners/p/bin,
        // "/usr/bin" becomes /drovo/provisioners/p/usr/bin, and "/drovo/provisioners/p/sbin" is
        // kept.
        if (!dir.starts_with(prefix)) dir = path::Join(prefix, dir);
      }
      // The old PATH goes after the plugin's directories, so the plugin's programs are found
      // first.
      for (const std::string& dir : SplitList(current)) list.push_back(dir);
      value = JoinList(list);
    } else if (!current.empty()) {
      restore[name] = current;
    } else {
      remove.insert(name);
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  return RestoreFunc([restore = std::move(restore), remove = std::move(remove)]() -> Error {
    // Collected first: changing the environment while walking it would skip entries.
    std::vector<std::string> names;
    // Only names present in the environment at restore time are touched, so a variable unset in
    // the meantime is not put back.
    for (char** env = environ; env && *env; ++env) {
      std::string entry = *env;
      size_t eq = entry.find('=');
      if (eq == std::string::npos) return Errorf("bad environment variable %s", entry);
      names.push_back(entry.substr(0, eq));
    }
    for (const std::string& name : names) {
      if (auto it = restore.find(name); it != restore.end()) {
        ::setenv(name.c_str(), it->second.c_str(), 1);
      } else if (remove.contains(name)) {
        ::unsetenv(name.c_str());
      }
    }
    return Error();
  });
}

// path_list starts as the present PATH and grows plugin by plugin; PATH is written only at the
// end, so an error leaves PATH as it was, while other variables are set as each plugin is read.
Error SetAllPluginEnv(const std::vector<std::string>& plugin_ids) {
  std::vector<std::string> path_list = SplitList(Getenv("PATH"));
  for (const std::string& plugin_id : plugin_ids) {
    Result<ImageConfig> config = ReadForPlugin(plugin_id);
    if (!config.ok()) return config.error();
    const std::string prefix = PluginMountPrefix(plugin_id);
    for (const std::string& entry : config->Env) {
      size_t eq = entry.find('=');
      if (eq == std::string::npos) return Errorf("bad environment variable %s", entry);
      std::string name = entry.substr(0, eq);
      std::string value = entry.substr(eq + 1);
      if (name == "PATH") {
        // Unlike SetPluginEnv, every directory is joined below the prefix, with no check for one
        // already there.
        for (const std::string& dir : SplitList(value))
          path_list.push_back(path::Join(prefix, dir));
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }
  ::setenv("PATH", JoinList(path_list).c_str(), 1);
  return Error();
}

}  // namespace drovo::container
