// The tool command group: helpers that image builds run.
#include "actions.h"
#include "commands/commands.h"
#include "goplugin/namespace.h"
#include "manifest/pull.h"

namespace drovo::commands {
namespace {

// The manifest path is the first argument; an empty one is rejected before any pull starts.
// registry-dir and to-repository are declared required on the command below.
Error PullChartsAction(cli::Context& c) {
  if (c.Arg(0).empty()) return Error::New("a chart manifest must be provided");
  return manifest::PullCharts(c.context(), c.Arg(0), c.String("registry-dir"),
                              c.String("to-repository"));
}

// Like the chart pull but with no target repository; only the registry storage directory is
// passed.
Error PullImagesAction(cli::Context& c) {
  if (c.Arg(0).empty()) return Error::New("an image manifest must be provided");
  return manifest::PullImages(c.context(), c.Arg(0), c.String("registry-dir"));
}

// Everything after the flags is the tool's command line, which the Go command hands over.
Error GoToolExecAction(cli::Context& c) {
  // No argument check is done here, unlike the pull actions; any error is GoToolExecNamespace's
  // own.
  return goplugin::GoToolExecNamespace(c.String("namespace"), c.String("workdir"), c.Args());
}

// Source and destination are the first and second arguments and, unlike in the pull actions, are
// not checked for emptiness here.
Error CopyImageAction(cli::Context& c) {
  return manifest::CopyImage(c.context(), c.Arg(0), c.Arg(1), c.Bool("src-insecure"),
                             c.Bool("dst-insecure"));
}

// Shared by both pull commands so their registry-dir flag, with alias s, stays identical; each
// call builds a fresh flag value.
cli::StringFlag RegistryDirFlag() {
  return cli::StringFlag{.name = "registry-dir",
                         .aliases = {"s"},
                         .usage = "Specify the registry storage directory",
                         .required = true};
}

}  // namespace

// build-plugin and build-drovo are listed but run NotAvailable. The other four subcommands
// dispatch to the actions above, which read flags by the names declared here, so renaming a flag
// means renaming it in both places.
cli::Command ToolCommand() {
  return cli::Command{
      .name = "tool",
      .usage = "Set of tools for image builds",
      .category = kBuildCategory,
      .subcommands = {
          cli::Command{.name = "build-plugin",
                       .usage = "Build a Go plugin with the dependencies of interpreted plugins",
                       .action = NotAvailable},
          cli::Command{.name = "build-drovo", .usage = "Build drovo", .action = NotAvailable},
          cli::Command{
              .name = "copy-image",
              .usage = "Copy a remote image from source to destination",
              .flags = {cli::BoolFlag{.name = "src-insecure",
                                      .usage = "Source image reference allowed without TLS"},
                        cli::BoolFlag{.name = "dst-insecure",
                                      .usage = "Destination image reference allowed without TLS"}},
              .action = CopyImageAction},
          cli::Command{
              .name = "go-toolexec",
              .usage =
                  "Create a namespaced Go package (used in conjunction with go build -toolexec)",
              .flags = {cli::StringFlag{.name = "namespace",
                                        .usage = "Namespace prefix for a Go package",
                                        .required = true},
                        cli::StringFlag{
                            .name = "workdir", .usage = "Build work directory", .required = true}},
              .action = GoToolExecAction},
          cli::Command{.name = "pull-charts",
                       .usage = "Pull charts listed in the manifest to a directory",
                       .flags = {RegistryDirFlag(),
                                 cli::StringFlag{.name = "to-repository",
                                                 .usage = "Specify the repository to store charts",
                                                 .required = true}},
                       .action = PullChartsAction},
          cli::Command{.name = "pull-images",
                       .usage = "Pull images listed in the manifest and create a registry layer",
                       .flags = {RegistryDirFlag()},
                       .action = PullImagesAction},
      }};
}

}  // namespace drovo::commands
