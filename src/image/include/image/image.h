// Images: SIF files (their SquashFS partitions and JSON data objects) and directory trees.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "squashfs/filesystem.h"

namespace drovo::image {

// Image kinds.
inline constexpr int SANDBOX = 0x1000;
inline constexpr int SIF = 0x1001;

// What a partition may serve as (flag set).
using Usage = uint8_t;
inline constexpr Usage RootFsUsage = 1;
inline constexpr Usage OverlayUsage = 2;
inline constexpr Usage DataUsage = 4;

// Name of the primary SIF partition and of the single partition of a directory image.
inline constexpr std::string_view RootFs = "!__rootfs__!";

// SIF codes used here.
inline constexpr int32_t kSifPartition = 0x4004;
inline constexpr int32_t kSifGenericJSON = 0x4006;
inline constexpr int32_t kSifFsSquash = 1;
inline constexpr int32_t kSifPartPrimSys = 2;
inline constexpr int32_t kSifPartData = 3;

// One partition or data object.
struct Section {
  std::string Name;
  uint64_t Size = 0;
  uint64_t Offset = 0;  // from the start of the file
  uint32_t ID = 0;
  uint32_t Type = 0;  // partitions: file-system type (1 SquashFS, SANDBOX); sections: data type
  Usage AllowedUsage = 0;
};

// An opened image. Movable, not copyable; not thread-safe for mutation, read-only use from
// several threads is fine (File is read with positioned reads only).
class Image {
 public:
  std::vector<Section> Partitions;  // usable file-system partitions, root filesystem first
  std::vector<Section> Sections;    // generic-JSON data objects, in descriptor order
  std::string Path;                 // absolute, every symbolic link resolved
  std::string Name;                 // last element of Path
  int Type = 0;                     // SANDBOX or SIF
  UniqueFd File;                    // open (read-only) for a SIF image; closed for a directory
  Usage usage = RootFsUsage;

  bool IsSIF() const { return Type == SIF; }
  bool IsDir() const { return Type == SANDBOX; }

  // The first partition allowed as root filesystem; "no root filesystem found" otherwise.
  Result<Section> GetRootFsPartition() const;
  // Partitions sharing a bit with the usage, in order; empty when the image's own usage lacks it.
  std::vector<Section> GetRootFsPartitions() const { return PartitionsFor(RootFsUsage); }
  std::vector<Section> GetDataPartitions() const { return PartitionsFor(DataUsage); }
  std::vector<Section> PartitionsFor(Usage usage) const;
};

// The absolute form of `path` with every symbolic link resolved. Errors: "failed to get absolute
// path: %s", "failed to retrieve path for %s: %s".
Result<std::string> ResolvePath(std::string_view path);

// Opens and classifies the image at `path`: a directory tree or a SIF file whose SquashFS
// partitions and JSON objects are listed and checked (size within the file, architecture
// runnable on this host). A failed load returns no image.
Result<Image> Load(std::string_view path);

// Turns the primary system partition of the SIF file at `target` into a data partition, in
// place: exactly the four bytes of its partition-type field change. Nothing is written when
// the checks fail.
Error ConvertPrimaryToData(std::string_view target);

// Opens the SquashFS file system stored in bytes [start, start + size) of the open file `fd`,
// read in place through a read-only window (the window keeps its own duplicate of `fd`).
Result<std::shared_ptr<const squashfs::FileSystem>> ReadSquashfs(int fd, int64_t size,
                                                                 int64_t start);

// The SIF name of an architecture code ("02" -> "amd64"), "unknown" for any other code.
std::string_view ArchName(std::string_view code);
// The SIF code and name of the architecture this program runs on.
std::string_view HostArchCode();
std::string_view HostArchName();

}  // namespace drovo::image
