// The depth-first walk over a record tree and the run of each field's rule.
#include "base/gofmt.h"
#include "state.h"

namespace drovo::tagverify {

namespace {

// The display name of a field: the first name tag whose value (up to the first comma) is not
// empty; "-" stops the search and keeps the declared name.
std::string DisplayName(const rt::Field& f, const std::vector<std::string>& tags) {
  // Example with tags {"yaml"}: yaml:"advertise-address,omitempty" yields "advertise-address",
  // yaml:",inline" has an empty first part and moves on to the next key, and yaml:"-" keeps the
  // declared name.
  for (const std::string& key : tags) {
    std::string value = f.tag.Get(key);
    std::string first = value.substr(0, value.find(','));
    if (first.empty()) continue;
    if (first == "-") break;
    return first;
  }
  return f.name;
}

// Recursing into the parent before appending builds the text root first. Index and key steps are
// written only for name paths, so one field reads "SSH.Bastions" as a field path but
// "ssh.bastions['jump']" as a name path.
void AppendStep(std::string& out, const PathStep* step, bool names) {
  if (step == nullptr) return;
  AppendStep(out, step->parent, names);
  switch (step->kind) {
    case PathStep::Kind::kRoot:
      out += step->name;
      break;
    case PathStep::Kind::kName:
      // No dot is written when nothing precedes, so a root with an empty name gives no leading
      // separator.
      if (!out.empty()) out += '.';
      out += step->name;
      break;
    case PathStep::Kind::kIndex:
      if (names) out += "[" + std::to_string(step->index) + "]";
      break;
    case PathStep::Kind::kKey:
      if (names) out += Sprintf("['%v']", rt::ToFmtValue(step->key));
      break;
  }
}

// An element of a list or map to walk into: through one pointer and one dynamic wrapper.
rt::Value ElementRecord(rt::Value e) {
  // At most one pointer and then one interface are unwrapped; anything that is not a struct after
  // that comes back as an invalid value, which the callers skip.
  if (e.kind() == rt::Kind::kPointer) e = e.Elem();
  if (e.kind() == rt::Kind::kInterface) e = e.Elem();
  return e.kind() == rt::Kind::kStruct ? e : rt::Value();
}

}  // namespace

std::string FieldPathText(const PathStep* step) {
  std::string out;
  AppendStep(out, step, false);
  return out;
}

std::string NamePathText(const PathStep* step) {
  std::string out;
  AppendStep(out, step, true);
  return out;
}

// The plan is built once per record type from its tags and then served from `plans` on every later
// visit.
const std::vector<FieldPlan>& TagVerify::State::PlanOf(const rt::Type* record) {
  auto it = plans.find(record);
  if (it != plans.end()) return it->second;
  std::vector<FieldPlan> out;
  for (const rt::Field& f : record->fields()) {
    FieldPlan p;
    p.exported = f.exported;
    p.name = f.name;
    p.display_name = DisplayName(f, name_tags);
    p.assert_next = f.tag.Lookup("assertNext").has_value();
    p.rule = f.tag.Get(assert_key);
    auto error = f.tag.Lookup(error_key);
    auto errorf = f.tag.Lookup(errorf_key);
    p.has_error = error.has_value();
    p.has_errorf = errorf.has_value();
    // Both presence flags are kept so CheckField can reject a rule with neither or both message
    // tags; the text prefers assertError when both exist.
    p.error_text = error ? *error : errorf.value_or("");
    out.push_back(std::move(p));
  }
  return plans.emplace(record, std::move(out)).first->second;
}

Error TagVerify::State::Walk(const rt::Value& record, const PathStep* field_path,
                             const PathStep* name_path) {
  // Records reached through pointers may form a cycle; stop rather than exhaust the stack.
  if (depth >= kMaxDepth) {
    return Errorf("records nested deeper than %d levels (%s)", kMaxDepth,
                  FieldPathText(field_path));
  }
  ++depth;
  const std::vector<FieldPlan>& plan = PlanOf(record.type());
  Error err;
  // The loop stops at the first error, and unexported fields are neither walked into nor checked.
  for (size_t i = 0; i < plan.size() && !err; ++i) {
    if (plan[i].exported) err = CheckField(record, i, plan[i], field_path, name_path);
  }
  --depth;
  return err;
}

Error TagVerify::State::CheckField(const rt::Value& record, size_t i, const FieldPlan& plan,
                                   const PathStep* field_path, const PathStep* name_path) {
  const rt::Type* t = record.type();
  rt::Value value(t->fields()[i].type, t->FieldPtr(record.ptr(), i));

  PathStep own_field{field_path, PathStep::Kind::kName, plan.name};
  PathStep own_name{name_path, PathStep::Kind::kName, plan.display_name};
  // An assertNext field adds no step of its own, so what it holds is reported under the parent's
  // paths.
  const PathStep* fpath = plan.assert_next ? field_path : &own_field;
  const PathStep* npath = plan.assert_next ? name_path : &own_name;

  // A dynamic field is unwrapped before walking and before its rule runs, so the rule sees the
  // held value; an empty one is invalid and is not walked.
  if (value.kind() == rt::Kind::kInterface) value = value.Elem();
  if (value.valid()) {
    // Children are walked before this field's rule runs, so an error inside a nested record is
    // returned ahead of the field's own rule.
    if (Error err = WalkInto(value, fpath, npath)) return err;
  }

  // A field without a rule only contributes its nested checks.
  if (plan.rule.empty()) return Error();
  if (!plan.has_error && !plan.has_errorf) {
    return Errorf("no %s or %s tag field found (%s)", error_key, errorf_key, FieldPathText(fpath));
  }
  if (plan.has_error && plan.has_errorf) {
    return Errorf("tags %s and %s are mutually exclusive (%s)", error_key, errorf_key,
                  FieldPathText(fpath));
  }
  *value_var = expr::Value::FromRt(value);
  *struct_var = expr::Value::FromRt(record);
  *assert_var = assert_fn;
  field = &plan;
  this->name_path = npath;
  field_value = value;
  // The rule is wrapped as assert(rule) in a buffer that is reused across fields.
  program_text.assign("assert(");
  program_text += plan.rule;
  program_text += ')';
  Error err = RunRule(program_text);
  field = nullptr;
  this->name_path = nullptr;
  return err;
}

Error TagVerify::State::WalkInto(rt::Value& value, const PathStep* fpath, const PathStep* npath) {
  switch (value.kind()) {
    case rt::Kind::kPointer: {
      // Pointer chains are followed to their end; at a nil link the last pointer becomes the
      // field's value and nothing is walked.
      rt::Value p = value;
      while (true) {
        rt::Value target = p.Elem();
        if (!target.valid()) {
          value = p;  // a nil pointer stays the field's value
          return Error();
        }
        if (target.kind() == rt::Kind::kPointer) {
          p = target;
          continue;
        }
        // The caller's value becomes the pointee, so the field's rule runs on the target and not
        // on the pointer.
        value = target;
        if (target.kind() == rt::Kind::kStruct) return Walk(target, fpath, npath);
        return Error();
      }
    }
    case rt::Kind::kStruct:
      return Walk(value, fpath, npath);
    case rt::Kind::kMap: {
      Error err;
      // Only the name path gains the key step; the field path stays the map's own. Returning false
      // stops the iteration at the first error.
      value.MapRange([&](const rt::Value& key, const rt::Value& entry) {
        rt::Value record = ElementRecord(entry);
        if (!record.valid()) return true;
        PathStep step{npath, PathStep::Kind::kKey, {}, 0, key};
        err = Walk(record, fpath, &step);
        return !err;
      });
      return err;
    }
    case rt::Kind::kSlice:
    case rt::Kind::kArray: {
      size_t n = value.Len();
      for (size_t i = 0; i < n; ++i) {
        rt::Value record = ElementRecord(value.Index(i));
        if (!record.valid()) continue;
        // As with maps, the index is recorded only on the name path, and elements that are not
        // records are skipped.
        PathStep step{npath, PathStep::Kind::kIndex, {}, i, {}};
        if (Error err = Walk(record, fpath, &step)) return err;
      }
      return Error();
    }
    default:
      return Error();
  }
}

Error TagVerify::State::RunRule(const std::string& text) {
  // With a cache, the program text is handed to RunCached; otherwise each rule is evaluated afresh
  // from its text.
  if (cache) return RunCached(text, env);
  return expr::Eval(text, env).error();
}

}  // namespace drovo::tagverify
