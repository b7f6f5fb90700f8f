/*
 * Runs `go list -e -deps -json` for a pattern in a directory and turns each JSON object the
 * command prints into a ListedPackage. GoListDeps starts the process with stdin closed and both
 * outputs captured, and a failing exit status becomes an error that carries the trimmed standard
 * error. Successful output is read as a stream of concatenated objects, each passed through
 * FromJson, which reads only the fields it knows and leaves absent ones empty or false.
 * Per-package errors stay inside the records rather than failing the call.
 */
#include "go_list.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/context.h"
#include "base/process.h"

namespace drovo::goplugin {
namespace {

// Joins position and message as "pos: err". Without Pos the message stands alone; with Pos but no
// Err the result ends in ": ".
std::string ErrorText(const nlohmann::json& e) {
  std::string pos = e.value("Pos", "");
  std::string err = e.value("Err", "");
  return pos.empty() ? err : pos + ": " + err;
}

ListedPackage FromJson(const nlohmann::json& j) {
  ListedPackage p;
  p.import_path = j.value("ImportPath", "");
  p.name = j.value("Name", "");
  p.dir = j.value("Dir", "");
  p.standard = j.value("Standard", false);
  p.dep_only = j.value("DepOnly", false);
  if (auto it = j.find("GoFiles"); it != j.end())
    for (const auto& f : *it) p.go_files.push_back(f.get<std::string>());
  if (auto it = j.find("ImportMap"); it != j.end())
    for (const auto& [from, to] : it->items()) p.import_map[from] = to.get<std::string>();
  // Only an object-valued Error is read; any other value leaves error empty.
  if (auto it = j.find("Error"); it != j.end() && it->is_object()) p.error = ErrorText(*it);
  if (auto it = j.find("DepsErrors"); it != j.end())
    for (const auto& e : *it) p.deps_errors.push_back(ErrorText(e));
  return p;
}

}  // namespace

Result<std::vector<ListedPackage>> GoListDeps(const std::string& dir, const std::string& pattern) {
  Result<RunResult> run =
      RunProgram(Context::Background(),
                 ProcessOptions{.argv = {"go", "list", "-e", "-deps", "-json", "--", pattern},
                                .dir = dir,
                                .stdin_mode = Stdio::kNull,
                                .stdout_mode = Stdio::kPipe,
                                .stderr_mode = Stdio::kPipe});
  if (!run) return run.error();
  if (!run->status.success()) {
    std::string err = run->stderr_text;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    return Error::New("go list: " + run->status.String() + ": " + err);
  }
  // The output is a sequence of JSON objects, one per package.
  std::vector<ListedPackage> packages;
  std::istringstream in(run->stdout_text);
  try {
    // Whitespace is skipped before peeking, so trailing newlines end the loop instead of handing
    // the parser an empty remainder.
    while ((in >> std::ws).peek() != std::char_traits<char>::eof()) {
      nlohmann::json j;
      in >> j;
      packages.push_back(FromJson(j));
    }
  } catch (const nlohmann::json::exception& e) {
    // One malformed object fails the whole listing, and the packages already parsed are discarded.
    return Error::New(std::string("go list: reading its output: ") + e.what());
  }
  return packages;
}

}  // namespace drovo::goplugin
