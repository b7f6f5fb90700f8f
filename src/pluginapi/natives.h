// What the packages' natives share: the package table, calls into a plugin's Go glue, and the
// handles through which Go values refer to the tool's objects.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "interp/host.h"
#include "interp/host_package.h"

namespace drovo::cli {
class Context;
}
namespace drovo::cluster {
class Bootstrap;
}

namespace drovo::pluginapi {

using Natives = std::map<std::string, interp::HostNative>;

// Import paths of the packages.
inline constexpr const char* kCliPath = "drovo.io/drovo/cli";
inline constexpr const char* kClusterPath = "drovo.io/drovo/pkg/cluster";
inline constexpr const char* kConfigPath = "drovo.io/drovo/pkg/config";
inline constexpr const char* kDrovofsPath = "drovo.io/drovo/pkg/drovofs";
inline constexpr const char* kLocalregistryPath = "drovo.io/drovo/pkg/localregistry";
inline constexpr const char* kManifestPath = "drovo.io/drovo/pkg/manifest";
inline constexpr const char* kMtlsPath = "drovo.io/drovo/pkg/mtls";
inline constexpr const char* kPluginPath = "drovo.io/drovo/pkg/plugin";
inline constexpr const char* kRandomPath = "drovo.io/drovo/pkg/random";
inline constexpr const char* kSshclientPath = "drovo.io/drovo/pkg/sshclient";
inline constexpr const char* kTagverifyPath = "drovo.io/drovo/tagverify";

Natives CliNatives();
Natives ClusterNatives();
Natives ConfigNatives();
Natives DrovofsNatives();
Natives LocalregistryNatives();
Natives ManifestNatives();
Natives MtlsNatives();
Natives PluginNatives();
Natives RandomNatives();
Natives SshclientNatives();
Natives TagverifyNatives();

// Calls the package-level function `name` of package `pkg` in `inst`. The call is not bound to
// a cancellation context: cancelling one would kill the plugin's whole instance, while an
// interrupted action must let its plugin functions finish (they see their Go context cancelled).
Result<std::vector<interp::GoValue>> CallGlue(interp::Instance& inst, const char* pkg,
                                              const char* name,
                                              const std::vector<interp::GoValue>& args);

// A reference to a tool object that is only valid for a while (a callback's command context):
// natives check it and panic once it is gone.
template <typename T>
class Borrowed {
 public:
  explicit Borrowed(T* object) : object_(object) {}
  // Calls fn(T&) when the object is still there; returns false otherwise.
  template <typename Fn>
  bool With(Fn&& fn) {
    std::lock_guard lock(mu_);
    if (object_ == nullptr) return false;
    fn(*object_);
    return true;
  }
  void Revoke() {
    std::lock_guard lock(mu_);
    object_ = nullptr;
  }

 private:
  std::mutex mu_;
  T* object_;
};

// A Go context.Context cancelled (from a thread of its own) when `ctx` is; the registration
// stops following `ctx` when dropped.
struct GoContext {
  interp::GoValue value;
  std::shared_ptr<CancelRegistration> registration;
};
Result<GoContext> NewGoContext(const std::shared_ptr<interp::Instance>& inst, const Context& ctx);

// The Go value of a command context, valid until `Revoke` of the returned borrow.
struct WrappedCli {
  interp::GoValue value;
  std::shared_ptr<Borrowed<const cli::Context>> borrow;
  GoContext context;
};
Result<WrappedCli> WrapCliContext(const std::shared_ptr<interp::Instance>& inst,
                                  const cli::Context& c);

// The Go *cluster.Bootstrap of the tool's bootstrap object `b`, which must outlive it.
Result<interp::GoValue> WrapBootstrap(const std::shared_ptr<interp::Instance>& inst,
                                      cluster::Bootstrap& b);

// A bool or string result of a glue call; `otherwise` / "" when it is not one.
inline bool BoolOf(const interp::GoValue& v, bool otherwise) {
  Result<bool> b = v.Bool();
  return b.ok() ? *b : otherwise;
}
inline std::string TextOf(const interp::GoValue& v) {
  Result<std::string> s = v.String();
  return s.ok() ? *s : std::string();
}

// Splits the (err, text, panicked) results of a glue call: a panic is thrown as
// std::runtime_error (the run engine's form of a panicking task), an error is returned.
Error ErrorOrPanic(const std::vector<interp::GoValue>& results, size_t first);

}  // namespace drovo::pluginapi
