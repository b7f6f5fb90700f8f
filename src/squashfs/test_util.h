// Helpers shared by the squashfs tests: temporary directories, mksquashfs, in-memory sources.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "squashfs/byte_source.h"

namespace drovo::squashfs::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "squashfs-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Packs the tree `source` into the image `image` with mksquashfs. `options` are mksquashfs
// options separated by blanks (no quoting); `pseudo` are pseudo-file definitions, each passed
// after its own -p. Returns the exit status and leaves both output streams in `output`.
inline int Mksquashfs(const std::string& source, const std::string& image,
                      const std::string& options, std::string* output = nullptr,
                      const std::vector<std::string>& pseudo = {}) {
  std::vector<std::string> args = {source, image, "-noappend", "-no-progress", "-quiet"};
  std::istringstream words(options);
  for (std::string word; words >> word;) args.push_back(word);
  for (const std::string& definition : pseudo) {
    args.push_back("-p");
    args.push_back(definition);
  }
  drovo::testing::ProgramResult run = drovo::testing::RunProgram("mksquashfs", args);
  if (output) *output = run.output();
  return run.status;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A ByteSource over bytes in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> data) : data_(std::move(data)) {}
  Result<size_t> ReadAt(std::span<uint8_t> buf, uint64_t offset) const override {
    if (offset >= data_.size()) return size_t{0};
    size_t n = std::min<uint64_t>(buf.size(), data_.size() - offset);
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(offset), n, buf.begin());
    return n;
  }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

}  // namespace drovo::squashfs::testing
