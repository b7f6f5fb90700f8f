// The source trees compiled into the binary (the SourceFS interface and the trees any host may
// use are in interp/source_fs.h).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interp/source_fs.h"
#include "lib/embedded.h"

namespace drovo::interp {

// Files compiled into the binary (lib/embedded.h), found by their package directory.
class EmbeddedFS : public SourceFS {
 public:
  // `display_root` prefixes the names shown in positions ("$GOROOT/src").
  EmbeddedFS(std::span<const EmbeddedFile> files, std::string display_root);
  std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const override;
  std::optional<std::string> ReadFile(const std::string& path) const override;
  std::string DisplayName(const std::string& path) const override;
  // The text itself, which lives as long as the process.
  std::optional<std::string_view> View(const std::string& path) const;

 private:
  // Equal ranges of a directory's files. Built by sorting the table in place of a map of
  // strings: every run of the interpreter makes one, and allocating thousands of keys was a
  // visible part of a hello world's start.
  std::span<const EmbeddedFile* const> FilesOf(std::string_view dir) const;

  std::vector<const EmbeddedFile*> files_;  // by package, then name
  std::string display_root_;
};

}  // namespace drovo::interp
