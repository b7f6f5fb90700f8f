// The manifest records as the reflection layer sees them: their YAML keys and which of them are
// left out of a written manifest when empty.
#include "manifest/manifest.h"

namespace drovo::manifest {

// Each DescribeRt registers one record under kPackagePath by its type name, then each field by its
// member pointer with a Go-style struct tag whose yaml key names the field in the file.
// ",omitempty" leaves the key out of a written manifest when the value is empty, as here for all
// three credential fields.
void DescribeRt(rt::RecordDescriber<Authentication>& d) {
  d.Named(kPackagePath, "Authentication");
  d.Field("Username", &Authentication::Username, R"t(yaml:"username,omitempty")t");
  d.Field("Password", &Authentication::Password, R"t(yaml:"password,omitempty")t");
  d.Field("Insecure", &Authentication::Insecure, R"t(yaml:"insecure,omitempty")t");
}

void DescribeRt(rt::RecordDescriber<SedPatch>& d) {
  d.Named(kPackagePath, "SedPatch");
  d.Field("Expr", &SedPatch::Expr, R"t(yaml:"expr,omitempty")t");
  d.Field("File", &SedPatch::File, R"t(yaml:"file,omitempty")t");
}

void DescribeRt(rt::RecordDescriber<Chart>& d) {
  d.Named(kPackagePath, "Chart");
  d.Field("URL", &Chart::URL, R"t(yaml:"url,omitempty")t");
  d.Field("App", &Chart::App, R"t(yaml:"app,omitempty")t");
  d.Field("Version", &Chart::Version, R"t(yaml:"version,omitempty")t");
  d.Field("Archive", &Chart::Archive, R"t(yaml:"archive,omitempty")t");
  d.Field("ArchiveDir", &Chart::ArchiveDir, R"t(yaml:"archive-dir,omitempty")t");
  d.Field("KustomDir", &Chart::KustomDir, R"t(yaml:"kustom-dir,omitempty")t");
  // With omitempty, an empty patch list writes no sed-patches key, so a chart with only a URL set
  // writes just url.
  d.Field("SedPatches", &Chart::SedPatches, R"t(yaml:"sed-patches,omitempty")t");
}

void DescribeRt(rt::RecordDescriber<ChartManifest>& d) {
  d.Named(kPackagePath, "ChartManifest");
  // Without omitempty, the charts key is written even when the list is empty, while the
  // authentication map, once cleared, disappears.
  d.Field("Charts", &ChartManifest::Charts, R"t(yaml:"charts")t");
  d.Field("Authentication", &ChartManifest::Authentication, R"t(yaml:"authentication,omitempty")t");
}

void DescribeRt(rt::RecordDescriber<Image>& d) {
  d.Named(kPackagePath, "Image");
  d.Field("Tag", &Image::Tag, R"t(yaml:"tag,omitempty")t");
  d.Field("Source", &Image::Source, R"t(yaml:"source,omitempty")t");
  // Always written: a reader sees where the pull command stored the image.
  d.Field("Destination", &Image::Destination, R"t(yaml:"destination")t");
  d.Field("Insecure", &Image::Insecure, R"t(yaml:"insecure,omitempty")t");
}

void DescribeRt(rt::RecordDescriber<ImageManifest>& d) {
  d.Named(kPackagePath, "ImageManifest");
  d.Field("Images", &ImageManifest::Images, R"t(yaml:"images")t");
  d.Field("Authentication", &ImageManifest::Authentication, R"t(yaml:"authentication,omitempty")t");
  // The registries list is omitempty, so a manifest with no recorded hosts writes no registries
  // key.
  d.Field("Registries", &ImageManifest::Registries, R"t(yaml:"registries,omitempty")t");
}

void DescribeRt(rt::RecordDescriber<Upgrade>& d) {
  d.Named(kPackagePath, "Upgrade");
  // Neither Upgrade key has omitempty, so both are written even when empty.
  d.Field("Plugin", &Upgrade::Plugin, R"t(yaml:"plugin")t");
  d.Field("Manifest", &Upgrade::Manifest, R"t(yaml:"manifest")t");
}

void DescribeRt(rt::RecordDescriber<BuildImage>& d) {
  d.Named(kPackagePath, "BuildImage");
  // No build record key has omitempty: an encoded build manifest carries every key, empty or not,
  // and the keys listed here are the only ones strict decoding accepts.
  d.Field("Dockerfile", &BuildImage::Dockerfile, R"t(yaml:"dockerfile")t");
  d.Field("Format", &BuildImage::Format, R"t(yaml:"format")t");
  d.Field("PluginSource", &BuildImage::PluginSource, R"t(yaml:"plugin-source")t");
  d.Field("Output", &BuildImage::Output, R"t(yaml:"output")t");
  d.Field("Ephemeral", &BuildImage::Ephemeral, R"t(yaml:"ephemeral")t");
  d.Field("Dependencies", &BuildImage::Dependencies, R"t(yaml:"dependencies")t");
  d.Field("Contexts", &BuildImage::Contexts, R"t(yaml:"contexts")t");
  d.Field("Platform", &BuildImage::Platform, R"t(yaml:"platform")t");
}

void DescribeRt(rt::RecordDescriber<BuildArgument>& d) {
  d.Named(kPackagePath, "BuildArgument");
  d.Field("Name", &BuildArgument::Name, R"t(yaml:"name")t");
  d.Field("Required", &BuildArgument::Required, R"t(yaml:"required")t");
  d.Field("Default", &BuildArgument::Default, R"t(yaml:"default")t");
}

void DescribeRt(rt::RecordDescriber<BuildSecret>& d) {
  d.Named(kPackagePath, "BuildSecret");
  d.Field("Name", &BuildSecret::Name, R"t(yaml:"name")t");
  d.Field("Content", &BuildSecret::Content, R"t(yaml:"content")t");
}

void DescribeRt(rt::RecordDescriber<BuildRegistry>& d) {
  d.Named(kPackagePath, "BuildRegistry");
  // The port stays a string; an empty value is written as it is and read by RegistryAddr as the
  // default port.
  d.Field("Port", &BuildRegistry::Port, R"t(yaml:"port")t");
}

void DescribeRt(rt::RecordDescriber<Cache>& d) {
  d.Named(kPackagePath, "Cache");
  d.Field("Registries", &Cache::Registries, R"t(yaml:"registries")t");
}

void DescribeRt(rt::RecordDescriber<BuildManifest>& d) {
  d.Named(kPackagePath, "BuildManifest");
  // These yaml keys, such as local-registry for LocalRegistry, are the ones the build manifest
  // file must use; any other key fails the strict parse.
  d.Field("Images", &BuildManifest::Images, R"t(yaml:"images")t");
  d.Field("Arguments", &BuildManifest::Arguments, R"t(yaml:"arguments")t");
  d.Field("Secrets", &BuildManifest::Secrets, R"t(yaml:"secrets")t");
  d.Field("LocalRegistry", &BuildManifest::LocalRegistry, R"t(yaml:"local-registry")t");
  d.Field("Cache", &BuildManifest::Cache, R"t(yaml:"cache")t");
}

}  // namespace drovo::manifest
