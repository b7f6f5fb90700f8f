// Runs a short command on N nodes (N node entries served by one loopback sshd) through the
// bootstrap object's RunOnNodes, then through N parallel `ssh` processes, and prints the times
// and their ratio. RunOnNodes is timed once cold (connecting) and then with its connections up,
// which is how a deployment uses it after its first run.
//
// Usage: cluster_bench [N] [rounds]   (defaults 50, 5)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "bench_util.h"
#include "cluster/bootstrap.h"
#include "sshd_fixture.h"

using namespace drovo;
using bench::Clock;
using bench::Median;
using bench::Seconds;

// Sets up one loopback sshd that trusts a fresh key, builds a configuration whose n nodes all
// point at it, and times RunOnNodes once cold and then `rounds` times warm. It then times n
// parallel ssh processes per round and prints the medians and ratios. The exit status is 0 only
// when RunOnNodes reported no error and every ssh process succeeded.
int main(int argc, char** argv) {
  // std::atoi reads a non-numeric argument as 0.
  int n = argc > 1 ? std::atoi(argv[1]) : 50;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto dir = fs::TempDir::Make("drovo-cluster-bench-");
  auto agent = sshclient::testing::Agent::Start();
  if (!dir.ok() || !agent.ok()) return 1;
  std::string key = path::Join(dir->path(), "id");
  // MakeKey returns an Error, which is true on failure.
  if (sshclient::testing::MakeKey(key)) return 1;
  // Raises sshd's limit on concurrent unauthenticated connections, so that n simultaneous
  // handshakes are not refused.
  auto sshd = sshclient::testing::Sshd::Start("MaxStartups 500\n");
  if (!sshd.ok() || (*sshd)->Authorize(key + ".pub")) return 1;
  std::string user = sshclient::testing::CurrentUser();

  std::string doc =
      Sprintf("ssh:\n  profiles:\n    p: {user: %s, key: %s, port: %d}\ncluster:\n  nodes:\n", user,
              key, (*sshd)->port());
  for (int i = 0; i < n; ++i) {
    doc +=
        Sprintf("    - {name: node%d, roles: [worker], ssh: {host: 127.0.0.1, profile: p}}\n", i);
  }
  // For the bootstrap plugin kind, supplies one plugin config with the SSH annotation set to
  // "true". For every other kind it returns an empty list.
  auto loader = [](config::PluginKind kind,
                   const std::vector<std::string>&) -> Result<std::vector<config::PluginConfig>> {
    std::vector<config::PluginConfig> out;
    if (kind != config::BootstrapPlugin) return out;
    config::PluginConfig c;
    c.ID = "bench";
    c.Annotations[config::EnableSSHAnnotation] = "true";
    out.push_back(std::move(c));
    return out;
  };
  auto config = config::Parse(doc, true, loader);
  if (!config.ok()) {
    std::fprintf(stderr, "%s\n", config.error().message().c_str());
    return 1;
  }
  cluster::InitEnv env;
  drovofs::Dir root = drovofs::FromPath(dir->path());
  // The state file, home and certificate directories all live under the temporary directory.
  env.state_file = root.Subdir(".drovo").File("drovo.state");
  env.home_dir = root;
  env.certs_dir = root.Subdir(".certs");
  env.client_options = {sshclient::WithKnownHostsDir(dir->path())};
  auto b = cluster::InitWith(env, Context::Background(), *config, {}, {});
  if (!b.ok()) {
    std::fprintf(stderr, "%s\n", b.error().message().c_str());
    return 1;
  }
  // Runs once per node: opens a session on that node's client, runs a command with its output
  // discarded, and returns the session's Error.
  auto command = [](const Context&, cluster::Bootstrap&, sshclient::Client& client,
                    const drovofs::Dir&, const cluster::Logger&) -> Error {
    auto s = client.NewSession();
    if (!s.ok()) return s.error();
    return s->Run("echo ok >/dev/null");
  };
  // Selects every node, whatever its name or roles.
  auto all = [](const std::string&, const std::vector<std::string>&) { return true; };

  // This first run includes setting up the connections.
  auto start = Clock::now();
  (*b)->RunOnNodes("cold", command, all);
  double cold = Seconds(start);
  std::vector<double> warm;
  for (int r = 0; r < rounds; ++r) {
    start = Clock::now();
    (*b)->RunOnNodes("warm", command, all);
    warm.push_back(Seconds(start));
  }
  Error ours_err = (*b)->Error(false);

  std::vector<double> theirs;
  int ssh_failures = 0;
  // Each round starts all n processes before waiting for any, so a round lasts as long as its
  // slowest process.
  for (int r = 0; r < rounds; ++r) {
    start = Clock::now();
    std::vector<Process> processes;
    for (int i = 0; i < n; ++i) {
      auto p = bench::StartOpenSsh(user, (*sshd)->port(), path::Join(dir->path(), "known_hosts"),
                                   "echo ok >/dev/null");
      if (!p.ok()) return 1;
      processes.push_back(std::move(*p));
    }
    for (auto& p : processes) {
      auto st = p.Wait();
      // A failed wait and an unsuccessful exit both count as one failure.
      if (!st.ok() || !st->success()) ++ssh_failures;
    }
    theirs.push_back(Seconds(start));
  }
  // Median sorts and takes element size/2; with rounds = 5 that is the third fastest.
  double ours_warm = Median(warm);
  double ssh = Median(theirs);
  // A ratio above 1 means RunOnNodes took longer than the ssh processes.
  std::printf(
      "%d nodes: RunOnNodes cold %.3f s, with connections up %.3f s (median of %d)%s; "
      "%d parallel ssh processes %.3f s (median of %d, %d failed); ratio RunOnNodes/ssh: "
      "cold %.2f, connections up %.2f\n",
      n, cold, ours_warm, rounds, ours_err ? " FAILED" : "", n, ssh, rounds, ssh_failures,
      cold / ssh, ours_warm / ssh);
  if (ours_err) std::fprintf(stderr, "%s", ours_err.message().c_str());
  return !ours_err && ssh_failures == 0 ? 0 : 1;
}
