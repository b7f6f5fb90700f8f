/*
 * Keeps a process-wide map from import path to native package definition, guarded by one mutex. A
 * new registration for a path takes that path's slot. The definition it displaces is moved into a
 * list that is never freed, so pointers that FindNativePackage and FindNative handed out earlier
 * still point at live objects.
 */
#include "runtime/native.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace drovo::interp {

namespace {
std::mutex& RegistryMutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::unique_ptr<NativePackageDef>>& Registry() {
  static auto* reg = new std::map<std::string, std::unique_ptr<NativePackageDef>>;
  return *reg;
}
}  // namespace

void RegisterNativePackage(NativePackageDef def) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  static auto* replaced = new std::vector<std::unique_ptr<NativePackageDef>>;
  std::string path = def.path;
  auto& slot = Registry()[path];
  // The displaced definition is kept rather than destroyed, because earlier lookups may still hold
  // pointers into it.
  if (slot) replaced->push_back(std::move(slot));
  slot = std::make_unique<NativePackageDef>(std::move(def));
}

const NativePackageDef* FindNativePackage(const std::string& path) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(path);
  return it == Registry().end() ? nullptr : it->second.get();
}

const NativeFuncEntry* FindNative(const std::string& path, const std::string& name) {
  const NativePackageDef* def = FindNativePackage(path);
  if (!def) return nullptr;
  auto it = def->funcs.find(name);
  return it == def->funcs.end() ? nullptr : &it->second;
}

}  // namespace drovo::interp
