// The build command group: building plugin images from a build manifest.
#include "actions.h"
#include "commands/commands.h"

namespace drovo::commands {
namespace {

// Parses the request first, so a missing manifest is reported ahead of the not-available error.
Error BuildImagesAction(cli::Context& c) {
  auto request = BuildImagesRequestFrom(c);
  if (!request.ok()) return request.error();
  // The build run over the manifest's dependency graph is not part of this build yet.
  return NotAvailable(c);
}

}  // namespace

std::vector<std::string> SplitTargetImages(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // The last piece runs to the end of the text, so a trailing comma adds an empty item: ","
    // gives two empty items.
    if (comma == std::string_view::npos) {
      items.emplace_back(text.substr(start));
      return items;
    }
    items.emplace_back(text.substr(start, comma - start));
    // Resumes just past the comma; "a,,b" finds commas at 1 and 2, giving "a", the empty text
    // between them, then "b".
    start = comma + 1;
  }
}

Result<BuildImagesRequest> BuildImagesRequestFrom(const cli::Context& c) {
  BuildImagesRequest request;
  request.manifest = c.Arg(0);
  // Arg(0) is empty when no positional argument was given; arguments after the first are not read
  // here.
  if (request.manifest.empty()) return Error::New("a build manifest must be provided");
  request.build_dir = c.String("build-dir");
  request.source_dir = c.String("source-dir");
  // The flag defaults to empty, which splits into no targets.
  request.target_images = SplitTargetImages(c.String("target-image"));
  // Defaults to 2; the flag's minimum of 1 is enforced while parsing, so a value below 1 never
  // reaches here.
  request.max_workers = c.Int("max-workers");
  request.build_args = c.StringSlice("build-arg");
  return request;
}

// These flags sit on the images subcommand, not on build itself; build-dir and source-dir are
// required, so the parser refuses a run missing either before the action is reached.
cli::Command BuildCommand() {
  cli::Command images{
      .name = "images",
      .usage = "Build images from a build manifest",
      .flags =
          {
              cli::IntFlag{.name = "max-workers",
                           .aliases = {"m"},
                           .usage = "Specify the maximum of workers that can run in parallel",
                           .env_vars = {"DROVO_BUILD_MAX_WORKERS"},
                           .value = 2,
                           .min = 1},
              cli::StringFlag{.name = "target-image",
                              .aliases = {"t"},
                              .usage = "Build a specific image",
                              .env_vars = {"DROVO_BUILD_TARGET_IMAGE"}},
              cli::StringFlag{.name = "build-dir",
                              .aliases = {"b"},
                              .usage = "Specify the build directory",
                              .required = true},
              cli::StringFlag{.name = "source-dir",
                              .aliases = {"s"},
                              .usage = "Specify the source directory",
                              .required = true},
              cli::StringSliceFlag{.name = "build-arg", .usage = "Specify build arguments"},
          },
      .action = BuildImagesAction};
  return cli::Command{.name = "build",
                      .usage = "Build drovo related images",
                      .category = kBuildCategory,
                      .subcommands = {std::move(images)}};
}

}  // namespace drovo::commands
