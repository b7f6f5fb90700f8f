/*
 * Imports charts into one chart registry per process, and serves each plugin's registry only while
 * its charts are imported. ImportCharts returns a cluster task that runs only when a directory
 * holds charts-ref.yaml. The task starts the chart registry on first need under the ChartRegistry
 * lock, serves the directory's own registry on a loopback port, and copies each listed chart that
 * differs. The chart registry is a TLS registry from NewChartRegistry, reached by its host name
 * through the bootstrap object's HTTPS proxy. Its shutdown is registered as an exit function that
 * also clears the started flag, and Served owns each registry's serving thread and joins it on
 * shutdown or destruction.
 */
#include "charts.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "drovofs/layout.h"
#include "localregistry/registry.h"
#include "manifest/manifest.h"
#include "ociregistry/http.h"
#include "registryclient/registryclient.h"

namespace drovo::deploy::detail {
namespace {

// A registry serving on its own thread until shut down.
class Served {
 public:
  // registry_ is set in the initializer list before the thread that uses it starts; the listener
  // moves into the thread, which serves until Shutdown.
  Served(std::unique_ptr<localregistry::Registry> registry, UniqueFd listener)
      : registry_(std::move(registry)) {
    thread_ = std::thread(
        [this, fd = std::move(listener)]() mutable { (void)registry_->Serve(std::move(fd)); });
  }
  ~Served() { (void)Shutdown(); }
  // The mutex and the joinable check make a second call return no error without touching the
  // registry, e.g. a shutdown function followed by the destructor.
  Error Shutdown() {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) return Error();
    Error err = registry_->Shutdown();
    thread_.join();
    return err;
  }

 private:
  std::unique_ptr<localregistry::Registry> registry_;
  std::thread thread_;
  std::mutex mu_;
};

// Starts a registry on `dir` with `options` on a loopback port.
Result<std::pair<std::shared_ptr<Served>, std::string>> Serve(
    const Context& ctx, const std::string& dir, std::vector<localregistry::RegistryOption> options,
    const char* server_error, const char* listener_error) {
  // Port 0 lets the system pick a free port; the actual address is read back from the socket.
  Result<UniqueFd> listener = ociregistry::ListenTcp("127.0.0.1:0");
  if (!listener.ok()) return Errorf(listener_error, listener.error());
  Result<std::string> address = ociregistry::LocalAddress(listener->get());
  if (!address.ok()) return Errorf(listener_error, address.error());
  auto registry = localregistry::NewRegistry(ctx, dir, options);
  if (!registry.ok()) return Errorf(server_error, registry.error());
  // The new Served has no other owner, so the registry stops when the caller drops the result.
  return std::make_pair(std::make_shared<Served>(std::move(*registry), std::move(*listener)),
                        *address);
}

// The chart registry of this process: started by the first import that needs it, shut down by
// the exit function registered then. Imports run one at a time, as cluster tasks; the lock only
// makes that rule safe to rely on.
struct ChartRegistryState {
  std::mutex mu;
  bool started = false;
};

ChartRegistryState& ChartRegistry() {
  static ChartRegistryState state;
  return state;
}

std::string ChartReference(const std::string& host, const manifest::Chart& chart) {
  return Sprintf("%s/helm-charts/%s:%s", host, chart.App, chart.Version);
}

// Runs with the ChartRegistry lock already held by ImportCharts.
Error StartChartRegistry(cluster::Bootstrap& b) {
  const std::string& dir = drovofs::RegistryDir().Path();
  if (!fs::IsDir(dir)) {
    if (Error err = drovofs::RegistryDir().Create()) {
      return Errorf("while creating directory %s: %w", dir, err);
    }
  }
  Result<StartedRegistry> registry = NewChartRegistry(b.ctx(), dir);
  if (!registry.ok()) return Errorf("while creating charts registry: %w", registry.error());
  // From here on, requests for the registry host name reach the local address, which is how the
  // destination references get to this registry.
  b.HTTPSProxyHijack(cluster::DrovoRegistryHostname, registry->address);
  b.RunOnExit([shutdown = registry->shutdown](const Error&) {
    Error err = shutdown();
    // A later action of this process (embedders, tests) starts a new one.
    std::lock_guard lock(ChartRegistry().mu);
    ChartRegistry().started = false;
    return err;
  });
  // Set only after the exit function is registered; an earlier failure leaves it false, so the
  // next import tries again.
  ChartRegistry().started = true;
  return Error();
}

}  // namespace

Result<StartedRegistry> NewChartRegistry(const Context& ctx, const std::string& dir) {
  Result<UniqueFd> listener = ociregistry::ListenTcp("127.0.0.1:0");
  if (!listener.ok()) return Errorf("while creating registry listener: %w", listener.error());
  Result<std::string> address = ociregistry::LocalAddress(listener->get());
  if (!address.ok()) return Errorf("while creating registry listener: %w", address.error());
  // An unset or empty TMPDIR falls back to /tmp.
  const char* tmp = std::getenv("TMPDIR");
  std::string certs = path::Join(tmp && *tmp ? tmp : "/tmp", "certs-XXXXXX");
  // mkdtemp replaces the XXXXXX suffix in place, so certs holds the created path afterwards.
  if (::mkdtemp(certs.data()) == nullptr) {
    return Errorf("while creating temporary directory: %w",
                  Error::PathError("mkdirtemp", certs, errno));
  }
  auto registry = localregistry::NewRegistry(
      ctx, dir,
      {localregistry::WithTLS(cluster::DrovoRegistryHostname, drovofs::RootCACert().Path(),
                              drovofs::RootCAKey().Path(), certs)});
  if (!registry.ok()) return Errorf("while creating registry server: %w", registry.error());
  auto served = std::make_shared<Served>(std::move(*registry), std::move(*listener));
  // The shutdown function shares ownership of Served, so the registry keeps serving until the
  // function is called or every copy of it is gone.
  return StartedRegistry{*address, [served] { return served->Shutdown(); }};
}

cluster::RunFn ImportCharts(std::string chart_dir) {
  return [chart_dir = std::move(chart_dir)](const Context& ctx, cluster::Bootstrap& b,
                                            const drovofs::Dir&,
                                            const cluster::Logger& logger) -> Error {
    std::string manifest_path = path::Join(chart_dir, "charts-ref.yaml");
    // A directory without the manifest imports nothing and does not start the chart registry.
    if (!fs::IsRegular(manifest_path)) return Error();
    {
      // The check and the start happen under one lock, so two imports cannot both start a
      // registry.
      std::lock_guard lock(ChartRegistry().mu);
      if (!ChartRegistry().started) {
        if (Error err = StartChartRegistry(b)) return err;
      }
    }
    drovofs::File file = drovofs::FromPath(chart_dir).File("charts-ref.yaml");
    Result<manifest::ChartManifest> charts = manifest::ParseChartManifest(file);
    if (!charts.ok()) {
      return Errorf("while parsing chart manifest %s: %w", manifest_path, charts.error());
    }
    // plugin_registry is local, so this registry stops when the task returns.
    auto plugin_registry =
        Serve(ctx, path::Join(chart_dir, "registry"), {}, "while creating local registry: %w",
              "while creating local registry listener: %w");
    if (!plugin_registry.ok()) return plugin_registry.error();
    const std::string& address = plugin_registry->second;
    for (const manifest::Chart& chart : charts->Charts) {
      std::string source = ChartReference(address, chart);
      std::string destination = ChartReference(cluster::DrovoRegistryHostname, chart);
      std::vector<registryclient::Option> options = {registryclient::WithContext(ctx)};
      // A failed comparison counts as a difference, so the chart is copied.
      Result<bool> same = registryclient::Identical(source, destination, options, options);
      if (same.ok() && *same) continue;
      logger.Infof("Importing chart %s:%s", chart.App, chart.Version);
      if (Error err = registryclient::Copy(source, destination, options, options)) {
        return Errorf("while copying %s chart from %s to %s: %w", chart.App, source, destination,
                      err);
      }
    }
    return Error();
  };
}

}  // namespace drovo::deploy::detail
