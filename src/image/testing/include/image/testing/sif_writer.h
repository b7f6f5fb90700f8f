// Writes SIF files for tests and stand-in tools: a global header, a descriptor table and the
// objects' data. Only what the image reader relies on is filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace drovo::image::testing {

struct SifObject {
  int32_t datatype = 0x4004;  // 0x4004 partition, 0x4006 generic JSON
  uint32_t id = 0;            // 0: assigned in order from 1
  std::string name;
  std::vector<uint8_t> data;  // the object's bytes
  bool used = true;
  // Partition fields.
  int32_t fstype = 1;    // 1 SquashFS, 2 ext3
  int32_t parttype = 2;  // 2 primary system, 3 data
  std::string arch = "02";
  // Overrides of what the descriptor records (to describe broken files).
  std::optional<uint64_t> offset;
  std::optional<uint64_t> size;
};

struct SifLayout {
  std::string arch = "02";  // the header's primary architecture code
  std::string magic = "SIF_MAGIC";
  std::string version = "01";
  int64_t free_descriptors = 8;          // unused table slots after the objects
  std::optional<int64_t> free_override;  // recorded free count, when it should lie
  std::vector<SifObject> objects;
};

// Serialises `layout`. Objects are placed after the descriptor table, each aligned to 4096 bytes.
std::vector<uint8_t> BuildSif(const SifLayout& layout);
// Writes BuildSif(layout) to `path` (mode 0644). Errors: "open %s: %s", "write %s: %s".
Error WriteSif(const std::string& path, const SifLayout& layout);

// Reads a whole file; errors as os.ReadFile.
Result<std::vector<uint8_t>> ReadFileBytes(const std::string& path);

}  // namespace drovo::image::testing
