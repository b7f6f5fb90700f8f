/*
 * Builds record types declared at run time. Each field is exported when its name starts with an
 * ASCII capital. A record's storage is a Storage holding one Any per field, each made by that
 * field's type. Zeroing, assignment and field access all go through those Anys by declaration
 * index.
 */
#include "rt/record.h"

#include "rt/value.h"

namespace drovo::rt {

namespace {

// Each field lives in its own storage made by the field's type.
struct Storage {
  std::vector<Any> fields;
};

class RuntimeRecord final : public Type {
 public:
  RuntimeRecord(std::string pkg_path, std::string name, std::vector<FieldDecl> decls)
      : Type(
            Init{.kind = Kind::kStruct, .name = std::move(name), .pkg_path = std::move(pkg_path)}) {
    std::vector<Field> fields;
    for (auto& d : decls) {
      bool exported = !d.name.empty() && d.name[0] >= 'A' && d.name[0] <= 'Z';
      fields.push_back(
          Field{std::move(d.name), exported, d.embedded, Tag(std::move(d.tag)), d.type});
    }
    SetFields(std::move(fields));
  }

  std::shared_ptr<void> New() const override {
    auto s = std::make_shared<Storage>();
    for (const Field& f : fields()) s->fields.push_back(Any::New(f.type));
    return s;
  }
  void Zero(void* p) const override {
    for (Any& f : static_cast<Storage*>(p)->fields) f.value().SetZero();
  }
  void Assign(void* dst, const void* src) const override {
    auto& d = static_cast<Storage*>(dst)->fields;
    const auto& s = static_cast<const Storage*>(src)->fields;
    // Fields are paired by index, so dst and src must be storage of this same record type, with
    // one entry per declared field in each.
    for (size_t i = 0; i < d.size(); ++i) d[i].value().Assign(s[i].value());
  }
  void* FieldPtr(void* p, size_t i) const override {
    // at() throws std::out_of_range for an index past the last field instead of reading beyond the
    // vector.
    return static_cast<Storage*>(p)->fields.at(i).value().ptr();
  }
};

}  // namespace

std::shared_ptr<const Type> NewRecordType(std::string pkg_path, std::string name,
                                          std::vector<FieldDecl> fields) {
  return std::make_shared<RuntimeRecord>(std::move(pkg_path), std::move(name), std::move(fields));
}

}  // namespace drovo::rt
