// The bootstrap object: what a deployment action hands to its plugins.
//
// It keeps the persisted State (steps and plugin records), one SSH client per node, a logger, a
// temporary directory and an optional HTTPS proxy. Plugins run work once (Run) or once per
// selected node in parallel (RunOnNodes); failures are gathered in an accumulator instead of
// stopping the action, and once one is recorded later runs are skipped with a warning. Exit
// functions run when the action ends, last registered first.
//
// The callback types are std::function so that interpreted Go function values can stand behind
// them. A callback that throws is treated as a Go panic: the exception's text becomes the task's
// result.
//
// Thread safety: Run, RunOnNodes, AppendError, RunOnExit, SetKubeConfig, SaveState and Error are
// for the one driving thread. Node and cluster functions run on their own threads and may use
// the State (through its lock), GetClient, HomeDir, HTTPSProxyHijack and the command operations.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cluster/helm.h"
#include "cluster/logger.h"
#include "cluster/state.h"
#include "config/config.h"
#include "drovofs/handle.h"
#include "sshclient/client.h"

namespace drovo::httpsproxy {
class Proxy;
}

namespace drovo::cluster {

// Listen address of local servers: loopback, port chosen by the system.
inline constexpr const char* LocalRandom = "127.0.0.1:0";
// The host name under which the local registry serves charts and images. Public wildcard DNS
// resolves it to 127.0.0.1; clients reach the registry through the proxy's hijack table.
inline constexpr const char* DrovoRegistryHostname = "drovo-registry.127.0.0.1.nip.io";

class Bootstrap;

// Run when the bootstrap object ends, with the accumulated error (nil when none).
using ExitFn = std::function<Error(const Error& err)>;
// Selects the nodes of a RunOnNodes call.
using FilterFn =
    std::function<bool(const std::string& node, const std::vector<std::string>& roles)>;
// Work on one node.
using RunNodeFn = std::function<Error(const Context& ctx, Bootstrap& b, sshclient::Client& client,
                                      const drovofs::Dir& dir, const Logger& logger)>;
// Work done once.
using RunFn = std::function<Error(const Context& ctx, Bootstrap& b, const drovofs::Dir& dir,
                                  const Logger& logger)>;
// Applied by Init, in order.
using BootstrapOption = std::function<Error(Bootstrap& b)>;

// The bootstrap object's logger becomes NewLogger("drovo").
BootstrapOption WithLog();
// The bootstrap object's logger becomes `logger` (embedders and tests).
BootstrapOption WithLogger(Logger logger);
// Starts the HTTPS CONNECT proxy on LocalRandom and sets HTTPS_PROXY to its host:port.
// Error: "while starting HTTPS proxy: %s".
BootstrapOption WithHTTPSProxy();

// The paths and client settings Init uses; Init takes them from the process layout. Tests and
// embedders give their own.
struct InitEnv {
  drovofs::File state_file;
  drovofs::Dir home_dir;
  drovofs::Dir certs_dir;
  // Appended to every node client's options, after its bastions.
  std::vector<sshclient::Option> client_options;

  static InitEnv FromProcessLayout();
};

// Builds the bootstrap object: loads the state file into a State over `states`, makes the
// temporary directory "drovo-*", creates one SSH client per node (when SSH is on), applies the
// options, and sets SSL_CERT_DIR and the HELM_*_HOME variables. See the error texts in the .cc.
Result<std::unique_ptr<Bootstrap>> Init(const Context& ctx, const config::DrovoConfig& config,
                                        PluginState states,
                                        const std::vector<BootstrapOption>& options = {});
Result<std::unique_ptr<Bootstrap>> InitWith(const InitEnv& env, const Context& ctx,
                                            const config::DrovoConfig& config, PluginState states,
                                            const std::vector<BootstrapOption>& options = {});

class Bootstrap {
 public:
  Bootstrap(const Bootstrap&) = delete;
  Bootstrap& operator=(const Bootstrap&) = delete;
  ~Bootstrap();

  config::DrovoConfig Config;
  // Shared so that the front end may keep the state beyond the bootstrap object.
  std::shared_ptr<cluster::State> State;

  // Runs fn once on its own thread with a child logger "cluster" and the directory <tmp>/tmp.
  void Run(std::string_view desc, const RunFn& fn);
  // Runs fn once per node selected by `filter`, concurrently, each with a child logger named
  // after the node and the directory <tmp>/<node>. Waits for every started task, also when the
  // context is cancelled meanwhile.
  void RunOnNodes(std::string_view desc, const RunNodeFn& fn, const FilterFn& filter);
  void RunOnExit(ExitFn fn);
  // Writes the state file (a failure is appended), then returns Error(run_exit).
  drovo::Error SaveState(bool run_exit);
  // With run_exit, runs the exit functions (last registered first, each with the result as it
  // was before any ran) and appends their errors. Returns the accumulated error.
  drovo::Error Error(bool run_exit);
  void AppendError(drovo::Error err);

  // The first client with this name; else "no client for %s". The client lives as long as the
  // bootstrap object.
  Result<sshclient::Client*> GetClient(std::string_view name);
  const drovofs::Dir& HomeDir() const { return home_dir_; }
  const drovofs::Dir& TmpDir() const { return tmp_dir_; }
  const Logger& GetLogger() const { return *logger_; }
  const Context& ctx() const { return ctx_; }
  // Stores the path and sets KUBECONFIG to it.
  void SetKubeConfig(std::string path);
  const std::string& GetKubeConfig() const { return kube_config_; }
  // Adds orig -> to to the proxy's hijack table; nothing without a proxy.
  void HTTPSProxyHijack(std::string_view orig, std::string_view to);
  httpsproxy::Proxy* Proxy() const { return https_proxy_.get(); }

  // Runs `command` with `args` (PATH lookup when it has no slash) in this process's environment
  // and working directory. Streams: an empty reader is the null device; a null writer discards.
  // Non-zero exit ("exit status N"), start and I/O failures are the error.
  drovo::Error RunCommand(const drovofs::Reader& stdin_reader, Writer* stdout_writer,
                          Writer* stderr_writer, const std::string& command,
                          const std::vector<std::string>& args);
  // Runs `command` with `args` attached to this process's own standard streams (an interactive
  // shell keeps its terminal), in this process's environment and working directory. A start
  // failure or a non-zero exit ("exit status N") is the error.
  drovo::Error RunAttached(const std::string& command, const std::vector<std::string>& args);
  // "kubeconfig file path is empty" before SetKubeConfig; else RunCommand("kubectl", ...).
  drovo::Error RunKubectl(const drovofs::Reader& stdin_reader, Writer* stdout_writer,
                          Writer* stderr_writer, const std::vector<std::string>& args);
  // Copies secret src of srcNamespace to dst in dstNamespace through kubectl get/apply.
  drovo::Error CopySecret(const std::string& src, const std::string& src_namespace,
                          const std::string& dst, const std::string& dst_namespace);

  // helm install|upgrade <name> oci://<registry host>/helm-charts/<app> <options> --version V.
  // Checks: "kubeconfig file path is empty", "a chart version must be provided", "a chart name
  // must be provided", "a chart app must be provided".
  drovo::Error HelmInstall(Writer* stdout_writer, Writer* stderr_writer, const std::string& app,
                           const std::string& version, const std::string& name,
                           const std::vector<HelmOption>& options = {});
  drovo::Error HelmUpgrade(Writer* stdout_writer, Writer* stderr_writer, const std::string& app,
                           const std::string& version, const std::string& name,
                           const std::vector<HelmOption>& options = {});
  // helm rollback -n <namespace> <name> 0 (the previous revision).
  drovo::Error HelmRollback(Writer* stdout_writer, Writer* stderr_writer, const std::string& name,
                            const std::string& ns);
  // helm list -A -o yaml, parsed. Errors: "while listing helm applications: %s", "while
  // unmarshalling helm list output: %s".
  Result<std::vector<HelmApp>> HelmAppList();

 private:
  friend Result<std::unique_ptr<Bootstrap>> InitWith(const InitEnv&, const Context&,
                                                     const config::DrovoConfig&, PluginState,
                                                     const std::vector<BootstrapOption>&);
  friend BootstrapOption WithLog();
  friend BootstrapOption WithLogger(Logger);
  friend BootstrapOption WithHTTPSProxy();
  struct Task;
  class Channel;
  Bootstrap() = default;
  // Starts one task; a thread that cannot be made sends its failure as the task's result.
  void StartTask(std::vector<std::unique_ptr<Task>>& tasks, Channel& channel,
                 std::function<void()> body);
  // Collects one result per started task as the run engine does, then joins the tasks.
  void Await(std::string_view desc, std::vector<std::unique_ptr<Task>>& tasks, Channel& channel);
  drovo::Error HelmRelease(const char* sub, Writer* stdout_writer, Writer* stderr_writer,
                           const std::string& app, const std::string& version,
                           const std::string& name, const std::vector<HelmOption>& options);
  drovo::Error RunHelm(Writer* stdout_writer, Writer* stderr_writer,
                       const std::vector<std::string>& args);

  Context ctx_ = Context::Background();
  std::vector<sshclient::Client> clients_;
  std::map<std::string, config::Node> nodes_;
  std::optional<Logger> logger_;
  drovofs::Dir tmp_dir_;
  drovofs::Dir home_dir_;
  drovofs::File state_file_;
  MultiError err_;
  std::vector<ExitFn> exit_fns_;
  std::string kube_config_;
  std::unique_ptr<httpsproxy::Proxy> https_proxy_;
};

// Concatenates pieces of text in one pass: every occurrence of a pattern is replaced, patterns
// are tried in the given order at each position, and replaced text is not searched again.
std::string ReplaceAll(std::string_view text,
                       const std::vector<std::pair<std::string, std::string>>& replacements);

}  // namespace drovo::cluster
