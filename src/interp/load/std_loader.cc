#include "load/std_loader.h"

#include <cstdlib>

#include "lib/embedded.h"
#include "lib/stdlib.h"

namespace drovo::interp {

StdLoader::StdLoader() : glue_(GlueFiles(), "$GOROOT/src"), std_(StdFiles(), "$GOROOT/src") {
  std_build_.tags.insert("math_big_pure_go");
  std_build_.tags.insert("purego");  // golang.org/x/crypto and edwards25519's field
  portable_build_ = std_build_;
  portable_build_.goarch = "riscv64";
  const char* eager = std::getenv("DROVO_INTERP_EAGER");
  eager_ = eager && std::string(eager) == "1";
  RegisterStdlib();
}

// A package the interpreter implements itself has its Go half embedded from lib/<path> (or,
// for a host package, registered with its natives); any other standard package comes from the
// toolchain's source. Natives bind that source's body-less functions and may replace functions
// it implements.
const PackageSource* StdLoader::Resolve(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  const NativePackageDef* def = FindNativePackage(path);
  auto it = sources_.find(path);
  if (it != sources_.end()) {
    if (it->second.def == def) return it->second.src.get();
    // A host package registered anew: programs that loaded the old one keep its sources.
    replaced_.push_back(std::move(it->second.src));
    sources_.erase(it);
  }
  auto src = std::make_unique<PackageSource>();
  AddFiles(glue_, path, src.get());
  if (def && !def->source.empty()) {
    src->files.emplace_back("$GOROOT/src/" + path + "/" + path.substr(path.rfind('/') + 1) + ".go",
                            def->source);
  }
  if (def) {
    for (const auto& [name, text] : def->files) src->files.emplace_back(path + "/" + name, text);
  }
  // A package in the toolchain list takes its files from there; our files, if any, overlay
  // them declaration by declaration.
  std::vector<PackageFile> ours = std::move(src->files);
  src->files.clear();
  AddFiles(std_, path, src.get());
  if (src->files.empty()) {
    src->files = std::move(ours);
  } else {
    src->missing_bodies_panic = true;
    if (!ours.empty()) {
      src->overlay_begin = src->files.size();
      for (auto& f : ours) src->files.push_back(std::move(f));
    }
  }
  if (src->files.empty()) return nullptr;
  if (def) src->natives = &def->funcs;
  // Embedded library source is known to compile, so its bodies wait for their first call
  // (DROVO_INTERP_EAGER=1 checks them all at load, to see that they still do); a host
  // package's source comes from the embedding program and is checked as a whole.
  src->lazy_bodies = !eager_ && !(def && (!def->source.empty() || !def->files.empty()));
  src->process_wide = true;
  const PackageSource* raw = src.get();
  sources_[path] = Cached{std::move(src), def};
  return raw;
}

void StdLoader::AddFiles(const EmbeddedFS& fs, const std::string& dir, PackageSource* src) const {
  std::optional<std::vector<std::string>> names = fs.GoFiles(dir);
  if (!names) return;
  const BuildContext& build =
      dir == "crypto/internal/nistec" || dir == "crypto/elliptic" ? portable_build_ : std_build_;
  for (const std::string& name : *names) {
    std::optional<std::string_view> text = fs.View(dir + "/" + name);
    if (text && build.Includes(name, *text))
      src->files.push_back(PackageFile::Embedded(fs.DisplayName(dir + "/" + name), *text));
  }
}

StdLoader& SharedStdLoader() {
  static auto* loader = new StdLoader;  // parsed sources are referenced by live programs
  return *loader;
}

}  // namespace drovo::interp
