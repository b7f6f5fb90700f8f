// Pulling the images of an image manifest into a registry directory, and copying one image.
#include "manifest/pull.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "manifest/manifest.h"
#include "registryclient/reference.h"
#include "registryclient/registryclient.h"
#include "serve.h"

namespace drovo::manifest {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since start, shown as seconds with one decimal; for example, 1234 ms gives
// "1.2s".
std::string Elapsed(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return Sprintf("%.1fs", static_cast<double>(ms) / 1000.0);
}

// Progress goes out line by line, so a long pull shows where it is even through a pipe.
void Progress(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The digest the registry directory holds for repository:tag, or "unknown digest".
std::string StoredDigest(const std::string& registry_dir, const std::string& repository,
                         const std::string& tag) {
  // The registry directory keeps the tag's current manifest link at this path; its content is
  // printed as read, and any read failure gives the fallback text.
  std::string link = path::Join(registry_dir, "docker/registry/v2/repositories", repository,
                                "_manifests/tags", tag, "current/link");
  auto text = fs::ReadFile(link);
  return text.ok() ? *text : "unknown digest";
}

Error PrepareRegistryDir(const std::string& dir) {
  if (!fs::IsDir(dir)) {
    if (Error err = fs::MkdirAll(dir, 0755)) {
      return Errorf("while creating registry directoy %s: %w", dir, err);
    }
  }
  // chmod runs even when the directory already existed, so a pre-existing directory also ends up
  // 0755.
  if (::chmod(dir.c_str(), 0755) != 0) {
    return Errorf("while setting permissions on %s: %w", dir, Error::FromErrno(errno));
  }
  return Error();
}

// The manifest is opened through a handle on its parent directory, by base name; the same File is
// later read and rewritten.
drovofs::File ManifestFile(const std::string& manifest_path) {
  return drovofs::FromPath(path::Dir(manifest_path)).File(path::Base(manifest_path));
}

// Copies the images one after the other; each entry gets its expanded source and tag and the
// destination used. `registries` collects the hosts the images came from.
Error CopyImages(const Context& ctx, ImageManifest& manifest, const std::string& registry_addr,
                 const std::string& registry_dir, std::set<std::string>& registries) {
  // std::map iteration visits groups and names in sorted key order, so images are copied in that
  // order rather than file order; the first failure stops the loop.
  for (auto& [group, images] : manifest.Images) {
    for (auto& [name, image] : images) {
      std::string source = image.GetSource();
      std::string tag = image.GetTag();
      Progress(Sprintf("Pulling %s:%s\n", source, tag));
      Clock::time_point start = Clock::now();
      // A source without a registry host takes registryclient's default registry.
      auto ref = registryclient::ParseReferenceWith(source, registryclient::kDefaultRegistry,
                                                    /*insecure=*/false);
      if (!ref.ok()) return Errorf("while parsing image reference %s: %w", source, ref.error());
      std::string destination = image.GetDestination();
      // An empty destination becomes the source's repository path; for example, source host/tool
      // gives tool.
      if (destination.empty()) destination = ref->repository;
      const std::string& host = ref->registry;
      if (!host.starts_with("127.0.0.1") && !host.starts_with("localhost")) {
        registries.insert(host);
      }

      std::vector<registryclient::Option> src_options = {registryclient::WithContext(ctx)};
      // Credentials are found by the parsed host exactly as the authentication key spells it; the
      // entry's insecure flag and the image's own flag each add Insecure.
      if (auto it = manifest.Authentication.find(host); it != manifest.Authentication.end()) {
        src_options.push_back(
            registryclient::WithAuthBasic(it->second.GetUsername(), it->second.GetPassword()));
        if (it->second.GetInsecure()) src_options.push_back(registryclient::Insecure());
      }
      if (image.Insecure) src_options.push_back(registryclient::Insecure());
      // The destination is the loopback server of the registry directory, reached with the context
      // only.
      std::vector<registryclient::Option> dst_options = {registryclient::WithContext(ctx)};

      std::string from = source + ":" + tag;
      std::string to = registry_addr + "/" + destination + ":" + tag;
      if (Error err = registryclient::Copy(from, to, src_options, dst_options)) {
        return Errorf("while copying image from %s to %s: %w", from, to, err);
      }
      // The entry is updated only after its copy succeeded, so the rewritten manifest records the
      // expanded values actually used.
      image.Source = source;
      image.Tag = tag;
      image.Destination = destination;
      Progress(Sprintf("Pulled %s:%s into %s:%s (%s) in %s\n", source, tag, destination, tag,
                       StoredDigest(registry_dir, destination, tag), Elapsed(start)));
    }
  }
  return Error();
}

}  // namespace

// The registry directory is prepared and served before the manifest is checked, so a missing
// manifest is reported only after the server has started.
Error PullImages(const Context& ctx, const std::string& manifest_path,
                 const std::string& registry_dir) {
  if (Error err = PrepareRegistryDir(registry_dir)) return err;
  auto served = detail::ServedDirectory::Start(ctx, registry_dir);
  if (!served.ok()) return served.error();

  drovofs::File file = ManifestFile(manifest_path);
  if (!file.Exist()) return Errorf("image manifest %s doesn't exist", manifest_path);
  Result<ImageManifest> manifest = ParseImageManifest(file);
  if (!manifest.ok()) {
    return Errorf("while parsing image manifest %s: %w", manifest_path, manifest.error());
  }

  // The set is seeded with the Docker Hub host so that host is always listed, and it drops
  // duplicate hosts.
  std::set<std::string> registries = {std::string(kDockerHubRegistry)};
  Error err = (*served)->RunAgainstServer(ctx, [&](const Context& work_ctx) {
    return CopyImages(work_ctx, *manifest, (*served)->address(), registry_dir, registries);
  });
  if (err) return err;

  // Registries are written in the set's sorted order, and credentials are cleared so the written
  // file holds none.
  manifest->Registries.assign(registries.begin(), registries.end());
  manifest->Authentication.clear();
  Result<std::string> text = Encode(*manifest);
  if (!text.ok()) return Errorf("while encoding image manifest: %w", text.error());
  // Reached only when every copy succeeded; any earlier error returns before the file is touched.
  if (Error save = file.Create(*text)) return Errorf("while saving image manifest: %w", save);
  return Error();
}

Error CopyImage(const Context& ctx, const std::string& source, const std::string& destination,
                bool source_insecure, bool destination_insecure) {
  std::vector<registryclient::Option> src_options;
  // Insecure goes before the context option on each side, and each flag affects only its own side.
  if (source_insecure) src_options.push_back(registryclient::Insecure());
  src_options.push_back(registryclient::WithContext(ctx));
  std::vector<registryclient::Option> dst_options;
  if (destination_insecure) dst_options.push_back(registryclient::Insecure());
  dst_options.push_back(registryclient::WithContext(ctx));
  Progress(Sprintf("Copying %s to %s\n", source, destination));
  Clock::time_point start = Clock::now();
  if (Error err = registryclient::Copy(source, destination, src_options, dst_options)) {
    return Errorf("while copying image from %s to %s: %w", source, destination, err);
  }
  Progress(Sprintf("Copied %s to %s in %s\n", source, destination, Elapsed(start)));
  return Error();
}

}  // namespace drovo::manifest
