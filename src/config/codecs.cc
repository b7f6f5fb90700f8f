// How the plugin sections reach the plugins' objects.
//
// The frame of the file is decoded by the caller's decoder (strict or not); the sections that
// belong to plugins are decoded here with nested, lenient decodings (yaml::Node::Decode), so that
// unknown keys inside them are never errors.
//
// `cluster.provisioners` is decoded twice. The first pass reads the entries (their images) with
// every `config` section skipped, since no plugin is loaded yet. The loader then turns the images
// into plugins, and the second pass decodes the same sequence again, item by item, into the entries
// of the first pass, whose holders now hold the plugins' objects: the section of entry i reaches
// the plugin of image i, and an entry without a section leaves its plugin's object untouched.
#include "codecs.h"

#include <mutex>
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "config/config.h"
#include "yaml/yaml.h"

namespace drovo::config {

namespace {

constexpr std::string_view kUnmarshalErrors = "yaml: unmarshal errors:\n  ";

// Appends the problem lines of a "yaml: unmarshal errors:" error to `lines`; returns any other
// error, which ends the decoding.
Error CollectProblems(const Error& err, std::vector<std::string>* lines) {
  if (!err) return Error();
  const std::string& text = err.message();
  if (text.compare(0, kUnmarshalErrors.size(), kUnmarshalErrors) != 0) return err;
  size_t start = kUnmarshalErrors.size();
  for (;;) {
    size_t end = text.find("\n  ", start);
    lines->push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 3;
  }
  return Error();
}

Error JoinProblems(const std::vector<std::string>& lines) {
  if (lines.empty()) return Error();
  std::string text(kUnmarshalErrors);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n  ";
    text += lines[i];
  }
  return Error::New(std::move(text));
}

const yaml::Node* Resolved(const yaml::Node* node) {
  return node->kind == yaml::Node::Kind::kAlias && node->alias ? node->alias : node;
}

// Decodes the items of `node` into the existing `entries`, one item per entry in order, keeping
// what the entries already hold (their plugin objects). Null items are skipped, as the first pass
// skipped them; items beyond the entries are dropped (the first pass saw the same sequence).
Error DecodeEntriesInPlace(const yaml::Node& node, std::vector<Provisioner>& entries) {
  const yaml::Node* seq = Resolved(&node);
  if (seq->kind != yaml::Node::Kind::kSequence) return node.Decode(rt::ValueOf(entries));
  std::vector<std::string> problems;
  size_t next = 0;
  for (const yaml::Node* item : seq->content) {
    if (next >= entries.size()) break;
    if (item->ShortTag() == "!!null") continue;
    if (Error fatal = CollectProblems(item->Decode(rt::ValueOf(entries[next])), &problems)) {
      return fatal;
    }
    ++next;
  }
  return JoinProblems(problems);
}

Error DecodeYAMLConfig(const yaml::Node& node, rt::Value target) {
  YAMLConfig& holder = *static_cast<YAMLConfig*>(target.ptr());
  // No plugin object for this section: it stays unread.
  if (holder.V.IsNil()) return Error();
  if (holder.V.type() == rt::TypeOf<std::vector<Provisioner>>()) {
    return DecodeEntriesInPlace(node,
                                *static_cast<std::vector<Provisioner>*>(holder.V.value().ptr()));
  }
  return node.Decode(holder.V.value());
}

Result<rt::Any> EncodeYAMLConfig(rt::Value value) {
  return static_cast<const YAMLConfig*>(value.ptr())->V;
}

Result<rt::Any> EncodeProvisioners(rt::Value value) {
  return rt::MakeAny(static_cast<const Provisioners*>(value.ptr())->P);
}

}  // namespace

Error DecodeProvisioners(const yaml::Node& node, rt::Value target) {
  Provisioners& provisioners = *static_cast<Provisioners*>(target.ptr());
  std::vector<Provisioner> entries;
  Error first = node.Decode(rt::ValueOf(entries));
  provisioners.P = entries;
  if (first) return first;
  if (!provisioners.loader_ || provisioners.loaded_) return Error();

  std::vector<std::string> images;
  images.reserve(entries.size());
  for (const Provisioner& entry : entries) images.push_back(entry.Image);
  Result<std::vector<PluginConfig>> configs = provisioners.loader_(ProvisionerPlugin, images);
  if (!configs.ok()) return configs.error();
  if (configs->size() != images.size()) {
    return Errorf("the plugin loader returned %d provisioner configurations for %d images",
                  configs->size(), images.size());
  }
  provisioners.configs_ = std::move(*configs);
  provisioners.loaded_ = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Config.V = provisioners.configs_[i].Config;
  }

  // The holder of the entry list decodes each item into its own entry.
  YAMLConfig list{rt::MakeAny(std::move(entries))};
  Error second = DecodeYAMLConfig(node, rt::ValueOf(list));
  provisioners.P = *static_cast<const std::vector<Provisioner>*>(list.V.value().ptr());
  return second;
}

namespace detail {

void RegisterCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    yaml::SetDecoder(rt::TypeOf<YAMLConfig>(), DecodeYAMLConfig);
    yaml::SetEncoder(rt::TypeOf<YAMLConfig>(), EncodeYAMLConfig);
    yaml::SetDecoder(rt::TypeOf<Provisioners>(), DecodeProvisioners);
    yaml::SetEncoder(rt::TypeOf<Provisioners>(), EncodeProvisioners);
  });
}

namespace {
// Configuration values written or read by generic code (plugin code calling the YAML codec) get
// the same codecs without going through Parse or Save first.
[[maybe_unused]] const bool kRegistered = (RegisterCodecs(), true);
}  // namespace

}  // namespace detail
}  // namespace drovo::config
