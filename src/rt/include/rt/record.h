// Record types declared at run time (Go's reflect.StructOf), e.g. to bind a varying set of
// plugin records to JSON keys. Storage is laid out by the type itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rt/type.h"

namespace drovo::rt {

struct FieldDecl {
  std::string name;  // declared name; an upper-case first letter makes it exported
  const Type* type = nullptr;
  std::string tag;  // raw struct tag
  bool embedded = false;
};

// A new record type with these fields in this order; `name` may be empty (an unnamed record).
// Values of the type (made with Any::New or Type::New) refer to the descriptor by pointer: keep
// the returned pointer alive as long as any value of the type.
std::shared_ptr<const Type> NewRecordType(std::string pkg_path, std::string name,
                                          std::vector<FieldDecl> fields);

}  // namespace drovo::rt
