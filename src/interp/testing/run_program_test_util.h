// Test helper: runs a Go program through the gointerp binary (a program runs once per process).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "run_program.h"

namespace drovo::interp {

// Runs `program` with gointerp; returns its stdout+stderr, interleaved as written, and sets
// *status to the exit status (-1 when a signal ended it).
inline std::string RunProgram(const std::string& program, int* status) {
  char dir[] = "/tmp/interp-program-XXXXXX";
  if (!mkdtemp(dir)) return "mkdtemp failed";
  std::string file = std::string(dir) + "/main.go";
  std::ofstream(file) << program;
  drovo::testing::ProgramOptions options;
  options.merge_stderr = true;
  drovo::testing::ProgramResult run =
      drovo::testing::RunProgram(GOINTERP_PATH, {"run", file}, options);
  *status = run.status;
  std::remove(file.c_str());
  rmdir(dir);
  return run.out + run.err;  // err holds why gointerp could not start, if it did not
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
