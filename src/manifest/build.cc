// The build manifest: reading, argument resolution, expansion lookups and the rules that the
// orchestrator checks at start, while forming its graph and when an image builds.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/gofmt.h"
#include "base/path.h"
#include "manifest/manifest.h"
#include "parse.h"

namespace drovo::manifest {

// Decodes the file straight into a default BuildManifest and returns decoding errors unwrapped; as
// the tests show, an empty file or an unknown key is an error.
Result<BuildManifest> ParseBuildManifest(const drovofs::File& file) {
  BuildManifest manifest;
  if (Error err = detail::DecodeFile(file, rt::ValueOf(manifest))) return err;
  return manifest;
}

Result<BuildManifest> LoadBuildManifest(std::string_view path) {
  // Opens the file through its parent directory; as the tests show, a missing path and a directory
  // both give "<path> doesn't exist".
  drovofs::File file = drovofs::FromPath(path::Dir(path)).File(path::Base(path));
  if (Error err = file.Parent().ChainError()) return err;
  if (!file.Exist()) return Errorf("%s doesn't exist", file.Path());
  Result<BuildManifest> manifest = ParseBuildManifest(file);
  if (!manifest.ok()) {
    return Errorf("while parsing build manifest %s: %w", file.Path(), manifest.error());
  }
  return manifest;
}

std::string RegistryAddr(const BuildManifest& manifest) {
  const std::string& port = manifest.LocalRegistry.Port;
  return "127.0.0.1:" + (port.empty() ? std::string(kDefaultRegistryPort) : port);
}

// Returns at the first reserved image name or context name met; nothing else about the images is
// checked.
Error CheckReservedNames(const BuildManifest& manifest) {
  for (const auto& [name, image] : manifest.Images) {
    for (const char* reserved : kReservedImages) {
      if (name == reserved) return Errorf("can't use %s as image name, reserved name", name);
    }
    for (const auto& context : image.Contexts) {
      for (const char* reserved : kReservedContexts) {
        if (context.first == reserved) {
          return Errorf("can't use %s as context name, reserved name", context.first);
        }
      }
    }
  }
  return Error();
}

// Gives every declared argument a value in three steps, each consulted only while the value is
// still empty: the environment (env when set, the process environment otherwise), then the
// declared default, then the first --build-arg of that name. A required argument that is still
// empty fails. Example: env A="" and default "x" with --build-arg A=z gives "x".
Result<std::map<std::string, std::string>> ResolveArguments(
    const BuildManifest& manifest, const std::vector<std::string>& build_args,
    const EnvLookup& env) {
  std::map<std::string, std::string> resolved;
  // With no declared arguments the --build-arg list is never parsed, so malformed entries pass.
  if (manifest.Arguments.empty()) return resolved;
  // name -> value of the first --build-arg of that name.
  std::map<std::string, std::string> given;
  for (const std::string& arg : build_args) {
    // Splits at the first '=', so "TOKEN=t=1" gives TOKEN -> "t=1"; emplace keeps the first of
    // duplicate names, and names that are not declared are never used.
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return Error::New("build-arg must be of the KEY=VAL");
    given.emplace(arg.substr(0, eq), arg.substr(eq + 1));
  }
  for (const BuildArgument& argument : manifest.Arguments) {
    std::string value;
    if (env) {
      value = env(argument.Name);
    } else if (const char* v = std::getenv(argument.Name.c_str())) {
      value = v;
    }
    if (value.empty()) value = argument.Default;
    if (value.empty()) {
      if (auto it = given.find(argument.Name); it != given.end()) value = it->second;
    }
    if (argument.Required && value.empty()) {
      return Errorf(
          "build argument %s is missing, specify it either via --build-arg or environment variable",
          argument.Name);
    }
    resolved[argument.Name] = value;
  }
  return resolved;
}

// The three fixed names are checked first, so an argument called BUILD_DIR, SOURCE_DIR or
// DROVO_REGISTRY can't override them, and unknown names give an empty string. Both inputs are
// captured by value, so the closure outlives them.
std::function<std::string(const std::string&)> BuildLookup(
    const BuildPaths& paths, const std::map<std::string, std::string>& arguments) {
  return [paths, arguments](const std::string& name) -> std::string {
    if (name == "BUILD_DIR") return paths.build_dir;
    if (name == "SOURCE_DIR") return paths.source_dir;
    if (name == "DROVO_REGISTRY") return paths.registry_addr;
    auto it = arguments.find(name);
    return it == arguments.end() ? std::string() : it->second;
  };
}

std::function<std::string(const std::string&)> ArgumentLookup(
    const std::map<std::string, std::string>& arguments) {
  return [arguments](const std::string& name) -> std::string {
    auto it = arguments.find(name);
    return it == arguments.end() ? std::string() : it->second;
  };
}

Error CheckTargetImage(const BuildManifest& manifest, const std::string& name) {
  if (!manifest.Images.contains(name)) return Errorf("image %s not found in build manifest", name);
  return Error();
}

Error CheckOutputAndFormat(const std::string& name, const BuildImage& image) {
  if (image.Output.empty()) return Errorf("no output specified for %s", name);
  if (image.Format.empty()) return Errorf("no pluginformat specified for %s", name);
  // The list of supported formats is built during the scan and is complete only when nothing
  // matched, the one case that uses it; with oci and sif it reads "oci, sif".
  std::string supported;
  for (const char* format : kFormats) {
    if (image.Format == format) return Error();
    if (!supported.empty()) supported += ", ";
    supported += format;
  }
  return Errorf("%s is not a recognized format for %s: supported formats are %s", image.Format,
                name, supported);
}

Error CheckDependency(const BuildManifest& manifest, const std::string& image,
                      const std::string& dependency) {
  if (!manifest.Images.contains(dependency)) {
    return Errorf("while processing image %s dependencies, image dependency %s not found", image,
                  dependency);
  }
  return Error();
}

Error DependencyEdgeError(const std::string& image, const std::string& dependency,
                          const Error& graph_error) {
  return Errorf("while adding dependency between %s and %s: %w", image, dependency, graph_error);
}

// Keeps the first occurrence of each name in manifest order: [base, base] gives [base].
std::vector<std::string> DistinctDependencies(const BuildImage& image) {
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const std::string& name : image.Dependencies) {
    if (seen.insert(name).second) distinct.push_back(name);
  }
  return distinct;
}

Error CheckDockerfile(const std::string& expanded_path) {
  struct stat st;
  // errno is read right after the failing stat and wrapped as a PathError, giving for example
  // "stat /x: no such file or directory".
  if (::stat(expanded_path.c_str(), &st) != 0) {
    return Errorf("while accessing to %s: %w", expanded_path,
                  Error::PathError("stat", expanded_path, errno));
  }
  return Error();
}

}  // namespace drovo::manifest
