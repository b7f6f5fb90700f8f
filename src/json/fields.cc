/*
 * Computes, for a struct type, the JSON field table that the encoder and decoder share: which
 * exported and embedded fields are visible, their JSON names, index paths and options. Build walks
 * embedded structs breadth-first, one depth per round, then sorts by name and depth to keep the
 * dominant field for each name and drop ties. FieldsOf stores the result in the type's memo slot
 * and hands out a shared read-only table.
 */
#include "fields.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

namespace drovo::json::detail {

namespace {

// A tag name may hold letters, digits, non-ASCII bytes and the listed punctuation; an empty or
// other name makes the field fall back to its Go name.
bool IsValidTag(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::string_view("!#$%&()*+-./:;<=>?@[]^_{|}~ ").find(static_cast<char>(c)) !=
        std::string_view::npos) {
      continue;
    }
    bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
    if (!letter_or_digit) return false;
  }
  return true;
}

bool IsQuotable(rt::Kind k) {
  return k == rt::Kind::kBool || k == rt::Kind::kString || rt::IsSignedInt(k) ||
         rt::IsUnsignedInt(k) || rt::IsFloat(k);
}

// Go's typeFields: breadth-first over embedded records, then the dominance rules.
RecordFields Build(const rt::Type* type) {
  struct Pending {
    const rt::Type* type;
    std::vector<size_t> index;
  };
  std::vector<JsonField> fields;
  std::vector<Pending> next = {{type, {}}};
  std::map<const rt::Type*, int> count, next_count;
  std::map<const rt::Type*, bool> visited;
  while (!next.empty()) {
    std::vector<Pending> current = std::move(next);
    next.clear();
    // count says how often each type was reached at the current depth; fields of a type reached
    // more than once are doubled so that they cancel as ties.
    count = std::move(next_count);
    next_count.clear();
    for (const Pending& f : current) {
      if (visited[f.type]) continue;
      visited[f.type] = true;
      const auto& declared = f.type->fields();
      for (size_t i = 0; i < declared.size(); ++i) {
        const rt::Field& sf = declared[i];
        if (sf.embedded) {
          const rt::Type* t = sf.type;
          if (t->kind() == rt::Kind::kPointer) t = t->elem();
          // An unexported embedded non-struct is skipped, but an unexported embedded struct is
          // still walked for its exported fields.
          if (!sf.exported && t->kind() != rt::Kind::kStruct) continue;
        } else if (!sf.exported) {
          continue;
        }
        std::string tag = sf.tag.Get("json");
        if (tag == "-") continue;
        std::string name = tag.substr(0, tag.find(','));
        std::string opts = tag.find(',') == std::string::npos ? "" : tag.substr(tag.find(',') + 1);
        if (!IsValidTag(name)) name.clear();
        auto has_opt = [&](std::string_view want) {
          size_t start = 0;
          while (start <= opts.size()) {
            size_t end = opts.find(',', start);
            if (end == std::string::npos) end = opts.size();
            if (std::string_view(opts).substr(start, end - start) == want) return true;
            start = end + 1;
          }
          return false;
        };
        std::vector<size_t> index = f.index;
        index.push_back(i);
        const rt::Type* ft = sf.type;
        if (ft->name().empty() && ft->kind() == rt::Kind::kPointer) ft = ft->elem();
        // A field becomes a JSON field unless it is an untagged embedded struct, which is queued
        // for the next depth instead.
        if (!name.empty() || !sf.embedded || ft->kind() != rt::Kind::kStruct) {
          JsonField field;
          field.tagged = !name.empty();
          field.name = name.empty() ? sf.name : name;
          field.index = std::move(index);
          field.omit_empty = has_opt("omitempty");
          field.quoted = has_opt("string") && IsQuotable(ft->kind());
          fields.push_back(field);
          if (count[f.type] > 1) fields.push_back(fields.back());  // annihilated below
          continue;
        }
        // Only the first path to an embedded type at a given depth is queued.
        if (++next_count[ft] == 1) next.push_back({ft, std::move(index)});
      }
    }
  }
  // Within one name, shallower fields come first, then tagged ones, so the first of a group is the
  // dominant field.
  std::stable_sort(fields.begin(), fields.end(), [](const JsonField& a, const JsonField& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.index.size() != b.index.size()) return a.index.size() < b.index.size();
    if (a.tagged != b.tagged) return a.tagged;
    return a.index < b.index;
  });
  std::vector<JsonField> kept;
  for (size_t i = 0, advance = 0; i < fields.size(); i += advance) {
    advance = 1;
    while (i + advance < fields.size() && fields[i + advance].name == fields[i].name) ++advance;
    // If the second field of a group has the same depth and tag status as the first, the whole
    // group is dropped.
    if (advance > 1 && fields[i].index.size() == fields[i + 1].index.size() &&
        fields[i].tagged == fields[i + 1].tagged) {
      continue;  // ambiguous: neither is used
    }
    kept.push_back(fields[i]);
  }
  // Restores declaration order by index path, which the encoder writes in.
  std::sort(kept.begin(), kept.end(),
            [](const JsonField& a, const JsonField& b) { return a.index < b.index; });
  RecordFields out;
  out.list = std::move(kept);
  for (size_t i = 0; i < out.list.size(); ++i) out.by_name.emplace(out.list[i].name, i);
  return out;
}

}  // namespace

std::shared_ptr<const RecordFields> FieldsOf(const rt::Type* record) {
  return std::static_pointer_cast<const RecordFields>(
      record->Memoized(rt::Type::Memo::kJson,
                       [record] { return std::make_shared<const RecordFields>(Build(record)); }));
}

}  // namespace drovo::json::detail
