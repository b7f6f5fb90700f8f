// Test helper: runs a Go program in a child process (a program runs once per process) and
// returns its exit status and output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interp/interp.h"

namespace drovo::interp {

struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

inline RunResult RunGo(const std::string& text, std::vector<std::string> args = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    RunOptions options;
    options.args = std::move(args);
    int status = RunMain({{"main.go", text}}, options);
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(fds[1]);
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

}  // namespace drovo::interp
