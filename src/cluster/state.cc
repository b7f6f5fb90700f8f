/*
 * Implements step bookkeeping and the state file's encoding, decoding and durable write. NewStep
 * reads Steps under the shared lock, and the StepDo it returns writes to Steps under the exclusive
 * lock. Decoding builds a record type at run time whose fields hold the plugins' own pointers, so
 * the JSON decoder writes straight into the plugins' records; the results are then copied back
 * into Plugins.
 */
#include "cluster/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "json/json.h"
#include "rt/native.h"
#include "rt/record.h"

namespace drovo::cluster {

// The name is itself a format: "disk-%d" with one argument becomes "disk-%d:%v", so %d takes the
// argument and %v reports it missing.
std::string StepIdentity(std::string_view name, std::span<const FmtValue> args) {
  std::string format(name);
  for (size_t i = 0; i < args.size(); ++i) format += ":%v";
  return SprintfValues(format, args);
}

StepDo State::NewStep(std::string_view name, std::span<const FmtValue> args) {
  std::string id = StepIdentity(name, args);
  bool done = false;
  {
    std::shared_lock lock(mu_);
    auto it = Steps.find(id);
    done = it != Steps.end() && it->second;
  }
  // done is fixed here, so a StepDo made before another one completes the same step still runs its
  // body. The body runs with no lock held, so it may take the state's lock itself, and only a
  // successful body marks the step as done.
  return [this, id = std::move(id), done](const StepBody& body) -> Error {
    if (done) return {};
    Error err = body();
    if (!err) {
      std::unique_lock lock(mu_);
      Steps[id] = true;
    }
    return err;
  };
}

void State::ResetStep(std::string_view name, std::span<const FmtValue> args) {
  std::string id = StepIdentity(name, args);
  std::unique_lock lock(mu_);
  auto it = Steps.find(id);
  // Uses find rather than operator[] so that an unknown identity is not added.
  if (it != Steps.end()) it->second = false;
}

Result<std::string> EncodeState(const State& state) {
  auto wrap = [](const Error& err) { return Errorf("while encoding state: %s", err); };
  // Built member by member: an empty step set or plugin map is written as {} (never null), as a
  // freshly made map is.
  std::string out = "{\"steps\":";
  auto steps =
      state.Steps.empty() ? Result<std::string>(std::string("{}")) : json::Marshal(state.Steps);
  if (!steps.ok()) return wrap(steps.error());
  out += *steps;
  out += ",\"plugin_states\":{";
  bool first = true;
  for (const auto& [id, record] : state.Plugins) {  // std::map: ascending byte order
    auto key = json::Marshal(id);
    if (!key.ok()) return wrap(key.error());
    auto value =
        record.IsNil() ? Result<std::string>(std::string("null")) : json::Marshal(record.value());
    if (!value.ok()) return wrap(value.error());
    if (!first) out += ',';
    first = false;
    out += *key;
    out += ':';
    out += *value;
  }
  out += "}}\n";
  return out;
}

namespace {

bool IsPointerToRecord(const rt::Any& v) {
  return !v.IsNil() && v.type()->kind() == rt::Kind::kPointer && v.type()->elem() != nullptr &&
         v.type()->elem()->kind() == rt::Kind::kStruct;
}

std::string JsonTag(std::string_view key) {
  // Struct tags are Go string literals: quote the key as Go would.
  return "json:" + Quote(key);
}

}  // namespace

Error DecodeState(std::string_view text, State& state) {
  for (const auto& [id, record] : state.Plugins) {
    if (!IsPointerToRecord(record)) {
      return Error::New("state config for plugin must be a pointer to a struct");
    }
  }
  // One record binds every plugin's pointer to its lower-cased ID, so the decoder's exact-then-
  // case-insensitive member matching finds the record whatever the case written in the file.
  std::vector<rt::FieldDecl> plugin_fields;
  std::vector<std::string> ids;
  for (const auto& [id, record] : state.Plugins) {
    // Each field is named by its position and typed as the plugin's pointer type, so it can hold
    // that very pointer.
    plugin_fields.push_back(rt::FieldDecl{.name = "Struct" + std::to_string(ids.size()),
                                          .type = record.type(),
                                          .tag = JsonTag(text::AsciiLower(id))});
    ids.push_back(id);
  }
  auto plugins_type = rt::NewRecordType("", "", std::move(plugin_fields));
  auto top_type = rt::NewRecordType(
      "", "",
      {rt::FieldDecl{.name = "Steps",
                     .type = rt::TypeOf<std::map<std::string, bool>>(),
                     .tag = JsonTag("steps")},
       rt::FieldDecl{
           .name = "Plugins", .type = plugins_type.get(), .tag = JsonTag("plugin_states")}});
  rt::Any top = rt::Any::New(top_type.get());
  rt::Value plugins = top.value().Field(1);
  // Each field receives the plugin's pointer, so decoding fills the record the plugin already
  // holds; members missing from the file leave their fields unchanged.
  for (size_t i = 0; i < ids.size(); ++i) plugins.Field(i).Assign(state.Plugins[ids[i]].value());

  if (Error err = json::Unmarshal(text, top.value())) return err;

  // The Steps field of the newly built record starts empty, so a file without "steps" leaves
  // state.Steps empty.
  auto* steps = static_cast<std::map<std::string, bool>*>(top.value().Field(0).ptr());
  state.Steps = std::move(*steps);
  // Copying back picks up any pointer the decoder replaced: a null member sets the field, and so
  // the plugin's entry, to nil. File members that match no ID had no field, so they are never
  // added.
  for (size_t i = 0; i < ids.size(); ++i) state.Plugins[ids[i]] = rt::Any::CopyOf(plugins.Field(i));
  return {};
}

Error WriteStateFile(const std::string& file, std::string_view text) {
  std::string dir = path::Dir(file);
  if (Error err = fs::MkdirAll(dir, 0700)) return err;
  if (Error err = fs::WriteFileAtomic(file, text, 0600)) return err;
  // The rename is durable only once the directory entry is on disk.
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return Error::PathError("open", dir, errno);
  if (::fsync(d.get()) != 0) return Error::PathError("sync", dir, errno);
  return {};
}

}  // namespace drovo::cluster
