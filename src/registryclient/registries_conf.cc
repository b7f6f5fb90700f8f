// The containers registries configuration (version 2 TOML).
#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "registryclient/reference.h"

namespace drovo::registryclient {

namespace {

// Folds one TOML file into config, so later files override earlier ones. A missing file adds
// nothing, a search list that is present replaces the whole earlier list, and each registry entry
// either replaces an earlier entry with the same prefix or is appended.
Error MergeFile(const std::string& file, RegistriesConfig& config) {
  auto text = fs::ReadFile(file);
  if (!text.ok()) {
    // A file that does not exist is not an error; config keeps what it already had.
    if (text.error().errnum() == ENOENT) return {};
    return text.error();
  }
  // This build of toml++ reports parse errors by exception; none leaves this function.
  toml::table table;
  try {
    table = toml::parse(*text, file);
  } catch (const toml::parse_error& err) {
    // The message names the file and the line where parsing failed.
    return Errorf("loading registries configuration %q: line %d: %s", file,
                  static_cast<int>(err.source().begin.line), std::string(err.description()));
  }
  if (const auto* search = table["unqualified-search-registries"].as_array()) {
    config.unqualified_search_registries.clear();
    for (const auto& item : *search) {
      // Items that are not strings are dropped without an error.
      if (auto s = item.value<std::string>()) config.unqualified_search_registries.push_back(*s);
    }
  }
  if (const auto* entries = table["registry"].as_array()) {
    for (const auto& node : *entries) {
      const auto* t = node.as_table();
      if (t == nullptr) continue;
      RegistryEntry entry;
      entry.prefix = (*t)["prefix"].value_or(std::string());
      entry.location = (*t)["location"].value_or(std::string());
      entry.insecure = (*t)["insecure"].value_or(false);
      // An entry without a prefix is keyed by its location.
      if (entry.prefix.empty()) entry.prefix = entry.location;
      if (entry.prefix.empty()) {
        return Errorf(
            "loading registries configuration %q: a registry entry needs a prefix or a location",
            file);
      }
      // Matching is on exact prefix text, so "a.example.com" and "a.example.com/x" stay separate
      // entries.
      auto same = std::find_if(config.registries.begin(), config.registries.end(),
                               [&](const RegistryEntry& e) { return e.prefix == entry.prefix; });
      if (same != config.registries.end()) {
        *same = std::move(entry);
      } else {
        config.registries.push_back(std::move(entry));
      }
    }
  }
  return {};
}

}  // namespace

// The main file is merged first, then each .conf file of dropin_dir in the order ReadDirNames
// returns them; the first read or parse error stops loading and is returned.
Result<RegistriesConfig> LoadRegistriesConfigFrom(const std::string& file,
                                                  const std::string& dropin_dir) {
  RegistriesConfig config;
  if (Error err = MergeFile(file, config)) return err;
  auto names = fs::ReadDirNames(dropin_dir);
  if (!names.ok()) {
    // A missing drop-in directory leaves just the main file's settings.
    if (names.error().errnum() == ENOENT) return config;
    return names.error();
  }
  for (const auto& name : *names) {
    // Only names ending in .conf count; names shorter than five characters cannot, and are skipped
    // before substr runs.
    if (name.size() < 5 || name.substr(name.size() - 5) != ".conf") continue;
    if (Error err = MergeFile(path::Join(dropin_dir, name), config)) return err;
  }
  return config;
}

Result<RegistriesConfig> LoadRegistriesConfig() {
  const char* home = std::getenv("HOME");
  // A user file under HOME replaces the system file entirely when it is a regular file, and the
  // two are never merged; an unset or empty HOME goes straight to the system paths.
  if (home != nullptr && *home != '\0') {
    std::string user_file = path::Join(home, ".config/containers/registries.conf");
    if (fs::IsRegular(user_file)) {
      return LoadRegistriesConfigFrom(user_file, user_file + ".d");
    }
  }
  return LoadRegistriesConfigFrom("/etc/containers/registries.conf",
                                  "/etc/containers/registries.conf.d");
}

}  // namespace drovo::registryclient
