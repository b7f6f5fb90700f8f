// Loads a module tree made from the input: go.mod, vendor/modules.txt and the text of the Go file
// each listed package holds (the three parts separated by NUL bytes), then resolves the module's
// own package and every listed one. Reading go.mod, the vendor list and the files' build
// constraints must give a package or an error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "load/package_loader.h"
#include "load/source_fs.h"

using drovo::interp::MemFS;
using drovo::interp::PackageLoader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t nul = in.find('\0');
    parts[i] = in.substr(0, nul);
    in = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  }
  std::map<std::string, std::string> files;
  files["m/go.mod"] = std::string(parts[0]);
  files["m/vendor/modules.txt"] = std::string(parts[1]);
  files["m/a.go"] = std::string(parts[2]);
  std::string module = drovo::interp::ModulePath(parts[0]);
  auto listed = drovo::interp::VendoredPackages(parts[1]);
  int n = 0;
  for (const std::string& path : listed) {
    if (++n > 8) break;
    files["m/vendor/" + path + "/p.go"] = std::string(parts[2]);
  }
  PackageLoader::Options options;
  options.fs = std::make_shared<MemFS>(std::move(files));
  options.module_root = "m";
  auto loader = PackageLoader::New(std::move(options));
  if (!loader.ok()) return 0;
  (void)(*loader)->Root((*loader)->module_path());
  n = 0;
  for (const std::string& path : listed) {
    if (++n > 8) break;
    (void)(*loader)->Root(path);
  }
  return 0;
}
