// The persisted state of a deployment: which steps are done and the plugins' own state records.
//
// A step is identified by a name used as a format (Go verbs) with ":%v" appended once per
// argument: NewStep("install", {"node1", 3}) is "install:node1:3". Steps map to true when done and
// to false when reset; both kinds stay in the state file.
//
// Plugin records are held as rt::Any values that must be pointers to records: the state file is
// decoded into the records in place, so a plugin sees the loaded values through the pointer it
// already holds. Native records (std::shared_ptr<T> with DROVO_RT_RECORD(T)) and interpreted ones
// behave alike; each is encoded by its own field names and json tags.
//
// Thread safety: `Steps` is guarded by the state's reader/writer lock, which NewStep, a StepDo and
// ResetStep take themselves; plugins take the same lock through Lock/RLock when they change their
// records from node tasks. Encoding takes no lock: save only while no run is in progress.
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/gofmt.h"
#include "rt/value.h"

namespace drovo::cluster {

// Plugin ID (as registered) -> pointer to the plugin's state record.
using PluginState = std::map<std::string, rt::Any>;

// The body of a step.
using StepBody = std::function<Error()>;
// Runs a step body unless the step was done when the StepDo was made.
using StepDo = std::function<Error(const StepBody& body)>;

// The identity of a step: `name` as a format with ":%v" appended per argument.
std::string StepIdentity(std::string_view name, std::span<const FmtValue> args);

class State {
 public:
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::map<std::string, bool> Steps;
  PluginState Plugins;

  // The lock guarding Steps (and, by convention, the plugins' records during runs).
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }
  bool TryLock() { return mu_.try_lock(); }
  bool TryRLock() { return mu_.try_lock_shared(); }

  // Go's sync.Locker over the read side of the lock.
  class ReadLocker {
   public:
    explicit ReadLocker(State& state) : state_(&state) {}
    void Lock() { state_->RLock(); }
    void Unlock() { state_->RUnlock(); }

   private:
    State* state_;
  };
  ReadLocker RLocker() { return ReadLocker(*this); }

  // Decides now, under the read lock, whether the step is done. The returned StepDo skips the
  // body of a done step; otherwise it runs the body and records the step as done when the body
  // succeeds. The StepDo refers to this state and must not outlive it.
  StepDo NewStep(std::string_view name, std::span<const FmtValue> args);
  template <typename... Args>
  StepDo NewStep(std::string_view name, const Args&... args) {
    const FmtValue values[] = {fmt_detail::Convert(args)..., FmtValue()};
    return NewStep(name, std::span<const FmtValue>(values, sizeof...(Args)));
  }

  // Marks a recorded step as not done; an unknown identity is not added.
  void ResetStep(std::string_view name, std::span<const FmtValue> args);
  template <typename... Args>
  void ResetStep(std::string_view name, const Args&... args) {
    const FmtValue values[] = {fmt_detail::Convert(args)..., FmtValue()};
    ResetStep(name, std::span<const FmtValue>(values, sizeof...(Args)));
  }

 private:
  std::shared_mutex mu_;
};

// The state file's text: {"steps":{...},"plugin_states":{...}} and a newline. Members are sorted
// by key, plugin records keep their field order, and <, >, & inside strings are escaped.
// Error: "while encoding state: %s".
Result<std::string> EncodeState(const State& state);

// Fills `state` from a state file's text: "steps" replaces Steps (absent: Steps is left empty),
// "plugin_states" is decoded into the registered records in place, matching IDs without regard
// to case. Errors are the decoder's own, or "state config for plugin must be a pointer to a
// struct".
Error DecodeState(std::string_view text, State& state);

// Writes the state file so that it is never lost or half-written: a temporary file in the same
// directory is written and synced, renamed over `path`, and the directory is synced. Missing
// parent directories are created (0700); the file gets mode 0600.
Error WriteStateFile(const std::string& path, std::string_view text);

}  // namespace drovo::cluster
