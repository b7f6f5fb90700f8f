/*
 * Builds the bootstrap object from the configuration, the saved state file and a list of options,
 * then runs described steps either once or once per selected SSH node, each on its own thread,
 * folding every failure into one accumulated error. InitWith loads the plugin records from the
 * state file, makes a kept temporary directory, creates one SSH client per node, applies the
 * options in order and exports several environment variables process-wide. Run and RunOnNodes do
 * nothing once an error is recorded; their tasks report through a Channel, and Await blocks until
 * every started task has reported, even after cancellation, then joins the threads. SaveState
 * writes the encoded state and then hands over to Error, which can run the exit functions
 * last-registered first.
 */
#include "cluster/bootstrap.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "drovofs/layout.h"
#include "httpsproxy/proxy.h"
#include "sshclient/node_config.h"

namespace drovo::cluster {

namespace {

// The overwrite argument 1 replaces any value already set; the change is process-wide, so every
// thread sees it.
void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// Results of the tasks of one run, received by the driving thread only.
}  // namespace

// A queue of task results with a wake flag: tasks call Send, the cancellation callback calls Wake,
// and only Await calls Receive. woken_ is never cleared, so after one wake-up Receive(true) would
// return nullopt at once on every empty queue.
class Bootstrap::Channel {
 public:
  // notify_all lets the waiting receiver re-check its predicate under the lock.
  void Send(drovo::Error err) {
    std::lock_guard lock(mu_);
    results_.push_back(std::move(err));
    cv_.notify_all();
  }
  void Wake() {
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }
  // The next result, or nullopt when woken by cancellation before any result is queued.
  std::optional<drovo::Error> Receive(bool wake_on_cancel) {
    std::unique_lock lock(mu_);
    // The predicate guards against spurious wake-ups; with wake_on_cancel false only a queued
    // result ends the wait, whatever woken_ holds.
    cv_.wait(lock, [&] { return !results_.empty() || (wake_on_cancel && woken_); });
    // A queued result wins over a wake-up: nullopt comes back only when the queue is empty.
    if (results_.empty()) return std::nullopt;
    drovo::Error err = std::move(results_.front());
    results_.pop_front();
    return err;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<drovo::Error> results_;
  bool woken_ = false;
};

namespace {

// A callback that throws is a panicking Go function: its value, printed with %s, is the result.
template <typename Fn>
Error CallGuarded(Fn&& fn) {
  // Exceptions become ordinary results. A std::exception yields its what() text, e.g.
  // runtime_error("index out of range [5] with length 3") gives exactly that message; anything
  // else yields "unknown panic".
  try {
    return fn();
  } catch (const std::exception& e) {
    return Error::New(Sprintf("%s", std::string(e.what())));
  } catch (...) {
    return Error::New("unknown panic");
  }
}

}  // namespace

// When thread creation fails in StartTask the thread stays default-constructed and not joinable,
// which Await checks before joining.
struct Bootstrap::Task {
  std::thread thread;
};

InitEnv InitEnv::FromProcessLayout() {
  InitEnv env;
  env.state_file = drovofs::StateFile();
  env.home_dir = drovofs::HomeDir();
  env.certs_dir = drovofs::CertsDir();
  return env;
}

// Each option is a function applied to the half-built object by InitWith; this one installs a
// logger named "drovo".
BootstrapOption WithLog() {
  return [](Bootstrap& b) -> Error {
    b.logger_ = NewLogger("drovo");
    return {};
  };
}

// Options run in list order, so a later logger option replaces an earlier one.
BootstrapOption WithLogger(Logger logger) {
  return [logger = std::move(logger)](Bootstrap& b) -> Error {
    b.logger_ = logger;
    return {};
  };
}

// A proxy that fails to start makes the option fail, and InitWith then returns "while setting
// bootstrap option: while starting HTTPS proxy: ...".
BootstrapOption WithHTTPSProxy() {
  return [](Bootstrap& b) -> Error {
    auto proxy = httpsproxy::Proxy::Start(LocalRandom);
    if (!proxy.ok()) return Errorf("while starting HTTPS proxy: %s", proxy.error());
    b.https_proxy_ = std::move(*proxy);
    // host:port without a scheme, as the proxy reports its listening address.
    SetEnv("HTTPS_PROXY", b.https_proxy_->Addr());
    return {};
  };
}

Result<std::unique_ptr<Bootstrap>> Init(const Context& ctx, const config::DrovoConfig& config,
                                        PluginState states,
                                        const std::vector<BootstrapOption>& options) {
  return InitWith(InitEnv::FromProcessLayout(), ctx, config, std::move(states), options);
}

// The plugin records are moved into State before the state file is decoded, so DecodeState can
// fill those same records in place; a missing state file is not an error and leaves them as
// passed.
Result<std::unique_ptr<Bootstrap>> InitWith(const InitEnv& env, const Context& ctx,
                                            const config::DrovoConfig& config, PluginState states,
                                            const std::vector<BootstrapOption>& options) {
  auto state = std::make_shared<State>();
  state->Plugins = std::move(states);
  if (env.state_file.Exist()) {
    auto text = env.state_file.ReadAll();
    if (!text.ok()) return Errorf("while opening state file: %s", text.error());
    if (Error err = DecodeState(*text, *state)) {
      return Errorf("while parsing state file: %s", err);
    }
  }

  auto tmp = fs::TempDir::Make("drovo-");
  if (!tmp.ok()) return Errorf("while creating bootstrap temporary directory: %s", tmp.error());

  // From here until the return, any failure discards the partly built object.
  std::unique_ptr<Bootstrap> b(new Bootstrap());
  b->ctx_ = ctx;
  b->Config = config;
  // Capacity for one client per node, so the push_back loop below never reallocates.
  b->clients_.reserve(config.Cluster.Nodes.size());
  b->State = std::move(state);
  // Nothing in this file removes the directory later.
  b->tmp_dir_ = drovofs::FromPath(tmp->Release());  // kept: the action may still need it
  b->home_dir_ = env.home_dir;
  b->state_file_ = env.state_file;

  // Clients and node entries exist only in SSH mode; otherwise clients_ stays empty and GetClient
  // fails for every name.
  if (config.IsSSHEnabled()) {
    for (const config::Node& node : config.Cluster.Nodes) {
      auto ssh = sshclient::GetNodeSSHConfig(config, node.Name);
      if (!ssh.ok()) {
        return Errorf("while getting ssh configuration for node %s: %s", node.Name, ssh.error());
      }
      // The client's chain starts at the bastion reached directly; the resolution lists the
      // node's own bastion first.
      std::vector<sshclient::Option> client_options;
      // For example, bastions [own, outer] become the options WithBastion(outer),
      // WithBastion(own).
      for (auto it = ssh->bastions.rbegin(); it != ssh->bastions.rend(); ++it) {
        client_options.push_back(sshclient::WithBastion(*it));
      }
      // Caller-supplied client options come after the bastion options.
      for (const auto& o : env.client_options) client_options.push_back(o);
      auto client = sshclient::Client::New(node.Name, &ssh->node, client_options);
      if (!client.ok()) {
        return Errorf("while registering ssh node %s: %s", node.Name, client.error());
      }
      b->clients_.push_back(std::move(*client));
      // nodes_ is what RunOnNodes uses to look up the roles passed to the filter.
      b->nodes_.emplace(node.Name, node);
    }
  }

  // Options run after the clients exist, and the first failing one stops InitWith.
  for (const BootstrapOption& option : options) {
    if (Error err = option(*b)) return Errorf("while setting bootstrap option: %s", err);
  }
  // Falling back to a discarding logger means logger_ is set from here on.
  if (!b->logger_) b->logger_ = NewDiscardLogger();

  const std::string& home = b->home_dir_.Path();
  // A colon-separated list: the certificates directory first, then the system one.
  SetEnv("SSL_CERT_DIR", env.certs_dir.Path() + ":/etc/ssl/certs");
  SetEnv("HELM_CACHE_HOME", home + "/.cache/helm");
  SetEnv("HELM_CONFIG_HOME", home + "/.config/helm");
  SetEnv("HELM_DATA_HOME", home + "/.local/share/helm");
  return b;
}

Bootstrap::~Bootstrap() = default;

// Runs fn once on its own thread and blocks until it reports. The task logs desc on the root
// logger, gives fn a child logger named "cluster" and the directory "tmp" under the temporary
// directory.
void Bootstrap::Run(std::string_view desc, const RunFn& fn) {
  if (!err_.empty()) {
    logger_->Warnf("%s: skipped due to a previous bootstrap error", desc);
    return;
  }
  auto channel = std::make_shared<Channel>();
  std::vector<std::unique_ptr<Task>> tasks;
  StartTask(tasks, *channel, [this, channel, fn, desc = std::string(desc)] {
    Logger logger = logger_->New("cluster");
    logger_->Info(desc);
    drovofs::Dir dir = tmp_dir_.Subdir("tmp");
    drovo::Error result;
    if (drovo::Error err = dir.Create()) {
      result = Errorf("while creating %s: %s", dir.Path(), err);
    } else {
      result = CallGuarded([&]() -> drovo::Error {
        if (drovo::Error err = fn(ctx_, *this, dir, logger)) {
          // Await adds its own prefix too, so fn failing with "kubectl failed" ends up as: error
          // during "Deploy" error during "Deploy": kubectl failed.
          return Errorf("error during %q: %s", desc, err);
        }
        return {};
      });
    }
    // The logger is closed before Send, so closing is finished before Await can count this result.
    logger.Close();
    channel->Send(std::move(result));
  });
  Await(desc, tasks, *channel);
}

// The filter is called on the calling thread for each client in clients_ order; each selected node
// then gets a task with a logger and a directory named after the node.
void Bootstrap::RunOnNodes(std::string_view desc, const RunNodeFn& fn, const FilterFn& filter) {
  if (!err_.empty()) {
    logger_->Warnf("%s: skipped due to a previous bootstrap error", desc);
    return;
  }
  if (!Config.IsSSHEnabled()) {
    // Recording this error also makes every later Run and RunOnNodes skip.
    err_.Append(Errorf("error during %q %s", desc,
                       "RunOnNodes can only be used with mode ssh, use Run instead"));
    return;
  }
  auto channel = std::make_shared<Channel>();
  std::vector<std::unique_ptr<Task>> tasks;
  // Roles passed to the filter for a client with no entry in nodes_.
  static const std::vector<std::string> kNoRoles;
  for (sshclient::Client& client : clients_) {
    const std::string& name = client.Name();
    auto node = nodes_.find(name);
    const std::vector<std::string>& roles = node != nodes_.end() ? node->second.Roles : kNoRoles;
    bool selected = false;
    // A filter that throws leaves selected false, so the node is skipped and the error recorded;
    // later nodes in this same call are still filtered and started.
    drovo::Error panic = CallGuarded([&]() -> drovo::Error {
      selected = filter(name, roles);
      return {};
    });
    if (panic) err_.Append(Errorf("error during %q %s", desc, panic));
    if (!selected) continue;
    // desc is logged once, when the first node is selected; selecting none logs nothing.
    if (tasks.empty()) logger_->Info(desc);
    // The task holds a reference into clients_; Await joins the thread before RunOnNodes returns.
    StartTask(tasks, *channel, [this, channel, fn, &client] {
      const std::string& node_name = client.Name();
      Logger logger = logger_->New(node_name);
      drovofs::Dir dir = tmp_dir_.Subdir(node_name);
      drovo::Error result;
      if (drovo::Error err = dir.Create()) {
        result = Errorf("while creating %s: %s", dir.Path(), err);
      } else {
        result = CallGuarded([&]() -> drovo::Error {
          if (drovo::Error err = fn(ctx_, *this, client, dir, logger)) {
            // Await's prefix makes this read e.g.: error during "Configure" on node n2: boom n2.
            return Errorf("on node %s: %s", node_name, err);
          }
          return {};
        });
      }
      logger.Close();
      channel->Send(std::move(result));
    });
  }
  // With no task there is nothing to await, and no cancellation callback is registered.
  if (tasks.empty()) return;
  Await(desc, tasks, *channel);
}

// The task is kept in tasks even when its thread fails to start; the result sent instead keeps the
// result count equal to tasks.size().
void Bootstrap::StartTask(std::vector<std::unique_ptr<Task>>& tasks, Channel& channel,
                          std::function<void()> body) {
  auto task = std::make_unique<Task>();
  try {
    task->thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    // No thread: the task ends at once with the reason as its result.
    channel.Send(Errorf("while starting a task: %s", std::string(e.what())));
  }
  tasks.push_back(std::move(task));
}

// Waits for exactly one result per task. A cancellation wakes the wait once: it is logged,
// "cancelled by user" is recorded only when no error exists yet, and waiting continues without
// wake-ups until every task reports.
void Bootstrap::Await(std::string_view desc, std::vector<std::unique_ptr<Task>>& tasks,
                      Channel& channel) {
  size_t count = tasks.size();
  CancelRegistration on_cancel = ctx_.OnCancel([&channel] { channel.Wake(); });
  bool interrupted = false;
  while (count > 0) {
    // After the first wake-up false is passed, because woken_ stays set and would otherwise end
    // every further wait at once.
    std::optional<drovo::Error> result = channel.Receive(!interrupted);
    if (!result) {
      interrupted = true;
      logger_->Infof("Interruption requested by user, waiting %q to finish", desc);
      if (err_.empty()) err_.Append(drovo::Error::New("cancelled by user"));
      continue;
    }
    --count;
    // An empty Error is success and adds nothing.
    if (*result) err_.Append(Errorf("error during %q %s", desc, *result));
  }
  // The callback refers to channel, so it is unregistered before this method returns.
  on_cancel.Reset();
  for (auto& task : tasks) {
    if (task->thread.joinable()) task->thread.join();
  }
}

// Stored functions run only through Error(true), last-registered first.
void Bootstrap::RunOnExit(ExitFn fn) { exit_fns_.push_back(std::move(fn)); }

// The state is written even when errors were recorded; encoding or writing failures are added to
// them before Error(run_exit) builds the result.
drovo::Error Bootstrap::SaveState(bool run_exit) {
  auto text = EncodeState(*State);
  if (!text.ok()) {
    err_.Append(text.error());
  } else {
    std::string path = state_file_.Path();
    drovo::Error err = state_file_.Parent().ChainError();
    // The write is attempted only when the parent directory step reports no error.
    if (!err) err = WriteStateFile(path, *text);
    if (err) err_.Append(err);
  }
  return this->Error(run_exit);
}

// With run_exit every exit function gets the error as it was before any ran, and their failures
// are appended; e.g. two errors plus two failing exit functions give four. exit_fns_ is not
// cleared, so a second Error(true) runs them again.
drovo::Error Bootstrap::Error(bool run_exit) {
  if (run_exit) {
    drovo::Error before = err_.ToError();
    for (auto it = exit_fns_.rbegin(); it != exit_fns_.rend(); ++it) {
      drovo::Error err = CallGuarded([&] { return (*it)(before); });
      if (err) err_.Append(err);
    }
  }
  return err_.ToError();
}

void Bootstrap::AppendError(drovo::Error err) { err_.Append(std::move(err)); }

// Linear search by name; the pointer refers into clients_.
Result<sshclient::Client*> Bootstrap::GetClient(std::string_view name) {
  for (sshclient::Client& client : clients_) {
    if (client.Name() == name) return &client;
  }
  return Errorf("no client for %s", name);
}

// The path is kept and also exported as KUBECONFIG for the whole process.
void Bootstrap::SetKubeConfig(std::string path) {
  kube_config_ = std::move(path);
  SetEnv("KUBECONFIG", kube_config_);
}

void Bootstrap::HTTPSProxyHijack(std::string_view orig, std::string_view to) {
  // Without WithHTTPSProxy there is no proxy and the call does nothing.
  if (https_proxy_) https_proxy_->Hijack(orig, to);
}

}  // namespace drovo::cluster
