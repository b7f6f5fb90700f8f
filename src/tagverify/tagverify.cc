/*
 * Builds a validator for one record and runs the rules found in its field tags. New unwraps at
 * most one pointer and refuses anything that is not a record. It then binds the value, struct and
 * assert slots and the global variable, applies the options, and copies every registered function
 * or variable into the environment. Assert walks the record with the environment marked stable and
 * returns either the first hard error or the collected failures. AssertCall turns each rule result
 * into pass, failure or hard error. With an assertErrorf tag the message comes from evaluating
 * errorf(...), and ErrorfCall puts the display path in front of it.
 */
#include "tagverify/tagverify.h"

#include "base/gofmt.h"
#include "state.h"

namespace drovo::tagverify {

namespace {

// New binds these names itself, so a user function or variable under any of them makes New fail.
constexpr std::string_view kReserved[] = {"assert", "value", "struct", "global"};

}  // namespace

TagVerify::TagVerify() : state_(std::make_unique<State>()) {}
TagVerify::~TagVerify() = default;

Option WithFuncOrVar(std::string name, expr::Value value) {
  return [name = std::move(name), value = std::move(value)](TagVerify& tv) {
    tv.state_->functions[name] = value;
  };
}
Option WithFuncOrVar(std::string name, expr::Function fn) {
  return WithFuncOrVar(std::move(name), expr::Value::Func(std::move(fn)));
}
Option WithFuncOrVar(std::string name, rt::Any value) {
  return WithFuncOrVar(std::move(name), expr::Value::FromAny(value));
}
Option WithNameTags(std::vector<std::string> tags) {
  return [tags = std::move(tags)](TagVerify& tv) { tv.state_->name_tags = tags; };
}
Option WithAssertTag(std::string key) {
  return [key = std::move(key)](TagVerify& tv) { tv.state_->assert_key = key; };
}
Option WithAssertErrorTag(std::string key) {
  return [key = std::move(key)](TagVerify& tv) { tv.state_->error_key = key; };
}
Option WithAssertErrorfTag(std::string key) {
  return [key = std::move(key)](TagVerify& tv) { tv.state_->errorf_key = key; };
}
Option WithCache(bool on) {
  return [on](TagVerify& tv) { tv.state_->cache = on; };
}

Result<std::unique_ptr<TagVerify>> New(rt::Value v, std::vector<Option> options) {
  rt::Value record = v;
  // Only one pointer level is removed. A pointer to a pointer still reports ptr, and a nil pointer
  // yields the invalid kind.
  if (record.kind() == rt::Kind::kPointer) record = record.Elem();
  if (record.kind() != rt::Kind::kStruct) {
    return Errorf("got %s instead of a struct", rt::KindName(record.kind()));
  }
  std::unique_ptr<TagVerify> tv(new TagVerify());
  TagVerify::State& s = *tv->state_;
  s.argument = v;
  s.global = record;
  // The name comes from the argument's type, or from the pointed-to type for an unnamed pointer,
  // with Unknown as the last resort. It heads field paths in hard errors, as in Rule.F.
  const rt::Type* t = v.type();
  s.global_name = t->name();
  if (s.global_name.empty() && t->kind() == rt::Kind::kPointer) s.global_name = t->elem()->name();
  if (s.global_name.empty()) s.global_name = "Unknown";

  AddBuiltins(s.functions);
  // These slots are filled per field during the walk through the stored pointers, with no lookup
  // by name.
  s.value_var = &s.env.Ref("value");
  s.struct_var = &s.env.Ref("struct");
  s.assert_var = &s.env.Ref("assert");
  // global is the argument as given, so a rule may see the pointer rather than the record.
  s.env.Set("global", expr::Value::FromRt(v));
  // Options only change the state, so a later option for the same name replaces an earlier one.
  // Built-ins are added before this loop, so an option can replace ip or file.
  for (auto& option : options) {
    if (option) option(*tv);
  }
  for (const auto& [name, fn] : s.functions) {
    for (std::string_view reserved : kReserved) {
      if (name == reserved) return Errorf("expr func/var %s is already registered", name);
    }
    s.env.Set(name, fn);
  }
  // The bound functions hold the raw State pointer, which stays valid while the TagVerify that
  // owns it through state_ exists.
  TagVerify::State* state = tv->state_.get();
  s.assert_fn = expr::Value::Func(
      [state](std::span<const expr::Value> args) { return state->AssertCall(args); });
  s.errorf_fn = expr::Value::Func(
      [state](std::span<const expr::Value> args) { return state->ErrorfCall(args); });
  return tv;
}

Error TagVerify::Assert() {
  State& s = *state_;
  // The field path starts with the record name. The name path starts empty, so display paths begin
  // at the first field, as in items[0].name.
  PathStep root{nullptr, PathStep::Kind::kRoot, s.global_name};
  PathStep no_name{nullptr, PathStep::Kind::kRoot, ""};
  // Rules only read the tree, so runs may keep indexes of the lists they scan for the walk.
  s.env.SetStable(true);
  Error err = s.Walk(s.global, &root, &no_name);
  // Stability is reset before a hard error is returned, so the next Assert starts from the normal
  // mode.
  s.env.SetStable(false);
  if (err) return err;
  // A hard error wins over failures. Failures are never cleared, so every run adds to those of
  // earlier runs.
  return s.errors.ToError();
}

std::vector<Error> TagVerify::AssertErrors() const { return state_->errors.errors(); }

// nil and true pass, false and an error value fail, and any other result is a hard error that ends
// the walk.
Result<expr::Value> TagVerify::State::AssertCall(std::span<const expr::Value> args) {
  if (args.size() != 1) {
    return Errorf("assert expects one argument, got %d", args.size());
  }
  if (field == nullptr) return Error::New("assert called outside of a rule");
  const expr::Value& out = args[0];
  Error cause;
  switch (out.kind()) {
    case expr::Value::Kind::kNil:
      return expr::Value::Bool(true);
    case expr::Value::Kind::kBool:
      if (out.AsBool()) return expr::Value::Bool(true);
      break;
    case expr::Value::Kind::kError:
      cause = out.AsError();
      break;
    default:
      return Error::New("expression didn't returned a boolean/error or nil type for " +
                        NamePathText(name_path));
  }
  // With assertError the message is "path: text", followed by (error: cause) when the rule gave an
  // error and by (current 'value') when it gave false.
  if (!field->has_errorf) {
    std::string path = NamePathText(name_path);
    if (cause) {
      errors.Append(Errorf("%s: %s (error: %s)", path, field->error_text, cause.message()));
    } else {
      errors.Append(
          Errorf("%s: %s (current '%v')", path, field->error_text, rt::ToFmtValue(field_value)));
    }
    return expr::Value::Bool(false);
  }
  *assert_var = expr::Value();
  env.Set("err", expr::Value::FromError(cause));
  env.Set("errorf", errorf_fn);
  // The tag holds errorf's arguments, so '%s is not an account', value runs as errorf('%s is not
  // an account', value). A failure here is a hard error.
  auto text = expr::Eval("errorf(" + field->error_text + ")", env);
  if (!text.ok()) return text.error();
  if (text->kind() == expr::Value::Kind::kString) {
    errors.Append(Error::New(std::string(text->AsString())));
  } else {
    errors.Append(Errorf("%v", *text));
  }
  // The failure is already recorded, so assert(...) only needs to yield false.
  return expr::Value::Bool(false);
}

// A path machines[1].login.address with arguments '%s is not an IP address' and not-ip gives the
// format "%s: %s is not an IP address" and the result machines[1].login.address: not-ip is not an
// IP address.
Result<expr::Value> TagVerify::State::ErrorfCall(std::span<const expr::Value> args) {
  if (args.empty() || args[0].kind() != expr::Value::Kind::kString) {
    return Error::New("errorf expects a format text as first argument");
  }
  std::vector<FmtValue> values;
  values.reserve(args.size());
  values.push_back(FmtValue::String(NamePathText(name_path)));
  for (size_t i = 1; i < args.size(); ++i) values.push_back(ToFmtValue(args[i]));
  std::string format = "%s: ";
  format += args[0].AsString();
  return expr::Value::String(SprintfValues(format, values));
}

}  // namespace drovo::tagverify
