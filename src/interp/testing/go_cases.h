// Test helper: a table of small Go programs, each with the output Go 1.19 gives it. Every row
// runs under the interpreter; where the Go toolchain is installed, the rows are also built with
// it (one module, one `go build`) so that each expectation is checked to be Go's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/run_go_test.h"

namespace drovo::interp {

struct GoCase {
  std::string name;     // a C identifier: the test's name and the program's folder
  std::string program;  // a complete main package
  std::string want;     // what Go prints (stdout and stderr together)
  // False where Go's output differs from ours by design (the reason says why in the row).
  bool same_as_go = true;
};

inline std::ostream& operator<<(std::ostream& os, const GoCase& c) { return os << c.name; }

namespace go_cases_detail {

inline std::string Capture(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int ws = ::pclose(p);
  *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return out;
}

inline bool HaveGo() {
  int status = -1;
  Capture("command -v go >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace go_cases_detail

// The outputs of `cases` built and run with the Go toolchain, by name; empty without Go.
inline const std::map<std::string, std::string>& GoOutputs(const std::vector<GoCase>& cases) {
  static std::map<const void*, std::map<std::string, std::string>> cache;
  auto [it, fresh] = cache.try_emplace(&cases);
  if (!fresh || !go_cases_detail::HaveGo()) return it->second;
  char tmpl[] = "/tmp/interp-gocases-XXXXXX";
  if (!::mkdtemp(tmpl)) return it->second;
  std::string dir = tmpl;
  std::ofstream(dir + "/go.mod") << "module cases\n\ngo 1.19\n";
  for (const GoCase& c : cases) {
    if (!c.same_as_go) continue;
    ::mkdir((dir + "/" + c.name).c_str(), 0755);
    std::ofstream(dir + "/" + c.name + "/main.go") << c.program;
  }
  int status = -1;
  std::string log = go_cases_detail::Capture(
      // Offline, and with a cache of its own when there is no home directory to keep one in.
      "cd " + dir + " && mkdir bin && { [ -n \"$HOME\" ] || export GOCACHE=" + dir +
          "/cache; } && GOPROXY=off GOFLAGS= go build -o bin ./... 2>&1",
      &status);
  EXPECT_EQ(status, 0) << "go build of the test programs failed:\n" << log;
  for (const GoCase& c : cases) {
    if (!c.same_as_go || status != 0) continue;
    int run_status = -1;
    it->second[c.name] = go_cases_detail::Capture(
        "cd " + dir + "/" + c.name + " && ../bin/" + c.name + " 2>&1", &run_status);
  }
  go_cases_detail::Capture("rm -rf " + dir, &status);
  return it->second;
}

// Runs one row: the interpreter must print `want`, and so must Go where it is installed.
inline void CheckGoCase(const std::vector<GoCase>& cases, const GoCase& c) {
  RunResult r = RunGo(c.program);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, c.want);
  const auto& go = GoOutputs(cases);
  auto it = go.find(c.name);
  if (it != go.end()) {
    EXPECT_EQ(it->second, c.want) << "the expectation is not Go's output";
  }
}

}  // namespace drovo::interp
