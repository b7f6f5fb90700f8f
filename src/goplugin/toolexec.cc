// The tool hook: renames non-standard packages in the compiler's and assembler's package path
// option, in the import configurations of compiler and linker and in the import declarations of
// the compiled sources, then becomes the real tool.
#include <cstdlib>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/process.h"
#include "goplugin/namespace.h"

namespace drovo::goplugin {
namespace {

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The Go command's own work directory ("go-build" + digits), which GOTMPDIR puts under the
// directory given on the command line; that directory itself when there is none.
Result<std::string> FindWorkDir(const std::string& dir) {
  Result<std::vector<std::string>> names = fs::ReadDirNames(dir);
  if (!names) return names.error();
  for (const std::string& name : *names)
    if (HasPrefix(name, "go-build")) return path::Join(dir, name);
  return dir;
}

enum class ToolKind { kCompile, kLink, kAsm, kOther };

ToolKind KindOf(const std::string& tool) {
  std::string base = path::Base(tool);
  if (base == "compile") return ToolKind::kCompile;
  if (base == "link") return ToolKind::kLink;
  if (base == "asm") return ToolKind::kAsm;
  return ToolKind::kOther;
}

// Calls `patch` with every -importcfg path, in argument order.
template <typename Patch>
Error ForEachImportConfig(const std::vector<std::string>& args, Patch&& patch) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (HasPrefix(args[i], "-importcfg=")) {
      if (Error err = patch(args[i].substr(sizeof("-importcfg=") - 1))) return err;
    } else if (args[i] == "-importcfg") {
      // The path must be followed by something (at least the sources or the object).
      if (i + 2 >= args.size()) return Error::New("bad -importcfg option usage");
      if (Error err = patch(args[i + 1])) return err;
      ++i;
    }
  }
  return {};
}

// Namespaces the first -p option's package path.
Error NamespacePackageOption(std::vector<std::string>& args, std::string_view ns) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (HasPrefix(args[i], "-p=")) {
      args[i] = "-p=" + PackageNamespace(std::string_view(args[i]).substr(3), ns);
      return {};
    }
    if (args[i] == "-p") {
      if (i + 2 >= args.size()) return Error::New("bad -p option usage");
      args[i + 1] = PackageNamespace(args[i + 1], ns);
      return {};
    }
  }
  return {};
}

}  // namespace

std::string PackageNamespace(std::string_view path, std::string_view ns) {
  std::string out(ns);
  out += '.';
  out += path;
  return out;
}

bool IsStdPackage(std::string_view path) {
  if (path == "flag" || path == "net/http/httptest" || path == "testing") return false;
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return true;
  return path.substr(0, slash).find('.') == std::string_view::npos;
}

Result<std::vector<std::string>> PrepareToolCommand(std::string_view ns,
                                                    const std::string& work_dir,
                                                    std::string_view import_path,
                                                    std::vector<std::string> args) {
  if (args.empty() || IsStdPackage(import_path)) return args;
  Result<std::string> work = FindWorkDir(work_dir);
  if (!work) return work.error();
  auto resolve = [&](std::string_view p) { return ReplaceAll(std::string(p), "$WORK", *work); };

  ToolKind kind = KindOf(args[0]);
  bool plugin_package = HasPrefix(import_path, ns);
  if (kind == ToolKind::kCompile || kind == ToolKind::kLink) {
    std::string tool = path::Base(args[0]);
    Error err = ForEachImportConfig(args, [&](std::string_view cfg) -> Error {
      if (Error e = PatchImportConfig(resolve(cfg), ns))
        return Error::Wrap(Sprintf("while patching %s import config: %s", tool, e.message()), e);
      return {};
    });
    if (err) return err;
  }
  if (kind == ToolKind::kCompile) {
    for (size_t i = args.size(); i-- > 1 && args[i].ends_with(".go");) {
      std::string file = resolve(args[i]);
      if (Error e = PatchGoSource(file, ns))
        return Error::Wrap(Sprintf("while patching go file %s: %s", file, e.message()), e);
    }
  }
  if ((kind == ToolKind::kCompile || kind == ToolKind::kAsm) && !plugin_package) {
    if (Error err = NamespacePackageOption(args, ns)) return err;
  }
  return args;
}

Error GoToolExecNamespace(std::string_view ns, const std::string& work_dir,
                          const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const char* env = std::getenv("TOOLEXEC_IMPORTPATH");
  Result<std::vector<std::string>> command = PrepareToolCommand(ns, work_dir, env ? env : "", args);
  if (!command) return command.error();
  return Exec(*command, Environ());
}

}  // namespace drovo::goplugin
