// Decoding a configuration document, with the plugins loaded on the way.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "codecs.h"
#include "config/config.h"
#include "yaml/yaml.h"

namespace drovo::config {

namespace {

// Go's strconv.ParseBool.
Result<bool> ParseBool(const std::string& text) {
  // Exact, case-sensitive comparison with six spellings each way; nothing is trimmed, so " true",
  // "yes" and "" all fail.
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return false;
  }
  // The text is quoted in the message, e.g. parsing "yes" gives: strconv.ParseBool: parsing "yes":
  // invalid syntax.
  return Errorf("strconv.ParseBool: parsing %s: invalid syntax", Quote(text));
}

// Go's strings.Split(s, ","): every comma separates, an empty text gives one empty element.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // A length of npos takes the rest of the text. For "a,,b" the pieces are "a", "" and "b"; for
    // "" the loop pushes one empty piece and returns.
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

Result<std::string> ReadAll(const drovofs::Reader& reader) {
  std::string text;
  // The input is read in 32 KiB chunks until a read returns 0. A read error is returned unchanged,
  // and the text read so far is dropped.
  std::array<char, 32 * 1024> buffer;
  for (;;) {
    Result<size_t> n = reader(std::span<char>(buffer));
    if (!n.ok()) return n.error();
    if (*n == 0) return text;
    text.append(buffer.data(), *n);
  }
}

}  // namespace

Error DrovoConfig::Unmarshal(std::string_view text, bool strict, const PluginLoaderFn& loader) {
  // The YAML codecs for the described records must be registered before the decoder below runs.
  detail::RegisterCodecs();
  Provisioners& provisioners = Cluster.Provisioners;
  // A stored loader shows that plugins were already loaded into this value, so a second Unmarshal
  // does not call the loader for the bootstrap plugin again.
  if (loader && !provisioners.loader_) {
    Result<std::vector<PluginConfig>> loaded = loader(BootstrapPlugin, {});
    if (!loaded.ok()) return loaded.error();
    // Only the first returned configuration is used; any extra entries are not read.
    if (loaded->empty()) return Error::New("the plugin loader returned no bootstrap configuration");
    provisioners.loader_ = loader;
    const PluginConfig& bootstrap = loaded->front();
    // The holder gets the plugin's own Config value, so decoding `cluster.bootstrap` writes into
    // the object the plugin owns.
    Cluster.Bootstrap = YAMLConfig{bootstrap.Config};
    const auto& annotations = bootstrap.Annotations;
    if (auto it = annotations.find(EnableSSHAnnotation); it != annotations.end()) {
      Result<bool> enabled = ParseBool(it->second);
      if (!enabled.ok()) {
        return Errorf("while parsing annotation %s: %s", EnableSSHAnnotation, enabled.error());
      }
      ssh_enabled_ = *enabled;
    }
    if (auto it = annotations.find(NodeRolesAnnotation); it != annotations.end()) {
      node_roles_ = SplitCommas(it->second);
    }
    if (auto it = annotations.find(RootLocalStorageAnnotation); it != annotations.end()) {
      root_local_storage_ = it->second;
    }
    // The list now starts with the bootstrap entry; provisioner configurations are appended after
    // decoding.
    plugin_configs_ = std::move(*loaded);
  }

  // Snapshot taken before decoding, so the check after decoding can tell whether this call loaded
  // the provisioner plugins.
  bool provisioners_loaded = provisioners.loaded_;
  // known_fields makes the decoder reject unknown keys; the plugin sections are still decoded
  // leniently.
  yaml::Decoder decoder{std::string(text), yaml::DecodeOptions{.known_fields = strict}};
  if (Error err = decoder.Decode(rt::ValueOf(*this))) {
    // A file without a document (empty, or only comments) would otherwise read just "EOF".
    if (err.Is(yaml::Decoder::kEOF)) {
      return Error::Wrap("the deployment configuration is empty: it holds no YAML document", err);
    }
    return err;
  }

  // Only the plugins loaded by this decoding join the list (a value decoded twice keeps one copy).
  if (!provisioners_loaded && provisioners.loaded_) {
    const std::vector<PluginConfig>& configs = provisioners.configs_;
    // The appended entries follow the order of the file's provisioner entries.
    plugin_configs_.insert(plugin_configs_.end(), configs.begin(), configs.end());
  }
  return Error();
}

Error DrovoConfig::Unmarshal(const drovofs::Reader& reader, bool strict,
                             const PluginLoaderFn& loader) {
  Result<std::string> text = ReadAll(reader);
  // A failing reader's error is returned as it came.
  if (!text.ok()) return text.error();
  return Unmarshal(*text, strict, loader);
}

Result<DrovoConfig> Parse(std::string_view text, bool strict, const PluginLoaderFn& loader) {
  // A fresh value has no stored loader, so a given loader always loads the bootstrap plugin here.
  DrovoConfig config;
  if (Error err = config.Unmarshal(text, strict, loader)) return err;
  return config;
}

Result<DrovoConfig> Parse(const drovofs::Reader& reader, bool strict,
                          const PluginLoaderFn& loader) {
  DrovoConfig config;
  if (Error err = config.Unmarshal(reader, strict, loader)) return err;
  return config;
}

}  // namespace drovo::config
