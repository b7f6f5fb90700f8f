// Extract: locates the package and its dependencies with the Go command, type-checks them with
// the interpreter's checker (standard packages come from the interpreter's own library) and
// generates the symbol file.
#include <map>
#include <memory>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "check/checker.h"
#include "generate.h"
#include "go_list.h"
#include "goplugin/symbols.h"
#include "load/std_loader.h"

namespace drovo::goplugin {
namespace {

// Sources of the listed non-standard packages, read from their directories; every other path
// is the standard library's.
class ListedResolver {
 public:
  // The stored pointers refer into `listed`, which must outlive the resolver; all import maps
  // merge into one table.
  explicit ListedResolver(const std::vector<ListedPackage>& listed) {
    for (const ListedPackage& p : listed) {
      by_path_[p.import_path] = &p;
      for (const auto& [from, to] : p.import_map) import_map_[from] = to;
    }
  }

  // Unlisted paths come from the standard loader. Listed ones are read from disk once and cached,
  // so repeated imports share one PackageSource that stays valid while the resolver lives.
  const interp::PackageSource* Resolve(const std::string& import_path) {
    std::string path = import_path;
    if (auto it = import_map_.find(path); it != import_map_.end()) path = it->second;
    auto listed = by_path_.find(path);
    if (listed == by_path_.end()) return std_.Resolve(path);
    if (listed->second->standard) {
      // The interpreter's own library first; the toolchain's source for the packages it lacks
      // (only their declarations matter here).
      if (const interp::PackageSource* src = std_.Resolve(path)) return src;
    }
    if (auto it = sources_.find(path); it != sources_.end()) return it->second.get();
    auto src = std::make_unique<interp::PackageSource>();
    for (const std::string& name : listed->second->go_files) {
      std::string file = path::Join(listed->second->dir, name);
      Result<std::string> text = fs::ReadFile(file);
      // One unreadable file makes the package unresolvable, and nothing is cached for it.
      if (!text) return nullptr;
      src->files.emplace_back(file, std::move(*text));
    }
    return (sources_[path] = std::move(src)).get();
  }

 private:
  std::map<std::string, const ListedPackage*> by_path_;
  std::map<std::string, std::string> import_map_;
  std::map<std::string, std::unique_ptr<interp::PackageSource>> sources_;
  interp::StdLoader std_;
};

}  // namespace

std::string SymbolTableKey(std::string_view import_path, std::string_view name) {
  return std::string(import_path) + "/" + std::string(name);
}

Result<std::string> Extractor::Extract(std::string_view id, const Writer& writer) const {
  // An empty Dir means the current directory.
  Result<std::vector<ListedPackage>> listed = GoListDeps(Dir.empty() ? "." : Dir, std::string(id));
  if (!listed) return Error::New(Sprintf("while loading package: %s", listed.error().message()));

  std::string last_error;
  std::vector<const ListedPackage*> roots;
  // Any package error or dependency error fails the run, but only the last one seen is reported.
  // Exactly one package may be a root rather than a dependency, so a pattern matching several is
  // rejected.
  for (const ListedPackage& p : *listed) {
    if (!p.error.empty()) last_error = p.error;
    if (!p.deps_errors.empty()) last_error = p.deps_errors.back();
    if (!p.dep_only) roots.push_back(&p);
  }
  if (!last_error.empty()) return Error::New(Sprintf("while visiting package: %s", last_error));
  if (roots.size() != 1) return Error::New("no package found");

  ListedResolver sources(*listed);
  // Captures `sources` by reference, so the resolver is valid only during this call; a missing
  // source becomes an import error instead of a null.
  interp::PackageResolver resolver = [&sources](const std::string& path, const interp::Package&) {
    interp::ResolvedImport resolved{.path = path, .src = sources.Resolve(path)};
    if (!resolved.src) resolved.error = "cannot find package \"" + path + "\"";
    return resolved;
  };
  interp::Program prog;
  std::vector<interp::CheckError> errors;
  const interp::PackageSource* root_src = sources.Resolve(roots[0]->import_path);
  interp::Package* pkg =
      root_src ? prog.Load(roots[0]->import_path, *root_src, resolver, &errors) : nullptr;
  // Only the first check error is reported, prefixed with its position.
  if (!pkg || !errors.empty()) {
    std::string text = errors.empty()
                           ? "cannot load " + roots[0]->import_path
                           : prog.PosString(errors.front().pos) + ": " + errors.front().message;
    return Error::New(Sprintf("while visiting package: %s", text));
  }

  Result<std::string> content = GenerateSymbols(prog, *pkg, Dest);
  if (!content)
    return Error::New(Sprintf("while generating package symbols: %s", content.error().message()));
  if (Error err = writer(*content))
    return Error::New(Sprintf("while writing package symbols: %s", err.message()));
  // Returns the checked package's import path, not the requested id, so a relative id comes back
  // as the full path.
  return pkg->path;
}

}  // namespace drovo::goplugin
