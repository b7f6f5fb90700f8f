// The SIF global header and descriptor table as stored (little-endian, packed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace drovo::image::detail {

inline constexpr size_t kHeaderSize = 128;
inline constexpr size_t kDescriptorSize = 585;
inline constexpr size_t kExtraOffset = 201;  // type-specific area inside a descriptor

struct SifHeader {
  std::string arch;  // two ASCII digits
  int64_t free_descriptors = 0;
  int64_t total_descriptors = 0;
  int64_t table_offset = 0;
  int64_t table_size = 0;
};

struct Descriptor {
  int32_t datatype = 0;
  bool used = false;
  uint32_t id = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string name;
  // Partition fields (type-specific area).
  int32_t fstype = 0;
  int32_t parttype = 0;
  std::string arch;
};

struct SifFile {
  SifHeader header;
  std::vector<Descriptor> descriptors;
};

// Reads and checks the header and the descriptor table of the SIF file open at `fd`. Errors:
// "reading global header: %s", "invalid SIF magic", "incompatible SIF version",
// "reading descriptors: %s".
Result<SifFile> ReadSif(int fd);

// The one used partition descriptor whose partition type is primary system. Errors: "no
// objects in image", "multiple objects found", "object not found".
Result<Descriptor> FindPrimary(const SifFile& sif);

}  // namespace drovo::image::detail
