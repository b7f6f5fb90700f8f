/*
 * Creates or refreshes a deployment environment from the operator's configuration file. Init
 * checks the preconditions: the configuration file exists, there is no existing deployment unless
 * forced, and an image is given unless updating. It then runs Build, which prepares the config
 * directory tree, points the image file at the given image, parses and validates the
 * configuration, copies SSH keys, rewrites provisioner image paths, installs the image, generates
 * a root CA and writes the rewritten configuration for the container. When a new creation fails,
 * Init removes the whole config directory; when an update fails, nothing is removed.
 */
#include "environment/init.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "cluster/bootstrap.h"
#include "drovofs/layout.h"
#include "image/image.h"
#include "mtls/mtls.h"

namespace drovo::environment {
namespace {

// An existing directory counts as success, so repeated calls and updates reuse what is there.
Error MakeDir(const drovofs::Dir& dir) {
  if (dir.Exist()) return Error();
  if (Error err = dir.Create()) return Errorf("while creating %s: %w", dir.Path(), err);
  return Error();
}

// Copies `from` to `to` (mode 0600, its directory 0700).
Error CopyKey(const std::string& from, const std::string& to) {
  // The parent is created first so that per-profile subdirectories such as .ssh/<profile> need no
  // separate step.
  if (Error err = fs::MkdirAll(path::Dir(to), 0700)) return err;
  return fs::CopyFile(from, to, 0600);
}

// Copies the keys of the SSH profiles into the environment and points the profiles at the
// copies as the container sees them.
Error CopySshKeys(config::DrovoConfig& cfg) {
  // With SSH disabled, profiles keep their key paths exactly as the operator wrote them.
  if (!cfg.IsSSHEnabled()) return Error();
  const std::string& config_dir = drovofs::ConfigDir().Path();
  for (auto& [name, profile] : cfg.SSH.Profiles) {
    // Password-only profiles have no key and are left untouched.
    if (profile.Key.empty()) continue;
    // For example, profile "ops" with key keys/id_test is copied to <ssh dir>/ops/id_test, so two
    // profiles with the same key file name do not collide.
    std::string copy = path::Join(drovofs::SshDir().Path(), name, path::Base(profile.Key));
    // Checking readability first gives an "open" path error naming the source key, rather than a
    // copy error.
    if (::access(profile.Key.c_str(), R_OK) != 0) {
      return Errorf("while opening private key %s: %w", profile.Key,
                    Error::PathError("open", profile.Key, errno));
    }
    if (Error err = CopyKey(profile.Key, copy)) {
      return Errorf("while copying private key %s to %s: %w", profile.Key, copy, err);
    }
    std::string pub = profile.Key + ".pub";
    // The public key is optional and is copied only when it is readable next to the private key.
    if (::access(pub.c_str(), R_OK) == 0) {
      if (Error err = CopyKey(pub, copy + ".pub")) {
        return Errorf("while copying public key %s to %s: %w", pub, copy + ".pub", err);
      }
    }
    // The rewritten path is the copy's path relative to the config directory, joined to
    // ContainerHomeDir. For example, <config>/.ssh/ops/id_test becomes
    // ContainerHomeDir/.ssh/ops/id_test.
    if (!copy.starts_with(config_dir + "/")) {
      return Errorf("while getting relative path for %s: %w", copy,
                    Errorf("Rel: can't make %s relative to %s", copy, config_dir));
    }
    profile.Key = path::Join(drovofs::ContainerHomeDir, copy.substr(config_dir.size() + 1));
  }
  return Error();
}

Error InstallImage(const std::string& image_path, const std::string& environment_image) {
  // Loading first rejects a path that is not a usable image before anything is written.
  Result<image::Image> img = image::Load(image_path);
  if (!img.ok()) return img.error();
  std::string line = Sprintf("Use %s as bootstrap image ...\n", image_path);
  std::fwrite(line.data(), 1, line.size(), stderr);
  // A SIF file is copied with mode 0600. Any other image, such as a directory, is symlinked with
  // image_path as the target exactly as given, so a relative path stays relative. The symlink
  // fails if environment_image already exists.
  if (img->IsSIF()) {
    if (Error err = fs::CopyFile(img->Path, environment_image, 0600)) {
      return Errorf("while copying image file %s to %s: %w", image_path, environment_image, err);
    }
  } else if (::symlink(image_path.c_str(), environment_image.c_str()) != 0) {
    return Errorf("while creating symlink %s to %s: %w", environment_image, image_path,
                  Error::FromErrno(errno));
  }
  return Error();
}

Error MakeRootCA() {
  // The CA is valid for ten years from now and is issued for the registry hostname with an ECDSA
  // key.
  auto validity = std::chrono::system_clock::now() + std::chrono::years(10);
  Result<mtls::PEMPair> ca =
      mtls::GenerateCA(cluster::DrovoRegistryHostname, validity, mtls::KeyAlg::ECDSAKey);
  if (!ca.ok()) return Errorf("while generating root CA certificate: %w", ca.error());
  if (Error err = drovofs::RootCACert().Create(ca->cert)) {
    return Errorf("while writing root CA certificate: %w", err);
  }
  if (Error err = drovofs::RootCAKey().Create(ca->key)) {
    return Errorf("while writing root CA key certificate: %w", err);
  }
  // The certificate is read back from disk and written again under the certs directory as
  // root-ca.crt. This runs on every Build, so an update also replaces the CA.
  Result<std::string> cert = drovofs::RootCACert().ReadAll();
  if (!cert.ok()) return Errorf("while reading root CA certificate: %w", cert.error());
  if (Error err = drovofs::CertsDir().File("root-ca.crt").Create(*cert)) {
    return Errorf("while copying %s: %w", drovofs::RootCACert().Path(), err);
  }
  return Error();
}

// Steps from the config directory's creation on; a failed creation is cleaned up by the caller.
Error Build(const config::PluginLoaderFn& loader, const std::string& image_path, bool update) {
  // For a new creation, any existing config directory is wiped first. Init only reaches this point
  // with an existing directory when force is set.
  const drovofs::Dir& config_dir = drovofs::ConfigDir();
  if (config_dir.Exist() && !update) {
    if (Error err = fs::RemoveAll(config_dir.Path())) {
      return Errorf("while deleteing %s: %w", config_dir.Path(), err);
    }
  }
  // The config directory comes first because the others are expected to live inside it.
  for (const drovofs::Dir* dir : {&config_dir, &drovofs::SshDir(), &drovofs::DrovoDir()}) {
    if (Error err = MakeDir(*dir)) return err;
  }

  // This is captured before ReplaceImageFile, so it stays the environment's own image path, which
  // is where InstallImage writes. The file is then repointed at the given image so that a loader
  // reading ImageFile during Parse sees that image. Without an image_path it stays the
  // environment's own.
  const std::string environment_image = drovofs::ImageFile().Path();
  if (!image_path.empty()) {
    Result<std::string> dir = path::Abs(path::Dir(image_path));
    if (!dir.ok()) return dir.error();
    drovofs::ReplaceImageFile(drovofs::FromPath(*dir).File(path::Base(image_path)));
  }

  const drovofs::File& file = drovofs::DrovoConfigFile();
  Result<std::string> text = file.ReadAll();
  if (!text.ok()) {
    return Errorf("while opening configuration file %s: %w", file.Path(), text.error());
  }
  // The loader passed in supplies the plugin configurations the parsed config exposes through
  // GetPluginConfigs.
  Result<config::DrovoConfig> cfg = config::Parse(*text, /*strict=*/true, loader);
  if (!cfg.ok()) {
    return Errorf("while parsing configuration file %s: %w", file.Path(), cfg.error());
  }
  if (Error err = cfg->Validate()) {
    return Errorf("while validating configuration file %s: %w", file.Path(), err);
  }
  if (Error err = CopySshKeys(*cfg)) return err;

  // plugins[0] is skipped and plugins[i] pairs with provisioner i-1, stopping at the shorter list.
  // For example, with plugins kube, a, b and two provisioners, entries[0].Image becomes
  // ProvisionersBaseDir/a.
  const std::vector<config::PluginConfig>& plugins = cfg->GetPluginConfigs();
  std::vector<config::Provisioner>& entries = cfg->Cluster.Provisioners.P;
  for (size_t i = 1; i < plugins.size() && i - 1 < entries.size(); ++i) {
    entries[i - 1].Image = path::Join(drovofs::ProvisionersBaseDir, plugins[i].ID);
  }

  // Serialising happens before the image install and CA generation, so a save failure stops Build
  // before those steps.
  Result<std::string> saved = cfg->SaveToString();
  if (!saved.ok()) return Errorf("while saving configuration: %w", saved.error());
  if (!image_path.empty()) {
    if (Error err = InstallImage(image_path, environment_image)) return err;
  }
  if (Error err = MakeRootCA()) return err;
  if (Error err = drovofs::ContainerConfigFile().Create(*saved)) {
    return Errorf("while copying configuration file %s: %w", drovofs::ContainerConfigFile().Path(),
                  err);
  }
  return Error();
}

}  // namespace

// The context is unused. image_path may be relative; it is resolved against the current directory.
Error Init(const Context& /*ctx*/, const config::PluginLoaderFn& loader,
           const std::string& image_path, bool force, bool update) {
  const drovofs::File& file = drovofs::DrovoConfigFile();
  if (!file.Exist()) {
    return Errorf(
        "no drovo configuration detected, create and fill the configuration file %s first",
        file.Path());
  }
  const drovofs::Dir& config_dir = drovofs::ConfigDir();
  // These checks apply only to a new creation. An update needs no image and never refuses an
  // existing directory.
  if (!update) {
    if (config_dir.Exist() && !force) {
      return Error::New("drovo deployment detected, use the --force to delete it first");
    }
    if (image_path.empty()) return Error::New("an Drovo bootstrap image must be provided");
  }
  Error err = Build(loader, image_path, update);
  // Cleanup only follows a failed new creation that got past the preconditions. The cleanup's own
  // error is ignored so that the Build error is what the caller sees.
  if (err && !update) (void)fs::RemoveAll(config_dir.Path());
  return err;
}

}  // namespace drovo::environment
