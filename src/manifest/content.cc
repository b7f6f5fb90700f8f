// Chart and image manifests: getters, reading and writing.
#include <cstdlib>

#include "base/gofmt.h"
#include "manifest/manifest.h"
#include "parse.h"
#include "yaml/yaml.h"

namespace drovo::manifest {

namespace {

// An unset variable and one set to the empty string both give an empty string.
std::string Getenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

// An environment value made safe inside a sed s/.../.../ expression.
std::string SedEscapedEnv(const std::string& name) {
  std::string out;
  for (char c : Getenv(name)) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string Authentication::GetUsername() const { return ExpandEnv(Username); }
std::string Authentication::GetPassword() const { return ExpandEnv(Password); }

std::string Chart::GetApp() const { return ExpandEnv(App); }
std::string Chart::GetVersion() const { return ExpandEnv(Version); }

// VERSION is looked up in the expanded chart version, not the environment: with Version
// ${APP_VERSION} and APP_VERSION=2.0, $VERSION in the URL becomes 2.0. Other names come from the
// environment.
std::string Chart::GetURL() const {
  std::string version = GetVersion();
  return Expand(
      URL, [&](const std::string& name) { return name == "VERSION" ? version : Getenv(name); });
}

// Only the expression is expanded, with sed-escaped values, and it goes inside single quotes; the
// file name is used as written, so templates/$NOT_EXPANDED.yaml stays as is.
std::vector<std::string> Chart::GetSedCommands() const {
  std::vector<std::string> commands;
  commands.reserve(SedPatches.size());
  for (const SedPatch& patch : SedPatches) {
    commands.push_back(Sprintf("sed -i '%s' %s", Expand(patch.Expr, SedEscapedEnv), patch.File));
  }
  return commands;
}

std::string Image::GetTag() const { return ExpandEnv(Tag); }
std::string Image::GetSource() const { return ExpandEnv(Source); }

// Decode errors are returned unchanged, carrying the file's path.
Result<ChartManifest> ParseChartManifest(const drovofs::File& file) {
  ChartManifest manifest;
  if (Error err = detail::DecodeFile(file, rt::ValueOf(manifest))) return err;
  return manifest;
}

Result<ImageManifest> ParseImageManifest(const drovofs::File& file) {
  ImageManifest manifest;
  if (Error err = detail::DecodeFile(file, rt::ValueOf(manifest))) return err;
  return manifest;
}

// Marshals the fields as stored, so references like ${APP_NAME} are written back unexpanded.
Result<std::string> Encode(const ChartManifest& manifest) { return yaml::Marshal(manifest); }
Result<std::string> Encode(const ImageManifest& manifest) { return yaml::Marshal(manifest); }

}  // namespace drovo::manifest
