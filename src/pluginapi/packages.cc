// Registers the tool's packages with the interpreter: the embedded Go source of each package
// (src/pluginapi/go/<import path>) with its natives.
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "go_files.h"
#include "natives.h"
#include "pluginapi/pluginapi.h"

namespace drovo::pluginapi {

// Looks up the named package-level Go function in `inst` and calls it with a background context,
// so the call runs even if some caller's context is already cancelled.
Result<std::vector<interp::GoValue>> CallGlue(interp::Instance& inst, const char* pkg,
                                              const char* name,
                                              const std::vector<interp::GoValue>& args) {
  Result<interp::GoValue> fn = inst.Global(pkg, name);
  if (!fn.ok()) return fn.error();
  return inst.Call(Context::Background(), *fn, args);
}

// Pairs a Go context made by the cluster glue with a registration that cancels it when `ctx` is
// cancelled.
Result<GoContext> NewGoContext(const std::shared_ptr<interp::Instance>& inst, const Context& ctx) {
  auto made = CallGlue(*inst, kClusterPath, "newContext", {});
  if (!made.ok()) return made.error();
  // The glue's results are the Go context at index 0 and its cancel function at index 1.
  interp::GoValue cancel = (*made)[1];
  // A weak reference keeps the registration from extending the interpreter's life; if the instance
  // is already gone, cancellation is skipped.
  std::weak_ptr<interp::Instance> weak = inst;
  // The canceller may hold the interpreter (or a lock a plugin function waits on): the Go side
  // is cancelled from a thread of its own.
  auto registration = std::make_shared<CancelRegistration>(ctx.OnCancel([weak, cancel] {
    std::thread([weak, cancel] {
      if (auto inst = weak.lock()) (void)inst->Call(Context::Background(), cancel, {});
    }).detach();
  }));
  return GoContext{(*made)[0], std::move(registration)};
}

// Reads four glue results starting at `first`: error text, error flag, panic text, panic flag.
// With `first` = 1 it needs at least 5 results, and a true value at index 4 throws with the text
// at index 3.
Error ErrorOrPanic(const std::vector<interp::GoValue>& results, size_t first) {
  if (results.size() < first + 4) return Error::New("pluginapi: unexpected glue results");
  // The panic flag is checked first, so a panic is rethrown even when the error flag is also set.
  if (BoolOf(results[first + 3], false)) {
    throw std::runtime_error(TextOf(results[first + 2]));
  }
  if (BoolOf(results[first + 1], false)) {
    return Error::New(TextOf(results[first]));
  }
  return Error();
}

void RegisterPackages() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::map<std::string, interp::HostPackage> packages;
    for (const GoFile& f : GoFiles()) {
      // Groups the embedded files by import path; the first file of a path creates its package
      // entry.
      interp::HostPackage& p = packages[std::string(f.package)];
      p.import_path = f.package;
      p.files.emplace_back(std::string(f.name), std::string(f.text));
    }
    const std::pair<const char*, Natives (*)()> natives[] = {
        {kCliPath, CliNatives},
        {kClusterPath, ClusterNatives},
        {kConfigPath, ConfigNatives},
        {kDrovofsPath, DrovofsNatives},
        {kLocalregistryPath, LocalregistryNatives},
        {kMtlsPath, MtlsNatives},
        {kManifestPath, ManifestNatives},
        {kPluginPath, PluginNatives},
        {kRandomPath, RandomNatives},
        {kSshclientPath, SshclientNatives},
        {kTagverifyPath, TagverifyNatives},
    };
    // A natives table whose path has no embedded Go file still creates a package, holding natives
    // only.
    for (const auto& [path, make] : natives) packages[path].natives = make();
    for (auto& [path, p] : packages) interp::RegisterHostPackage(std::move(p));
  });
}

}  // namespace drovo::pluginapi
