// Loads arbitrary bytes as a SIF file and opens every partition it lists as SquashFS.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The path is computed once and made unique per process by its pid. Each input truncates and
  // overwrites the same file.
  static const std::string path =
      "/dev/shm/drovo-image-fuzz-" + std::to_string(::getpid()) + ".sif";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  // A short write skips the input instead of loading a partial file.
  bool ok = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (!ok) return 0;
  auto img = drovo::image::Load(path);
  if (!img.ok()) return 0;
  (void)img->GetRootFsPartition();
  (void)img->GetDataPartitions();
  for (const auto& part : img->Partitions) {
    // Each partition's size and offset come from the parsed header; only the root directory of
    // each is listed.
    auto fs = drovo::image::ReadSquashfs(img->File.get(), static_cast<int64_t>(part.Size),
                                         static_cast<int64_t>(part.Offset));
    if (!fs.ok()) continue;
    (void)(*fs)->ReadDir("/");
  }
  return 0;
}
