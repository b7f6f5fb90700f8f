// The content manifests a plugin image is built from.
//
// A chart manifest lists Helm charts (where to fetch each one, its version, sed patches to apply);
// an image manifest lists container images by group and name. The pull commands fetch their
// content into a registry directory and write the manifests back with resolved values. The build
// manifest lists the images `build images` can build, with their build arguments, secrets, the
// local caching registry's port and the upstream registries it mirrors.
//
// The records are described to the reflection layer with their YAML keys (so plugins see them and
// the YAML codec reads and writes them). All three files are read strictly: an unknown key is an
// error. Getters expand variables with the shell's simple rules (see Expand); they never fail.
//
// Thread safety: the records are plain values; the getters read the process environment only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "drovofs/handle.h"
#include "rt/native.h"

namespace drovo::manifest {

// Import path under which the records are described (their type names read manifest.Chart).
inline constexpr const char* kPackagePath = "drovo.io/drovo/pkg/manifest";

// Replaces the variable references of `text` by `lookup(name)`:
//   $NAME (longest run of letters, digits, underscores) and ${NAME} (up to the next "}");
//   $c and ${c} where c is one of * # $ @ ! ? - or a digit name that single character;
//   "${}" disappears, a "${" without closing brace loses the "$" and the "{";
//   a "$" followed by anything else, or at the end, stays as it is.
std::string Expand(std::string_view text,
                   const std::function<std::string(const std::string&)>& lookup);
// Expand with the process environment (unset variables give the empty text).
std::string ExpandEnv(std::string_view text);

// Credentials for one registry host.
struct Authentication {
  std::string Username;
  std::string Password;
  bool Insecure = false;

  std::string GetUsername() const;  // expanded from the environment
  std::string GetPassword() const;  // expanded from the environment
  bool GetInsecure() const { return Insecure; }
};
DROVO_RT_RECORD(Authentication)

// One edit applied to a fetched chart: `sed -i '<Expr>' <File>` in the chart directory.
struct SedPatch {
  std::string Expr;
  std::string File;
};
DROVO_RT_RECORD(SedPatch)

struct Chart {
  // A chart repository (http:// or https://), an OCI registry path (oci://), a local chart
  // directory (file://), or with Archive set the address of a gzip tar archive holding the chart.
  std::string URL;
  std::string App;
  std::string Version;
  bool Archive = false;
  // The chart's path inside the archive, below the archive's top directory.
  std::string ArchiveDir;
  // Carried for plugins only.
  std::string KustomDir;
  std::vector<SedPatch> SedPatches;

  // URL expanded; VERSION stands for GetVersion(), other names come from the environment.
  std::string GetURL() const;
  std::string GetApp() const;      // expanded from the environment
  std::string GetVersion() const;  // expanded from the environment
  bool GetArchive() const { return Archive; }
  std::string GetArchiveDir() const { return ArchiveDir; }
  std::string GetKustomDir() const { return KustomDir; }
  // One shell command per patch, in order: "sed -i '<expr>' <file>". Variables of the expression
  // are replaced by their environment values with every "/" written "\/", so that values can
  // stand inside s/.../.../; the file name is not expanded.
  std::vector<std::string> GetSedCommands() const;
};
DROVO_RT_RECORD(Chart)

struct ChartManifest {
  std::vector<Chart> Charts;
  // Registry host -> credentials; written out only when not empty.
  std::map<std::string, manifest::Authentication> Authentication;
};
DROVO_RT_RECORD(ChartManifest)

// An entry of an image manifest (not an image file).
struct Image {
  std::string Tag;
  // Repository reference without tag.
  std::string Source;
  // Repository path inside the registry directory; empty means the source's repository path.
  // Always written, even when empty.
  std::string Destination;
  // Reach the source registry without TLS verification.
  bool Insecure = false;

  std::string GetTag() const;     // expanded from the environment
  std::string GetSource() const;  // expanded from the environment
  std::string GetDestination() const { return Destination; }
};
DROVO_RT_RECORD(Image)

// Image name -> image.
using Images = std::map<std::string, Image>;

struct ImageManifest {
  // Group -> images.
  std::map<std::string, manifest::Images> Images;
  std::map<std::string, manifest::Authentication> Authentication;
  // Registry hosts the images came from; filled by the pull command.
  std::vector<std::string> Registries;
};
DROVO_RT_RECORD(ImageManifest)

// Offered to plugins; the tool itself does not use it.
struct Upgrade {
  std::string Plugin;    // ID of the plugin responsible for the upgrade
  std::string Manifest;  // path of the manifest
};
DROVO_RT_RECORD(Upgrade)

// Read the first YAML document of the file strictly. Errors: "while opening %s: %s",
// "while parsing %s: %s" (an empty file reads "... EOF").
Result<ChartManifest> ParseChartManifest(const drovofs::File& file);
Result<ImageManifest> ParseImageManifest(const drovofs::File& file);

// Four-space YAML as the pull commands write manifests back.
Result<std::string> Encode(const ChartManifest& manifest);
Result<std::string> Encode(const ImageManifest& manifest);

// ---- Build manifest ----

struct BuildImage {
  // Path of the Dockerfile (build lookup); its directory is the main build context.
  std::string Dockerfile;
  // "oci" or "sif".
  std::string Format;
  // Directory of a plugin's source (build lookup); makes the image a plugin image.
  std::string PluginSource;
  // Image reference ("oci") or file path ("sif") of the result (build lookup).
  std::string Output;
  // The expanded output is removed when the build run ends.
  bool Ephemeral = false;
  std::vector<std::string> Dependencies;
  // Context name -> directory (build lookup).
  std::map<std::string, std::string> Contexts;
  std::string Platform;
};
DROVO_RT_RECORD(BuildImage)

struct BuildArgument {
  std::string Name;
  bool Required = false;
  std::string Default;
};
DROVO_RT_RECORD(BuildArgument)

struct BuildSecret {
  std::string Name;     // file name inside the secret's directory
  std::string Content;  // argument lookup
};
DROVO_RT_RECORD(BuildSecret)

struct BuildRegistry {
  std::string Port;  // empty means kDefaultRegistryPort
};
DROVO_RT_RECORD(BuildRegistry)

struct Cache {
  // Upstream registry URLs (argument lookup first).
  std::vector<std::string> Registries;
};
DROVO_RT_RECORD(Cache)

struct BuildManifest {
  std::map<std::string, BuildImage> Images;
  std::vector<BuildArgument> Arguments;
  std::map<std::string, BuildSecret> Secrets;
  BuildRegistry LocalRegistry;
  manifest::Cache Cache;
};
DROVO_RT_RECORD(BuildManifest)

inline constexpr const char* kDefaultRegistryPort = "5099";
// Context names the build container uses for its own contexts.
inline constexpr const char* kReservedContexts[] = {"drovo", "current"};
// The base images every run builds first.
inline constexpr const char* kReservedImages[] = {"drovo-bootstrap", "drovo-provisioner",
                                                  "drovo-go"};
// The context the builder sets to a plugin image's plugin-source directory.
inline constexpr const char* kPluginSourceContext = "plugin-source";
// Recognised output formats, in the order the error message lists them.
inline constexpr const char* kFormats[] = {"oci", "sif"};

// Reads the first YAML document of the file strictly. Errors: "while opening %s: %s",
// "while parsing %s: %s".
Result<BuildManifest> ParseBuildManifest(const drovofs::File& file);
// The start of a run: "%s doesn't exist" when `path` is not a regular file, else ParseBuildManifest
// with its error behind "while parsing build manifest %s: %s". `path` is made absolute.
Result<BuildManifest> LoadBuildManifest(std::string_view path);

// "127.0.0.1:" followed by the manifest's port (5099 when empty).
std::string RegistryAddr(const BuildManifest& manifest);

// Checked at start for every image: "can't use %s as image name, reserved name" and
// "can't use %s as context name, reserved name".
Error CheckReservedNames(const BuildManifest& manifest);

// Resolved build arguments: name -> value. In manifest order each argument takes its environment
// variable, else its default, else the first --build-arg NAME=VALUE of its name (split at the first
// "="). Errors: "build-arg must be of the KEY=VAL" (only when the manifest declares arguments),
// "build argument %s is missing, specify it either via --build-arg or environment variable".
using EnvLookup = std::function<std::string(const std::string&)>;
Result<std::map<std::string, std::string>> ResolveArguments(
    const BuildManifest& manifest, const std::vector<std::string>& build_args,
    const EnvLookup& env = {});

// The two expansion lookups. The build lookup knows BUILD_DIR, SOURCE_DIR and DROVO_REGISTRY,
// then the resolved arguments; the argument lookup only the resolved arguments.
struct BuildPaths {
  std::string build_dir;
  std::string source_dir;
  std::string registry_addr;
};
std::function<std::string(const std::string&)> BuildLookup(
    const BuildPaths& paths, const std::map<std::string, std::string>& arguments);
std::function<std::string(const std::string&)> ArgumentLookup(
    const std::map<std::string, std::string>& arguments);

// Checked while the dependency graph forms, for every image of the run.
// "image %s not found in build manifest"
Error CheckTargetImage(const BuildManifest& manifest, const std::string& name);
// "no output specified for %s", "no pluginformat specified for %s",
// "%s is not a recognized format for %s: supported formats are oci, sif"
Error CheckOutputAndFormat(const std::string& name, const BuildImage& image);
// "while processing image %s dependencies, image dependency %s not found"
Error CheckDependency(const BuildManifest& manifest, const std::string& image,
                      const std::string& dependency);
// "while adding dependency between %s and %s: %s" around the graph's refusal.
Error DependencyEdgeError(const std::string& image, const std::string& dependency,
                          const Error& graph_error);
// Distinct dependency names in first-seen order (a name listed twice counts once).
std::vector<std::string> DistinctDependencies(const BuildImage& image);

// Checked when an image's build starts: "while accessing to %s: %s" when the expanded Dockerfile
// path cannot be reached.
Error CheckDockerfile(const std::string& expanded_path);

}  // namespace drovo::manifest
