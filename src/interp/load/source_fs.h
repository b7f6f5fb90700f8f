// Where package sources come from. One interface for every origin: the toolchain's library
// embedded in the binary, a directory on disk, and (later) module trees and SquashFS images.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/embedded.h"

namespace drovo::interp {

class SourceFS {
 public:
  virtual ~SourceFS() = default;
  // The names of the .go files directly in directory `dir` (slash-separated, relative to the
  // root; "" is the root), sorted; nullopt when there is no such directory.
  virtual std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const = 0;
  // The text of file `path` (relative to the root); nullopt when it cannot be read.
  virtual std::optional<std::string> ReadFile(const std::string& path) const = 0;
  // The name positions and stack traces show for `path`.
  virtual std::string DisplayName(const std::string& path) const = 0;
};

// Files compiled into the binary (lib/embedded.h), grouped by their package directory.
class EmbeddedFS : public SourceFS {
 public:
  // `display_root` prefixes the names shown in positions ("$GOROOT/src").
  EmbeddedFS(std::span<const EmbeddedFile> files, std::string display_root);
  std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const override;
  std::optional<std::string> ReadFile(const std::string& path) const override;
  std::string DisplayName(const std::string& path) const override;

 private:
  std::map<std::string, std::map<std::string, std::string_view>> dirs_;  // dir -> name -> text
  std::string display_root_;
};

// A directory of the host's file system.
class DirFS : public SourceFS {
 public:
  explicit DirFS(std::string root);
  std::optional<std::vector<std::string>> GoFiles(const std::string& dir) const override;
  std::optional<std::string> ReadFile(const std::string& path) const override;
  std::string DisplayName(const std::string& path) const override;

 private:
  std::string Join(const std::string& path) const;
  std::string root_;
};

}  // namespace drovo::interp
