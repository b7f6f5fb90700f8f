#include "pluginhost/host.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "container/plugin_env.h"
#include "image/image.h"
#include "json/json.h"
#include "package_tree.h"
#include "pluginhost/module_path.h"
#include "pluginhost/package_fs.h"
#include "rt/native.h"

namespace drovo::pluginhost {
namespace {

// An OCI image configuration document; only its `config` object is kept.
struct OciImageConfig {
  container::ImageConfig config;
};
DROVO_RT_RECORD(OciImageConfig)
void DescribeRt(rt::RecordDescriber<OciImageConfig>& d) {
  d.Named("drovo.io/drovo/internal/interpreter", "ociImageConfig");
  d.Field("Config", &OciImageConfig::config, R"t(json:"config,omitempty")t");
}

// The process's argument list, which plugin code sees as os.Args.
std::vector<std::string> ProcessArgs() {
  std::vector<std::string> args;
  Result<std::string> cmdline = fs::ReadFile("/proc/self/cmdline");
  if (!cmdline) return args;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    size_t end = std::min(rest.find('\0'), rest.size());
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return args;
}

// Puts the package in `source_dir` of `img` into `tree`; returns its module path.
Result<std::string> AddPackageTo(PackageTree& tree, const image::Image& img,
                                 const std::string& source_dir, bool data_partition) {
  std::shared_ptr<PackageFS> fs;
  if (img.IsDir()) {
    fs = NewDirPackageFS(img.Path, source_dir);
  } else if (img.IsSIF()) {
    Result<std::shared_ptr<PackageFS>> squash =
        NewSquashfsPackageFS(img, source_dir, data_partition);
    if (!squash) return squash.error();
    fs = std::move(*squash);
  } else {
    return Error::New("package image format not recognized");
  }
  std::string go_mod = path::Join(fs->Path(), "go.mod");
  Result<std::string> text = fs->ReadFile(go_mod);
  if (!text) return Error::New(Sprintf("while reading %s: %s", go_mod, text.error().message()));
  std::string module = ModulePath(*text);
  if (module.empty()) return Error::New(Sprintf("no module path found for image %s", img.Name));
  tree.Add(module, std::move(fs));
  return module;
}

// A plugin ID names a file of the plugin image configuration directory: one path element.
bool ValidPluginId(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// Stores the image configuration of every "oci-config.json" object of `img`, in file order.
Error StoreImageConfigs(const image::Image& img, const std::string& path) {
  struct stat st {};
  uint64_t file_size = ::fstat(img.File.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  for (const image::Section& section : img.Sections) {
    if (section.Name != kImageConfigSection) continue;
    // A descriptor may claim more than the file holds: read what is there.
    uint64_t avail = section.Offset < file_size ? file_size - section.Offset : 0;
    std::string bytes(std::min(section.Size, avail), '\0');
    Result<size_t> n = fs::PreadFull(
        img.File.get(), {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}, section.Offset);
    if (!n) {
      return Error::New(
          Sprintf("while reading plugin image config from %s: %s", path, n.error().message()));
    }
    bytes.resize(*n);
    OciImageConfig image;
    if (Error err = json::Unmarshal(bytes, image)) {
      return Error::New(
          Sprintf("while reading plugin image config from %s: %s", path, err.message()));
    }
    auto label = image.config.Labels.find(std::string(kPluginIdLabel));
    if (label == image.config.Labels.end() || label->second.empty())
      return Error::New(Sprintf("missing plugin_id label in plugin image config %s", path));
    // The ID becomes a file name: anything else than one path element would write elsewhere.
    if (!ValidPluginId(label->second)) {
      return Error::New(
          Sprintf("invalid plugin_id label %q in plugin image config %s", label->second, path));
    }
    if (Error err = container::WritePluginImageConfig(label->second, image.config))
      return Error::New(Sprintf("while saving plugin image config: %s", err.message()));
  }
  return Error();
}

}  // namespace

Go Go::New(Context ctx, bool inside_container) {
  std::set<std::string> tags;
  if (inside_container) tags.emplace(kPluginBuildTag);
  return Go(std::move(ctx), std::move(tags));
}

Error Go::AddPackage(const std::string& path, const std::string& source_dir, bool provisioner) {
  // The image's file (a SIF image's only handle) is closed when `img` goes out of scope.
  Result<image::Image> img = image::Load(path);
  if (!img) return img.error();
  bool data_partition = img->IsSIF() && provisioner;

  auto tree = std::make_shared<PackageTree>();
  Result<std::string> module = AddPackageTo(*tree, *img, source_dir, data_partition);
  if (!module) return module.error();

  interp::InstanceOptions options;
  options.fs = std::make_shared<TreeSource>(tree);
  options.gopath = std::string(kGopath.substr(1));  // the tree's root is the host's "/"
  options.build_tags = build_tags_;
  options.args = ProcessArgs();
  // The interpreter has no restricted mode: plugin code may use the whole standard library
  // (processes, environment, exit) as it is.
  auto created = interp::Instance::New(std::move(options));
  if (!created) return created.error();
  std::shared_ptr<interp::Instance> instance = std::move(*created);
  instances_.push_back(instance);

  // No symbol tables are added per instance: the tool's packages are registered process-wide as
  // host packages, which every instance imports like Go source. Tables of compiled plugin
  // symbols (plugin.so beside the package, tools built with drovo_goplugin) are not supported
  // by this build: a compiled dependency library in the package directory plays no part.

  Error evaluated = instance->Eval(ctx_, *module);
  // Every package is loaded by now: the image's partition is not read again.
  tree->Release();
  if (evaluated) return evaluated;
  if (img->IsDir()) return Error();
  return StoreImageConfigs(*img, path);
}

}  // namespace drovo::pluginhost
