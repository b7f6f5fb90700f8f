// squashfs-read IMAGE: reads every regular file of a SquashFS image (raw, or the root or first
// data partition of a SIF file) and prints "sha256 <hex>": the SHA-256 over, for each regular
// file in byte order of its absolute path, the path, a NUL byte and the contents.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/image.h"
#include "squashfs/filesystem.h"

namespace {

using drovo::squashfs::FileSystem;

int Fail(const std::string& message) {
  std::fprintf(stderr, "squashfs-read: %s\n", message.c_str());
  return 1;
}

drovo::Error Collect(const FileSystem& fs, const std::string& dir,
                     std::vector<std::pair<std::string, int64_t>>& out) {
  auto entries = fs.ReadDir(dir);
  if (!entries.ok()) return entries.error();
  for (const auto& e : *entries) {
    std::string path = (dir == "/" ? "" : dir) + "/" + e.Name();
    if (e.IsDir()) {
      if (auto err = Collect(fs, path, out)) return err;
    } else if (e.Type() == 0) {
      out.emplace_back(path, e.Size());
    }
  }
  return drovo::Error();
}

bool IsSif(int fd) {
  char magic[10];
  return ::pread(fd, magic, sizeof magic, 32) == sizeof magic &&
         std::memcmp(magic, "SIF_MAGIC", 10) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: squashfs-read IMAGE");
  std::string path = argv[1];
  drovo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail("cannot open " + path);
  std::shared_ptr<const FileSystem> fs;
  drovo::image::Image img;
  if (IsSif(fd.get())) {
    auto loaded = drovo::image::Load(path);
    if (!loaded.ok()) return Fail(loaded.error().message());
    img = std::move(*loaded);
    auto part = img.GetRootFsPartition();
    if (!part.ok()) {
      auto data = img.GetDataPartitions();
      if (data.empty()) return Fail("no squashfs partition in " + path);
      part = data.front();
    }
    auto opened = drovo::image::ReadSquashfs(img.File.get(), static_cast<int64_t>(part->Size),
                                             static_cast<int64_t>(part->Offset));
    if (!opened.ok()) return Fail(opened.error().message());
    fs = *opened;
  } else {
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    auto opened = drovo::image::ReadSquashfs(fd.get(), size, 0);
    if (!opened.ok()) return Fail(opened.error().message());
    fs = *opened;
  }

  std::vector<std::pair<std::string, int64_t>> files;
  if (auto err = Collect(*fs, "/", files)) return Fail(err.message());
  std::sort(files.begin(), files.end());

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<uint8_t> buf;
  for (const auto& [name, size] : files) {
    auto file = fs->Open(name);
    if (!file.ok()) return Fail(file.error().message());
    // One read with a buffer one byte larger than the file, as the plugin loader reads.
    if (buf.size() < static_cast<size_t>(size) + 1) buf.resize(static_cast<size_t>(size) + 1);
    auto r = (*file)->Read(std::span<uint8_t>(buf.data(), static_cast<size_t>(size) + 1));
    if (r.err && !r.err.Is(drovo::squashfs::ErrEOF())) return Fail(name + ": " + r.err.message());
    if (static_cast<int64_t>(r.n) != size) return Fail(name + ": short read");
    EVP_DigestUpdate(ctx.get(), name.data(), name.size() + 1);  // the path and its NUL
    EVP_DigestUpdate(ctx.get(), buf.data(), r.n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::printf("sha256 ");
  for (unsigned int i = 0; i < len; ++i) std::printf("%02x", digest[i]);
  std::printf("\n");
  return 0;
}
