/*
 * Keeps plugin registrations in one process-wide Registry built on first use and never cleared.
 * Registrations take its reader-writer lock exclusively, while reads take it shared and return
 * copies, so no caller keeps the lock after returning.
 */
#include <mutex>
#include <shared_mutex>

#include "plugin/plugin.h"

namespace drovo::plugin {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::vector<ProvisionerPlugin> provisioners;
  BootstrapPlugin bootstrap;
  bool bootstrap_stored = false;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterProvisioner(ProvisionerPlugin record) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  r.provisioners.push_back(std::move(record));
}

bool RegisterBootstrap(BootstrapPlugin record) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (r.bootstrap_stored) return false;
  r.bootstrap = std::move(record);
  r.bootstrap_stored = true;
  return true;
}

std::vector<ProvisionerPlugin> GetProvisionerPlugins() {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  return r.provisioners;
}

BootstrapPlugin GetBootstrapPlugin() {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  return r.bootstrap;
}

}  // namespace drovo::plugin
