// Test helper: runs a Go program through the gointerp binary (a program runs once per process).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace drovo::interp {

// Runs `program` with gointerp; returns its stdout+stderr and sets *status to the exit status.
inline std::string RunProgram(const std::string& program, int* status) {
  char dir[] = "/tmp/interp-program-XXXXXX";
  if (!mkdtemp(dir)) return "mkdtemp failed";
  std::string file = std::string(dir) + "/main.go";
  std::ofstream(file) << program;
  std::string cmd = std::string(GOINTERP_PATH) + " run " + file + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int raw = pclose(p);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::remove(file.c_str());
  rmdir(dir);
  return out;
}

// A program run through gointerp and the output (stdout+stderr) it must give, exiting 0.
struct RunCase {
  const char* name;
  const char* body;  // declarations + main, after "package main"
  const char* want;
};

template <size_t N>
void ExpectRuns(const RunCase (&cases)[N]) {
  for (const RunCase& c : cases) {
    int status = -1;
    std::string out = RunProgram(std::string("package main\n") + c.body + "\n", &status);
    EXPECT_EQ(status, 0) << c.name << "\n" << out;
    EXPECT_EQ(out, c.want) << c.name;
  }
}

}  // namespace drovo::interp
