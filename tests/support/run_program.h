// Runs an outside program to completion for tests: argument vector only (never a shell), through
// the base process module, with both output streams collected.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/process.h"

namespace drovo::testing {

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when a signal ended the program or it could not start
  int signal = 0;
  bool success() const { return status == 0; }
  // Both streams, for failure messages.
  std::string output() const { return out + err; }
};

struct ProgramOptions {
  // Changes to the test's own environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;    // empty: the test's working directory
  std::string input;  // written to the program's standard input, which is then closed
  // Standard error joins standard output in `out`, interleaved as the program wrote them.
  bool merge_stderr = false;
};

// `program` is a path, or a name looked up in PATH. When it cannot be started, `err` holds why.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const ProgramOptions& options = {}) {
  ProcessOptions process;
  process.argv.push_back(program);
  process.argv.insert(process.argv.end(), args.begin(), args.end());
  if (!options.env.empty()) {
    std::map<std::string, std::string> env;
    for (const std::string& entry : Environ()) {
      size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
      if (value) {
        env[name] = *value;
      } else {
        env.erase(name);
      }
    }
    process.env.emplace();
    for (const auto& [name, value] : env) process.env->push_back(name + "=" + value);
  }
  process.dir = options.cwd;
  process.stdin_mode = Stdio::kPipe;
  process.stdout_mode = Stdio::kPipe;
  process.stderr_mode = options.merge_stderr ? Stdio::kStdout : Stdio::kPipe;
  ProgramResult result;
  auto run = drovo::RunProgram(Context::Background(), std::move(process), options.input);
  if (!run.ok()) {
    result.err = run.error().message();
    return result;
  }
  result.out = std::move(run->stdout_text);
  result.err = std::move(run->stderr_text);
  if (run->status.signal != 0) {
    result.signal = run->status.signal;
  } else {
    result.status = run->status.code;
  }
  return result;
}

}  // namespace drovo::testing
