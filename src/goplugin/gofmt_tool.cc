/*
 * Locates a gofmt binary and pipes Go source through it. FindGofmt tries $GOROOT/bin/gofmt, then a
 * PATH lookup, then asks `go env GOROOT` and checks that tree's bin directory. FormatGoSource
 * keeps the search result in a function-local static, so the search runs at most once per process.
 * Each call feeds the text to gofmt's standard input and returns its standard output.
 */
#include "gofmt_tool.h"

#include <cstdlib>

#include "base/context.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"

namespace drovo::goplugin {
namespace {

std::string TrimSpace(std::string_view s) { return std::string(text::TrimSpace(s)); }

Result<std::string> FindGofmt() {
  // An unset or empty GOROOT is skipped. A set GOROOT without a regular gofmt file falls through
  // to the PATH lookup rather than failing.
  if (const char* root = std::getenv("GOROOT"); root && *root) {
    std::string candidate = path::Join(root, "bin", "gofmt");
    if (fs::IsRegular(candidate)) return candidate;
  }
  if (Result<std::string> found = LookPath("gofmt")) return found;
  Result<RunResult> env =
      RunProgram(Context::Background(), ProcessOptions{.argv = {"go", "env", "GOROOT"},
                                                       .stdin_mode = Stdio::kNull,
                                                       .stdout_mode = Stdio::kPipe,
                                                       .stderr_mode = Stdio::kPipe});
  if (!env) return env.error();
  if (!env->status.success())
    return Error::New("go env GOROOT: " + env->status.String() + ": " +
                      TrimSpace(env->stderr_text));
  // go env prints the root followed by a newline, which is trimmed before "bin/gofmt" is joined to
  // it.
  std::string candidate = path::Join(TrimSpace(env->stdout_text), "bin", "gofmt");
  if (!fs::IsRegular(candidate)) return Error::New("gofmt not found in " + candidate);
  return candidate;
}

}  // namespace

Result<std::string> FormatGoSource(std::string_view text) {
  // Searched once per process: the toolchain does not move while we run.
  static const Result<std::string> gofmt = FindGofmt();
  if (!gofmt) return gofmt.error();
  Result<RunResult> run = RunProgram(Context::Background(),
                                     ProcessOptions{.argv = {*gofmt},
                                                    .stdin_mode = Stdio::kPipe,
                                                    .stdout_mode = Stdio::kPipe,
                                                    .stderr_mode = Stdio::kPipe},
                                     text);
  if (!run) return run.error();
  if (!run->status.success()) {
    std::string message = TrimSpace(run->stderr_text);
    // When gofmt fails without writing to standard error, the message is "gofmt: " followed by the
    // exit status text.
    return Error::New(message.empty() ? "gofmt: " + run->status.String() : message);
  }
  return std::move(run->stdout_text);
}

}  // namespace drovo::goplugin
