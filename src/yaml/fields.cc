/*
 * Describes, once per record type, which YAML key each field maps to, and walks field paths into
 * values. Build reads each field's yaml tag, or the whole raw tag when it holds no colon. It
 * splits off the flags, flattens ,inline records by prefixing their field paths, and records at
 * most one ,inline map. It rejects duplicated keys. InfoOf caches the result on the type through
 * Memoized, so later lookups reuse it. FieldAt follows a path, stepping through pointers between
 * levels.
 */
#include "fields.h"

#include <mutex>
#include <unordered_map>

#include "base/gofmt.h"
#include "base/text.h"

namespace drovo::yaml::detail {

namespace {

Result<std::shared_ptr<const RecordInfo>> Build(const rt::Type* type) {
  auto info = std::make_shared<RecordInfo>();
  const auto& fields = type->fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const rt::Field& field = fields[i];
    // Embedded fields are kept even when unexported, so their fields can be inlined.
    if (!field.exported && !field.embedded) continue;
    std::string tag = field.tag.Get("yaml");
    // A raw tag with no colon is used whole, for example a raw tag reading "name".
    if (tag.empty() && field.tag.raw().find(':') == std::string::npos) tag = field.tag.raw();
    if (tag == "-") continue;
    FieldInfo fi;
    fi.path = {i};
    bool inline_field = false;
    size_t comma = tag.find(',');
    if (comma != std::string::npos) {
      std::string flags = tag.substr(comma + 1);
      std::string whole = tag;
      tag.resize(comma);
      size_t start = 0;
      // "<=" parses an empty flag after a trailing comma, so a tag like "a," fails with an
      // unsupported-flag error.
      while (start <= flags.size()) {
        size_t end = flags.find(',', start);
        if (end == std::string::npos) end = flags.size();
        std::string flag = flags.substr(start, end - start);
        if (flag == "omitempty")
          fi.omit_empty = true;
        else if (flag == "flow")
          fi.flow = true;
        else if (flag == "inline")
          inline_field = true;
        else
          return Errorf("unsupported flag %q in tag %q of type %s", flag, whole, type->String());
        start = end + 1;
      }
    }
    if (inline_field) {
      const rt::Type* ft = field.type;
      if (ft->kind() == rt::Kind::kMap) {
        if (info->inline_map >= 0)
          return Errorf("multiple ,inline maps in struct %s", type->String());
        // The key must be of string kind and have no package path, so a string kind with a package
        // path is rejected.
        if (ft->key()->kind() != rt::Kind::kString || !ft->key()->pkg_path().empty()) {
          return Errorf("option ,inline needs a map with string keys in struct %s", type->String());
        }
        info->inline_map = static_cast<int>(i);
        // The map gets no FieldInfo of its own; the encoder reaches it by field index.
        continue;
      }
      while (ft->kind() == rt::Kind::kPointer) ft = ft->elem();
      if (ft->kind() != rt::Kind::kStruct) {
        return Error::New("option ,inline may only be used on a struct or map field");
      }
      // The inner record's fields get this field's index prepended to their paths and fresh ids.
      // They are checked for duplicates only against the keys collected so far; a later plain
      // field that collides is caught below.
      auto inner = InfoOf(ft);
      if (!inner.ok()) return inner.error();
      for (FieldInfo f : (*inner)->fields) {
        if (info->by_key.count(f.key)) {
          return Errorf("duplicated key '%s' in struct %s", f.key, type->String());
        }
        f.path.insert(f.path.begin(), i);
        f.id = static_cast<int>(info->fields.size());
        info->by_key[f.key] = f.id;
        info->fields.push_back(std::move(f));
      }
      continue;
    }
    // With no key in the tag, the lower-cased field name is used, so Port becomes "port".
    fi.key = tag.empty() ? text::AsciiLower(field.name) : tag;
    if (info->by_key.count(fi.key)) {
      return Errorf("duplicated key '%s' in struct %s", fi.key, type->String());
    }
    fi.id = static_cast<int>(info->fields.size());
    info->by_key[fi.key] = fi.id;
    info->fields.push_back(std::move(fi));
  }
  return std::shared_ptr<const RecordInfo>(std::move(info));
}

}  // namespace

Result<std::shared_ptr<const RecordInfo>> InfoOf(const rt::Type* record) {
  Error failure;  // a failed build is not remembered
  std::shared_ptr<const void> memo =
      record->Memoized(rt::Type::Memo::kYaml, [&]() -> std::shared_ptr<const void> {
        auto built = Build(record);
        if (!built.ok()) {
          failure = built.error();
          return nullptr;
        }
        return *built;
      });
  // A null memo means the build failed. The error is returned and the next call builds again.
  if (!memo) return failure;
  return std::static_pointer_cast<const RecordInfo>(memo);
}

// Pointers are followed only from the second step on, because path[0] indexes the record itself.
// Without alloc, a nil pointer on the way yields an invalid value.
rt::Value FieldAt(rt::Value record, const std::vector<size_t>& path, bool alloc) {
  rt::Value v = record;
  for (size_t n = 0; n < path.size(); ++n) {
    if (n > 0) {
      while (v.kind() == rt::Kind::kPointer) {
        rt::Value target = v.Elem();
        if (!target.valid()) {
          if (!alloc) return rt::Value();
          target = v.AllocElem();
        }
        v = target;
      }
    }
    v = v.Field(path[n]);
  }
  return v;
}

}  // namespace drovo::yaml::detail
