// Where the standard library's packages come from: our own Go halves (lib/<path>) with their
// natives, or else the installed toolchain's source embedded at build time, filtered by the
// build constraints. Every program's resolver falls back to this for standard import paths.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "check/checker.h"
#include "load/build_context.h"
#include "load/source_fs.h"

namespace drovo::interp {

struct NativePackageDef;

class StdLoader {
 public:
  StdLoader();
  // The sources of standard package `path`; nullptr when there is no such package. The result
  // lives as long as the loader. Thread-safe.
  const PackageSource* Resolve(const std::string& path);
  const BuildContext& build() const { return build_; }

 private:
  void AddFiles(const EmbeddedFS& fs, const std::string& dir, PackageSource* src) const;

  EmbeddedFS glue_;
  EmbeddedFS std_;
  BuildContext build_;
  std::mutex mu_;
  // The library's own files also take the tags that select its portable Go code over assembly
  // the interpreter does not run (math/big's).
  BuildContext std_build_;
  // Packages whose portable code is chosen by architecture, not by a tag (the P-256 field):
  // their files are selected as for an architecture without such assembly.
  BuildContext portable_build_;
  bool eager_ = false;  // check every library body when its package loads
  struct Cached {
    std::unique_ptr<PackageSource> src;
    const NativePackageDef* def = nullptr;  // the registration it was made from
  };
  std::map<std::string, Cached> sources_;
  std::vector<std::unique_ptr<PackageSource>> replaced_;
};

// The one standard library of the process, shared by every program (never freed).
StdLoader& SharedStdLoader();

}  // namespace drovo::interp
