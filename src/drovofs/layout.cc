/*
 * Builds the process layout. The working directory and HOME become top handles, holding an error
 * when they cannot be found. The config directory is picked from DROVODIR, HOME or the working
 * directory, and every other entry is derived by Subdir or File, so each inherits the errors above
 * it. A function-local static holds the one layout, built on the first call; ReplaceImageFile
 * writes into that same object.
 */
#include "drovofs/layout.h"

#include <cstdlib>

#include "base/gofmt.h"
#include "base/path.h"

namespace drovo::drovofs {

Layout ComputeLayout() {
  // The order matters: the config directory may derive from the working directory.
  Layout l;
  auto wd = Getwd();
  l.current_dir =
      wd.ok() ? TopDir(*wd, Error())
              : TopDir("", Errorf("could not determine current working directory: %w", wd.error()));

  const char* drovodir = std::getenv(DrovoDirEnv);
  const char* home = std::getenv("HOME");
  // An empty DROVODIR counts as unset. A relative one is resolved by FromPath against the working
  // directory.
  if (drovodir != nullptr && *drovodir != '\0') {
    l.config_dir = FromPath(path::Join(drovodir, "config"));
  } else if (home != nullptr && std::string_view(home) == ContainerHomeDir) {
    l.config_dir = FromPath(ContainerHomeDir);
  } else {
    // Subdir keeps the link to the working directory, so its error reaches every config handle.
    l.config_dir = l.current_dir.Subdir("config");
  }

  if (home == nullptr || *home == '\0') {
    l.home_dir = TopDir(
        "", Error::New("HOME environment variable not set: could not determine home directory"));
  } else {
    l.home_dir = TopDir(home, Error());
  }

  l.drovo_dir = l.config_dir.Subdir(".drovo");
  l.ssh_dir = l.config_dir.Subdir(".ssh");
  l.certs_dir = l.config_dir.Subdir(".certs");
  l.kube_config_file = l.config_dir.File(".kube/config");
  l.container_config_file = l.drovo_dir.File(".drovo.yaml");
  l.image_file = l.drovo_dir.File("drovo.sif");
  l.state_file = l.drovo_dir.File("drovo.state");
  l.nodes_dir = l.drovo_dir.Subdir("nodes");
  l.plugin_image_config_dir = l.drovo_dir.Subdir("plugin-image-config");
  l.root_ca_dir = l.drovo_dir.Subdir("root-ca");
  l.registry_dir = l.drovo_dir.Subdir("registry");
  l.root_ca_cert = l.root_ca_dir.File("root-ca.crt");
  l.root_ca_key = l.root_ca_dir.File("root-ca.key");
  l.drovo_config_file = l.current_dir.File("drovo.yaml");
  return l;
}

namespace {
Layout& MutableLayout() {
  // The initialisation of a function-local static runs once, even with concurrent first calls.
  static Layout layout = ComputeLayout();
  return layout;
}
}  // namespace

const Layout& ProcessLayout() { return MutableLayout(); }

// Assigns into the same static, so references handed out earlier see the new file.
void ReplaceImageFile(File image) { MutableLayout().image_file = std::move(image); }

}  // namespace drovo::drovofs
