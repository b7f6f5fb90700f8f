// Runs a short command on N "nodes" in parallel (N clients of one loopback sshd) through our
// client, then through N parallel `ssh` processes, and prints both times and their ratio.
//
// Usage: sshclient_bench [N]   (default 50)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_util.h"
#include "sshclient/client.h"
#include "sshd_fixture.h"

using namespace drovo;
using namespace drovo::sshclient;
using bench::Clock;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 50;
  auto dir = fs::TempDir::Make("drovo-sshclient-bench-");
  auto agent = sshclient::testing::Agent::Start();
  if (!dir.ok() || !agent.ok()) return 1;
  std::string key = path::Join(dir->path(), "id");
  if (sshclient::testing::MakeKey(key)) return 1;
  auto sshd = sshclient::testing::Sshd::Start("MaxStartups 500\n");
  if (!sshd.ok() || (*sshd)->Authorize(key + ".pub")) return 1;
  std::string user = sshclient::testing::CurrentUser();
  Config config{(*sshd)->addr(), user, key};

  // Warm-up: records the host key and adds the key to the agent.
  {
    auto c = Client::New("warm", &config, {WithKnownHostsDir(dir->path())});
    if (!c.ok()) return 1;
    auto s = c->NewSession();
    if (!s.ok() || s->Run("true")) return 1;
  }

  auto start = Clock::now();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      auto c = Client::New(Sprintf("node%d", i), &config, {WithKnownHostsDir(dir->path())});
      if (!c.ok()) {
        ++failures;
        return;
      }
      auto s = c->NewSession();
      if (!s.ok() || s->Run("echo ok >/dev/null")) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  double ours = std::chrono::duration<double>(Clock::now() - start).count();

  start = Clock::now();
  std::vector<Process> processes;
  for (int i = 0; i < n; ++i) {
    auto p = bench::StartOpenSsh(user, (*sshd)->port(), path::Join(dir->path(), "known_hosts"),
                                 "echo ok >/dev/null");
    if (!p.ok()) return 1;
    processes.push_back(std::move(*p));
  }
  int ssh_failures = 0;
  for (auto& p : processes) {
    auto st = p.Wait();
    if (!st.ok() || !st->success()) ++ssh_failures;
  }
  double theirs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "%d parallel commands: sshclient %.2f s (%d failed), ssh processes %.2f s (%d failed), "
      "ratio sshclient/ssh %.2f\n",
      n, ours, failures.load(), theirs, ssh_failures, ours / theirs);
  return failures == 0 && ssh_failures == 0 ? 0 : 1;
}
