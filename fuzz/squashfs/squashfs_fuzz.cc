// Opens arbitrary bytes as a SquashFS file system, walks every directory and reads every file.
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "squashfs/filesystem.h"

namespace {

using drovo::squashfs::ByteSource;
using drovo::squashfs::FileSystem;

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  drovo::Result<size_t> ReadAt(std::span<uint8_t> buf, uint64_t offset) const override {
    if (offset >= size_ || buf.empty()) return size_t{0};
    size_t n = std::min<uint64_t>(buf.size(), size_ - offset);
    std::memcpy(buf.data(), data_ + offset, n);
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Every request costs one unit of the budget: a corrupt image can hold directory loops and huge
// listings, and the walk must stay bounded even though each single request is.
void Walk(const FileSystem& fs, const std::string& dir, int depth, int* budget) {
  if (depth > 8 || --*budget < 0) return;
  auto entries = fs.ReadDir(dir);
  if (!entries.ok()) return;
  for (const auto& e : *entries) {
    if (--*budget < 0) return;
    std::string path = dir == "/" ? "/" + e.Name() : dir + "/" + e.Name();
    (void)fs.Stat(path);
    if (e.IsDir()) {
      Walk(fs, path, depth + 1, budget);
      continue;
    }
    (void)fs.Readlink(path);
    auto file = fs.OpenFile(path, O_RDONLY);
    if (!file.ok()) continue;
    static uint8_t buf[1 << 16];
    for (int i = 0; i < 64; ++i) {
      auto r = (*file)->Read(buf);
      if (r.err || r.n == 0) break;
    }
    (void)(*file)->Seek(-100, SEEK_END);
    (void)(*file)->Read(std::span<uint8_t>(buf, 200));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto source = std::make_shared<MemorySource>(data, size);
  auto fs = FileSystem::Read(source, static_cast<int64_t>(size), 0);
  if (!fs.ok()) return 0;
  int budget = 300;
  (void)(*fs)->Stat("/");
  Walk(**fs, "/", 0, &budget);
  // The library's own walk must end on loops by itself; the visit count only bounds the time.
  int visits = 0;
  (void)(*fs)->Walk("/", [&](const std::string&, const drovo::squashfs::DirectoryEntry&) {
    return ++visits > 300 ? drovo::Error::New("enough") : drovo::Error();
  });
  return 0;
}
