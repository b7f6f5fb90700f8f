// go-yaml's view of a record: its keys, flags and inlined parts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "rt/type.h"
#include "rt/value.h"

namespace drovo::yaml::detail {

struct FieldInfo {
  std::string key;
  int id = 0;                // position in RecordInfo::fields
  std::vector<size_t> path;  // field indexes from the record down through inlined records
  bool omit_empty = false;
  bool flow = false;
};

struct RecordInfo {
  std::vector<FieldInfo> fields;
  std::map<std::string, int, std::less<>> by_key;
  int inline_map = -1;  // index of the ,inline map field, -1 when none
};

// The (cached) description of a record type; an error for bad tags (unknown flags, misplaced
// ,inline, duplicated keys), with go-yaml's texts.
Result<std::shared_ptr<const RecordInfo>> InfoOf(const rt::Type* record);

// The field at `path` below `record`. When `alloc`, nil pointers on the way are allocated;
// otherwise a nil pointer gives an invalid value.
rt::Value FieldAt(rt::Value record, const std::vector<size_t>& path, bool alloc);

}  // namespace drovo::yaml::detail
