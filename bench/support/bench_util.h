// What the benchmark programs share: timing, medians, and the peer they compare SSH work with
// (one OpenSSH client process per command).
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/path.h"
#include "base/process.h"

namespace drovo::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Starts `ssh` running `command` as `user` on 127.0.0.1:`port`, non-interactive, its host key
// recorded in `known_hosts`, all streams discarded.
inline Result<Process> StartOpenSsh(const std::string& user, int port,
                                    const std::string& known_hosts, const std::string& command) {
  ProcessOptions options;
  options.argv = {"ssh",
                  "-o",
                  "BatchMode=yes",
                  "-o",
                  "StrictHostKeyChecking=accept-new",
                  "-o",
                  "UserKnownHostsFile=" + known_hosts,
                  "-p",
                  std::to_string(port),
                  user + "@127.0.0.1",
                  command};
  options.stdin_mode = Stdio::kNull;
  options.stdout_mode = Stdio::kNull;
  options.stderr_mode = Stdio::kNull;
  return Process::Start(Context::Background(), options);
}

}  // namespace drovo::bench
