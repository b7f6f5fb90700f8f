/*
 * Builds the plugin context that deployment commands read. PluginLoader returns a function that
 * config::Parse calls with a plugin kind and a list of images. That function evaluates each
 * image's package through a process-wide, replaceable package loader, then checks what the plugin
 * registry holds. LoadPlugin parses and validates the configuration with that loader, collects
 * each registered plugin's state (keyed by plugin ID), its container mounts and the provisioner
 * image binds into one PluginContext, and attaches it to the command's context for
 * GetPluginContext. Until SetPackageLoader replaces it, the default package loader fails every
 * evaluation.
 */
#include "plugin_context.h"

#include <mutex>

#include "base/gofmt.h"
#include "base/path.h"
#include "drovofs/layout.h"
#include "plugin/plugin.h"

namespace drovo::commands {
namespace {

// Only the address of this constant is used, as the key under which Attach stores and
// GetPluginContext finds the PluginContext; its value is never read.
const int kPluginContextKey = 0;

// Guards the function slot in PackageLoader; being a function-local static, it exists before its
// first use.
std::mutex& LoaderMutex() {
  static std::mutex mu;
  return mu;
}

// Holds the current package loader; until SetPackageLoader replaces it, every evaluation returns
// the error below.
PackageLoadFn& PackageLoader() {
  static PackageLoadFn load = [](const std::string&, bool, bool) {
    return Error::New("plugins cannot be evaluated: this build has no interpreter host yet");
  };
  return load;
}

// The loader is copied under the lock and called outside it, so a long evaluation does not hold
// LoaderMutex, and a loader that calls SetPackageLoader does not deadlock.
Error LoadPackage(const std::string& image, bool provisioner, bool inside) {
  PackageLoadFn load;
  {
    std::lock_guard lock(LoaderMutex());
    load = PackageLoader();
  }
  return load(image, provisioner, inside);
}

// A bootstrap plugin that cannot be loaded or is incomplete is an error, not an exit: a `new`
// that fails here must still remove the environment it started to make.
Result<std::vector<config::PluginConfig>> LoadBootstrap(bool inside) {
  // Inside the container the bootstrap package is evaluated from the container's own root; on the
  // host it comes from the layout's image file.
  std::string image = inside ? "/" : drovofs::ImageFile().Path();
  if (Error err = LoadPackage(image, false, inside)) {
    return Errorf("while loading bootstrap plugin: %w", err);
  }
  // The registry is read only after evaluation, since evaluating the package is what registers the
  // plugin; each missing member is reported with the image path instead of being called empty.
  plugin::BootstrapPlugin p = plugin::GetBootstrapPlugin();
  if (!p.Config) return Errorf("bootstrap plugin %s didn't provide its configuration", image);
  if (!p.Bootstrap) return Errorf("bootstrap plugin %s didn't provide its bootstrap method", image);
  if (!p.State) return Errorf("bootstrap plugin %s didn't provide its state", image);
  Result<config::PluginConfig> c = p.Config();
  if (!c.ok()) return c.error();
  return std::vector<config::PluginConfig>{std::move(*c)};
}

// Evaluates every image in order, stopping at the first failure, then pairs plugins with images by
// position: registered[i] is taken to come from images[i]. The registry is process-wide and only
// grows, so a second call in the same process finds more plugins than images and fails the count
// check.
Result<std::vector<config::PluginConfig>> LoadProvisioners(const std::vector<std::string>& images,
                                                           bool inside) {
  for (const std::string& image : images) {
    if (Error err = LoadPackage(image, true, inside)) return err;
  }
  std::vector<plugin::ProvisionerPlugin> registered = plugin::GetProvisionerPlugins();
  if (registered.size() != images.size()) {
    return Error::New("one or more plugin was not registered correctly");
  }
  std::vector<config::PluginConfig> configs;
  for (size_t i = 0; i < images.size(); ++i) {
    const plugin::ProvisionerPlugin& p = registered[i];
    if (!p.Config) {
      return Errorf("provisioner plugin %s didn't provide its configuration", images[i]);
    }
    if (!p.Provision) {
      return Errorf("provisioner plugin %s didn't provide its provisioning method", images[i]);
    }
    if (!p.State) return Errorf("provisioner plugin %s didn't provide its state", images[i]);
    Result<config::PluginConfig> c = p.Config();
    if (!c.ok()) return c.error();
    configs.push_back(std::move(*c));
  }
  return configs;
}

// Replaces the command's context with one carrying pc under kPluginContextKey; that context's
// shared pointer keeps the PluginContext alive.
void Attach(cli::Context& c, std::shared_ptr<PluginContext> pc) {
  c.set_context(WithValue(c.context(), &kPluginContextKey, std::move(pc)));
}

}  // namespace

// Affects every later LoadPackage call; a call already running keeps the function it copied.
void SetPackageLoader(PackageLoadFn load) {
  std::lock_guard lock(LoaderMutex());
  PackageLoader() = std::move(load);
}

// The returned function captures only `inside` and evaluates the packages anew on each call; a
// kind other than these two yields an empty list rather than an error.
config::PluginLoaderFn PluginLoader(bool inside) {
  return [inside](
             config::PluginKind kind,
             const std::vector<std::string>& images) -> Result<std::vector<config::PluginConfig>> {
    switch (kind) {
      case config::BootstrapPlugin:
        return LoadBootstrap(inside);
      case config::ProvisionerPlugin:
        return LoadProvisioners(images, inside);
    }
    return std::vector<config::PluginConfig>{};
  };
}

// Only the loader is set; config, states, images and mounts stay empty.
Error SetPluginLoader(cli::Context& c) {
  auto pc = std::make_shared<PluginContext>();
  pc->loader = PluginLoader(container::InsideContainer());
  Attach(c, std::move(pc));
  return Error();
}

Error LoadPlugin(cli::Context& c) {
  const bool inside = container::InsideContainer();
  auto pc = std::make_shared<PluginContext>();
  pc->loader = PluginLoader(inside);
  // Inside the container only the environment's copy is read, and on the host only drovo.yaml,
  // even if the other file exists.
  const drovofs::File& file = inside ? drovofs::ContainerConfigFile() : drovofs::DrovoConfigFile();
  if (!file.Exist()) return Error::New("deployment configuration not found");
  Result<std::string> text = file.ReadAll();
  if (!text.ok()) return Errorf("while opening %s: %w", file.Path(), text.error());
  // Parsing with the loader is what evaluates the plugin packages and fills the registry read
  // below.
  Result<config::DrovoConfig> cfg = config::Parse(*text, /*strict=*/false, pc->loader);
  if (!cfg.ok()) return Errorf("while loading the configuration: %w", cfg.error());
  if (Error err = cfg->Validate()) return Errorf("while validating the configuration: %w", err);
  pc->config = std::make_shared<config::DrovoConfig>(std::move(*cfg));

  plugin::BootstrapPlugin boot = plugin::GetBootstrapPlugin();
  Result<config::PluginConfig> boot_config = boot.Config();
  if (!boot_config.ok()) return boot_config.error();
  Result<rt::Any> boot_state = boot.State();
  if (!boot_state.ok()) return boot_state.error();
  // States are keyed by plugin ID, so two plugins with one ID keep only the later state.
  pc->states[boot_config->ID] = std::move(*boot_state);
  // Mounts are ordered with the bootstrap's first, then each provisioner's in registration order;
  // with one mount each for the bootstrap and two provisioners, mounts[2] belongs to the second
  // provisioner.
  pc->mounts = boot_config->ContainerMounts;
  for (const plugin::ProvisionerPlugin& p : plugin::GetProvisionerPlugins()) {
    Result<config::PluginConfig> pconfig = p.Config();
    if (!pconfig.ok()) return pconfig.error();
    Result<rt::Any> state = p.State();
    if (!state.ok()) return state.error();
    pc->states[pconfig->ID] = std::move(*state);
    pc->mounts.insert(pc->mounts.end(), pconfig->ContainerMounts.begin(),
                      pconfig->ContainerMounts.end());
  }
  const std::vector<config::PluginConfig>& configs = pc->config->GetPluginConfigs();
  const std::vector<config::Provisioner>& entries = pc->config->Cluster.Provisioners.P;
  // configs[0] is taken as the bootstrap's, so entry i pairs with configs[i + 1], and the loop
  // stops at the shorter list; an entry images/a.sif whose plugin ID is a binds to
  // /drovo/provisioners/a.
  for (size_t i = 0; i + 1 < configs.size() && i < entries.size(); ++i) {
    pc->images.push_back(
        {entries[i].Image, path::Join(drovofs::ProvisionersBaseDir, configs[i + 1].ID), ""});
  }
  Attach(c, std::move(pc));
  return Error();
}

// The pointer is borrowed from the shared pointer held by the command's context and does not own
// the PluginContext.
const PluginContext* GetPluginContext(const cli::Context& c) {
  return static_cast<const PluginContext*>(c.context().Value(&kPluginContextKey).get());
}

}  // namespace drovo::commands
