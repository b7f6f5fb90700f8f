// encoding/json's view of a record: its members with Go's rules for tags and embedded records.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rt/type.h"
#include "rt/value.h"

namespace drovo::json::detail {

struct JsonField {
  std::string name;
  bool tagged = false;
  std::vector<size_t> index;  // field indexes from the record down through embedded records
  bool omit_empty = false;
  bool quoted = false;  // ,string
};

struct RecordFields {
  std::vector<JsonField> list;  // in declaration order
  std::unordered_map<std::string, size_t> by_name;
};

// Cached per type; safe from any thread.
std::shared_ptr<const RecordFields> FieldsOf(const rt::Type* record);

}  // namespace drovo::json::detail
