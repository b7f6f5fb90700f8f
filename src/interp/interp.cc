// The development driver: runs a main package through an embedding Instance, the way the go
// command would, and reports failures with Go's exit statuses.
#include "interp/interp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/instance_state.h"
#include "interp/host.h"
#include "load/package_loader.h"
#include "load/std_loader.h"

namespace drovo::interp {

namespace {

// The files of one package given in memory, shown under the names they were given.
class FilesFS : public SourceFS {
 public:
  // Keys each file by its base name (the text after the last '/', or the whole name when there is
  // none), so "cmd/a.go" is read as "a.go"; a later file with the same base name replaces an
  // earlier one.
  explicit FilesFS(const std::vector<SourceFile>& files) {
    for (const SourceFile& f : files) {
      std::string key = f.name.substr(f.name.rfind('/') + 1);
      files_[key] = {f.name, f.text};
    }
  }
  // Only the root directory "" exists; the names come out sorted because `files_` is an ordered
  // map.
  std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const override {
    if (!dir.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [key, file] : files_) names.push_back(key);
    return names;
  }
  std::optional<std::string> ReadFile(const std::string& path) const override {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second.text;
  }
  // Maps a base name back to the name the caller gave, so positions and stack traces show e.g.
  // "cmd/a.go" rather than "a.go".
  std::string DisplayName(const std::string& path) const override {
    auto it = files_.find(path);
    return it == files_.end() ? path : it->second.name;
  }

 private:
  std::map<std::string, SourceFile> files_;
};

std::string WorkDir() {
  std::string dir;
  // getcwd with a null buffer allocates the string, which must be released with free; on failure
  // the result stays empty.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    dir = cwd;
    std::free(cwd);
  }
  return dir;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An absolute path without "." and ".." elements or repeated slashes.
std::string CleanAbsolute(const std::string& path) {
  // A relative path is joined to the working directory, then "", "." and ".." elements are
  // dropped; with cwd "/w", "a/../b//./c" gives "/w/b/c", and ".." at the root stays there ("/.."
  // gives "/").
  std::string abs = !path.empty() && path[0] == '/' ? path : WorkDir() + "/" + path;
  std::vector<std::string> parts;
  for (size_t start = 0; start < abs.size();) {
    size_t end = abs.find('/', start);
    if (end == std::string::npos) end = abs.size();
    std::string part = abs.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The exit status comes from the instance's `exit_status`, which RunMain sets; a failure to create
// the instance (e.g. reading go.mod) is written to fd 2 and gives 1.
int Run(InstanceOptions options, const std::string& dir) {
  options.work_dir = WorkDir();
  Result<std::shared_ptr<Instance>> inst = Instance::New(options);
  if (!inst) {
    std::string text = inst.error().message() + "\n";
    (void)!::write(2, text.data(), text.size());
    return 1;
  }
  // The process exits next: main's thread keeps the interpreter lock, and the instance is left
  // as it is (its goroutines stay parked).
  Instance* raw = (new std::shared_ptr<Instance>(std::move(*inst)))->get();  // never dropped
  InstanceState& s = *HostState(*raw);
  s.hold_lock_after_main = true;
  Runtime* rt = s.rt;
  // A fatal runtime error writes its text, flushes stdio and leaves with status 2 through _exit,
  // so no destructors or atexit handlers run.
  rt->on_fatal = [rt](const std::string& text) {
    rt->write_err(text);
    std::fflush(nullptr);
    ::_exit(2);
  };
  Error err = raw->RunMain(Context::Background(), dir);
  // Compile errors (status 1) are written here; failures with other statuses are not written by
  // this function.
  if (err && s.exit_status == 1) {
    std::string text = err.message() + "\n";
    (void)!::write(2, text.data(), text.size());
  }
  return s.exit_status;
}

}  // namespace

// Loads "runtime" from the embedded library first and "main" only if that succeeded, both into a
// local Program, collecting every check error as "file:line:col: message".
std::vector<std::string> Check(const std::vector<SourceFile>& files) {
  PackageLoader::Options lo;
  lo.fs = std::make_shared<FilesFS>(files);
  Result<std::unique_ptr<PackageLoader>> loader = PackageLoader::New(lo);
  if (!loader) return {loader.error().message()};
  Program prog;
  std::vector<std::string> messages;
  std::vector<CheckError> errors;
  PackageResolver resolver = (*loader)->Resolver();
  const PackageSource* rt_src = SharedStdLoader().Resolve("runtime");
  Package* main = nullptr;
  if (rt_src && prog.Load("runtime", *rt_src, resolver, &errors)) {
    ResolvedImport r = (*loader)->Dir("", "main");
    if (!r.src) return {r.error};
    main = prog.Load("main", *r.src, resolver, &errors);
  }
  for (const CheckError& e : errors) messages.push_back(prog.PosString(e.pos) + ": " + e.message);
  // A load that failed without reporting an error of its own still yields one message.
  if (!main && messages.empty()) messages.push_back("package main: errors in imported packages");
  if (main && messages.empty() && main->name != "main")
    messages.push_back("package " + main->name + " is not a main package");
  return messages;
}

int RunMain(const std::vector<SourceFile>& files, const RunOptions& options) {
  InstanceOptions io;
  io.fs = std::make_shared<FilesFS>(files);
  io.args = options.args;
  return Run(std::move(io), "");
}

int RunPackage(const std::string& dir, const RunOptions& options) {
  std::string abs = CleanAbsolute(dir);
  InstanceOptions io;
  io.args = options.args;
  io.build_tags = options.tags;
  // A module: the nearest directory upwards with a go.mod.
  for (std::string root = abs;; root = root.substr(0, root.rfind('/'))) {
    if (root.empty()) root = "/";
    if (Exists(root + (root == "/" ? "" : "/") + "go.mod")) {
      io.fs = std::make_shared<DirFS>(root);
      // The directory relative to the module root: root "/h/p" and abs "/h/p/cmd" give "cmd"; abs
      // equal to root gives "".
      std::string rel =
          abs.size() > root.size() ? abs.substr(root == "/" ? 1 : root.size() + 1) : "";
      return Run(std::move(io), rel);
    }
    if (root == "/") break;
  }
  // A GOPATH tree: the first $GOPATH entry whose src directory holds `dir`.
  if (const char* gopath = std::getenv("GOPATH")) {
    std::string list = gopath;
    // `<=` lets the last entry after the final ':' be read; empty entries are skipped.
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string gp = list.substr(start, end - start);
      start = end + 1;
      if (gp.empty()) continue;
      gp = CleanAbsolute(gp);
      // The directory must lie strictly under <gp>/src; gp "/go" and abs "/go/src/x" run "src/x"
      // in a tree rooted at "/go", with `gopath` "" naming that root.
      if (!abs.starts_with(gp + "/src/")) continue;
      io.fs = std::make_shared<DirFS>(gp);
      io.gopath = "";
      return Run(std::move(io), abs.substr(gp.size() + 1));
    }
  }
  // A directory of its own, importing standard packages only.
  io.fs = std::make_shared<DirFS>(abs);
  return Run(std::move(io), "");
}

}  // namespace drovo::interp
