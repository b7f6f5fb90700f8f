// Go methods as the codecs' per-type hooks: a plugin type that declares MarshalJSON,
// UnmarshalJSON, MarshalYAML, UnmarshalYAML, MarshalText or UnmarshalText has them called when
// its values are encoded or decoded in place, as encoding/json and go-yaml would.
//
// Methods are always called through a pointer to the storage the codec hands over (a cell that
// shares it, copied back afterwards), so pointer receivers work and their writes land in place.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/checker.h"
#include "host/bridge.h"
#include "host/instance_state.h"
#include "json/json.h"
#include "rt/base64.h"
#include "yaml/yaml.h"

namespace drovo::interp {

namespace {

// --- signatures ---

const std::vector<Field>& Params(Type* sig) { return Under(sig)->params->fields; }
const std::vector<Field>& Results(Type* sig) { return Under(sig)->results->fields; }

bool IsError(Type* t) { return t && IsInterface(t) && TypeString(t) == "error"; }
bool IsBytes(Type* t) {
  Type* u = Under(t);
  return u && u->kind == Kind::kSlice && UKind(u->elem) == Kind::kUint8;
}
bool IsEmptyInterface(Type* t) { return IsInterface(t) && Under(t)->methods.empty(); }

// func() ([]byte, error)
bool BytesOut(Type* sig) {
  const auto& r = Results(sig);
  return Params(sig).empty() && r.size() == 2 && IsBytes(r[0].type) && IsError(r[1].type);
}
// func([]byte) error
bool BytesIn(Type* sig) {
  const auto& p = Params(sig);
  const auto& r = Results(sig);
  return p.size() == 1 && IsBytes(p[0].type) && r.size() == 1 && IsError(r[0].type) &&
         !Under(sig)->variadic;
}
// func() (interface{}, error)
bool AnyOut(Type* sig) {
  const auto& r = Results(sig);
  return Params(sig).empty() && r.size() == 2 && IsEmptyInterface(r[0].type) && IsError(r[1].type);
}
// func(unmarshal func(interface{}) error) error
bool UnmarshalFuncIn(Type* sig) {
  const auto& p = Params(sig);
  const auto& r = Results(sig);
  if (p.size() != 1 || r.size() != 1 || !IsError(r[0].type) || Under(sig)->variadic) return false;
  Type* fn = Under(p[0].type);
  return fn->kind == Kind::kFunc && !fn->variadic && Params(fn).size() == 1 &&
         IsEmptyInterface(Params(fn)[0].type) && Results(fn).size() == 1 &&
         IsError(Results(fn)[0].type);
}

// The method `name` declared on `t` when its signature fits, else null. Promoted methods of
// embedded fields are not looked at.
const Method* Declared(Type* t, std::string_view name, bool (*fits)(Type*)) {
  for (const Method& m : t->methods) {
    if (m.name == name && m.sig) return fits(m.sig) ? &m : nullptr;
  }
  return nullptr;
}

// --- calls ---

Value BytesValue(std::string_view s) {
  ArrObj* arr = NewArr(s.size());
  for (size_t i = 0; i < s.size(); ++i) arr->v[i].a.u = static_cast<unsigned char>(s[i]);
  auto n = static_cast<int64_t>(s.size());
  return MakeSliceValue(arr, 0, n, n);
}

std::string BytesText(const Value& v) {
  std::string out;
  const Value* data = SliceData(v);
  int64_t n = data ? SliceLen(v) : 0;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.push_back(static_cast<char>(data[i].a.u));
  return out;
}

// The text of a non-nil Go error value.
std::string ErrorText(Thread& th, const Value& err) {
  std::string text;
  if (!CallStringMethod(th, err, "Error", &text)) text = PanicText(th, err);
  return text;
}

// Hooks running in this goroutine, one inside the other: an UnmarshalYAML that unmarshals into its
// own type would nest for ever (Go overflows its stack; here the C++ stack would end the
// process). Real nesting (a hooked type inside a hooked type) is a few levels deep.
constexpr int kMaxHookDepth = 50;

// Calls method `name` of the `t` at `storage` with `args`; `take` reads the results (with the
// lock held). A Go error result is the caller's to read; a panic comes back as the error.
Error CallOnStorage(Runtime* rt, Type* t, void* storage, const std::string& name,
                    const std::function<std::vector<Value>()>& args,
                    const std::function<void(Thread&, Value*)>& take) {
  if (CurrentLocals().hook_depth >= kMaxHookDepth) {
    return Error::New("interp: " + TypeString(t) + "." + name + " nested " +
                      std::to_string(kMaxHookDepth) + " deep (a value of its own type?)");
  }
  ++CurrentLocals().hook_depth;
  struct Depth {
    ~Depth() { --CurrentLocals().hook_depth; }
  } depth;
  Error missing;
  Error err = RunGoForHost(rt, [&](Thread& th) {
    const MethodImpl* impl = rt->find_method(rt->types.Pointer(t), name);
    if (!impl || !impl->code) {
      missing = Error::New("interp: type " + TypeString(t) + " has no method " + name);
      return;
    }
    Value& slot = *static_cast<Value*>(storage);
    ArrObj* cell = NewArr(1);
    cell->v[0] = slot;  // shares what the storage refers to: writes through fields land in place
    Value ptr = MakePointer(cell, 0);
    struct CopyBack {  // a whole-value assignment (*p = x) too, also when the method panics
      Value& slot;
      ArrObj* cell;
      ~CopyBack() { slot = cell->v[0]; }
    } copy_back{slot, cell};
    std::vector<Value> argv;
    argv.push_back(ReceiverFor(th, *impl, ptr));
    for (Value& a : args ? args() : std::vector<Value>{}) argv.push_back(std::move(a));
    std::vector<Value> out(static_cast<size_t>(std::max(impl->code->nresults, 1)));
    CallCode(th, impl->code, nullptr, argv.data(), out.data());
    take(th, out.data());
  });
  return err ? err : missing;
}

// A method taking the bytes `text` and returning an error.
Error CallBytesIn(Runtime* rt, Type* t, void* storage, const std::string& name,
                  std::string_view text) {
  Error go_err;
  Error err = CallOnStorage(
      rt, t, storage, name, [&] { return std::vector<Value>{BytesValue(text)}; },
      [&](Thread& th, Value* r) {
        if (DynType(r[0])) go_err = Error::New(ErrorText(th, r[0]));
      });
  return err ? err : go_err;
}

// A method returning bytes and an error.
Result<std::string> CallBytesOut(Runtime* rt, Type* t, void* storage, const std::string& name) {
  std::string bytes;
  Error go_err;
  Error err = CallOnStorage(rt, t, storage, name, nullptr, [&](Thread& th, Value* r) {
    if (DynType(r[1])) {
      go_err = Error::New(ErrorText(th, r[1]));
    } else {
      bytes = BytesText(r[0]);
    }
  });
  if (err) return err;
  if (go_err) return go_err;
  return bytes;
}

// --- JSON ---

json::EncodeFn JsonEncoder(Runtime* rt, Type* t, bool text) {
  return [rt, t, text](rt::Value v) -> Result<std::string> {
    Result<std::string> out = CallBytesOut(rt, t, v.ptr(), text ? "MarshalText" : "MarshalJSON");
    if (!out.ok() || !text) return out;
    return json::Marshal(rt::ValueOf(*out));  // MarshalText's bytes as a JSON string
  };
}

json::DecodeFn JsonDecoder(Runtime* rt, Type* t) {
  return [rt, t](std::string_view text, rt::Value target) {
    return CallBytesIn(rt, t, target.ptr(), "UnmarshalJSON", text);
  };
}

// encoding/json hands UnmarshalText the contents of JSON strings only.
json::DecodeFn JsonTextDecoder(Runtime* rt, Type* t) {
  return [rt, t](std::string_view text, rt::Value target) -> Error {
    if (text == "null") return {};  // leaves the value as it is
    if (text.front() != '"') {
      const char* what = text.front() == '{'                          ? "object"
                         : text.front() == '['                        ? "array"
                         : text.front() == 't' || text.front() == 'f' ? "bool"
                                                                      : "number";
      return Error::New(std::string("json: cannot unmarshal ") + what + " into Go value of type " +
                        TypeString(t));
    }
    std::string s;
    if (Error e = json::Unmarshal(text, s)) return e;
    return CallBytesIn(rt, t, target.ptr(), "UnmarshalText", s);
  };
}

// --- YAML ---

// The value to write for a MarshalYAML result.
rt::Any AnyOf(Runtime* rt, const Value& iface) {
  Type* dyn = DynType(iface);
  if (!dyn) return rt::Any();
  return rt::Any(RtTypeOf(rt, dyn), OwnedStorage(rt, Unbox(iface)));
}

yaml::EncodeFn YamlEncoder(Runtime* rt, Type* t) {
  return [rt, t](rt::Value v) -> Result<rt::Any> {
    rt::Any out;
    Error go_err;
    Error err = CallOnStorage(rt, t, v.ptr(), "MarshalYAML", nullptr, [&](Thread& th, Value* r) {
      if (DynType(r[1])) {
        go_err = Error::New(ErrorText(th, r[1]));
      } else {
        out = AnyOf(rt, r[0]);
      }
    });
    if (err) return err;
    if (go_err) return go_err;
    return out;
  };
}

yaml::EncodeFn YamlTextEncoder(Runtime* rt, Type* t) {
  return [rt, t](rt::Value v) -> Result<rt::Any> {
    Result<std::string> text = CallBytesOut(rt, t, v.ptr(), "MarshalText");
    if (!text.ok()) return text.error();
    rt::Any out = rt::Any::New(rt::TypeOf<std::string>());
    out.value().SetString(*text);
    return out;
  };
}

// What the unmarshal func handed to UnmarshalYAML decodes: the node of the innermost
// UnmarshalYAML call running in this goroutine.
struct UnmarshalScope {
  const yaml::Node* node;
  // The Go errors the func returned with the decoding errors they stand for: returned by
  // UnmarshalYAML unchanged, their problems join the document's list, as go-yaml does.
  std::vector<std::pair<Value, Error>> errors;
};

Value UnmarshalInto(Runtime* rt, const Value& iface) {
  if (CurrentLocals().unmarshal_scopes.empty())
    return GoErrorValue(*rt, "yaml: unmarshal called outside UnmarshalYAML");
  UnmarshalScope& scope = *static_cast<UnmarshalScope*>(CurrentLocals().unmarshal_scopes.back());
  Type* dyn = DynType(iface);
  if (!dyn || UKind(dyn) != Kind::kPointer || !Unbox(iface).o) {
    return GoErrorValue(*rt, "yaml: unmarshal needs a non-nil pointer, not " +
                                 (dyn ? TypeString(dyn) : std::string("nil")));
  }
  Error e = scope.node->Decode(rt::Value(RtTypeOf(rt, Under(dyn)->elem), Deref(Unbox(iface))));
  if (!e) return Value();
  Value go_err = GoErrorValue(*rt, e.message());
  scope.errors.emplace_back(go_err, std::move(e));
  return go_err;
}

// The func value handed to UnmarshalYAML (one body per program and func type, for the process).
Value UnmarshalFunc(Runtime* rt, Type* fn_type) {
  static std::mutex mu;
  static auto* codes = new std::map<std::pair<Runtime*, Type*>, std::unique_ptr<FuncCode>>;
  std::lock_guard lock(mu);
  auto& code = (*codes)[{rt, fn_type}];
  if (!code) {
    code = std::make_unique<FuncCode>();
    code->name = "yaml.unmarshal(host)";
    code->sig = fn_type;
    code->nparams = 1;
    code->nresults = 1;
    code->result_types = {Results(fn_type)[0].type};
    code->nslots = 2;
    code->native = [rt](Thread&, Value* a, Value* r) { r[0] = UnmarshalInto(rt, a[0]); };
  }
  auto* fo = new FuncObj;
  Value fv = Value::Ref(fo);  // owned by the Value's reference count
  fo->code = code.get();
  return fv;
}

yaml::DecodeFn YamlDecoder(Runtime* rt, Type* t, Type* fn_type) {
  return [rt, t, fn_type](const yaml::Node& node, rt::Value target) -> Error {
    UnmarshalScope scope{&node, {}};
    CurrentLocals().unmarshal_scopes.push_back(&scope);
    struct Pop {
      ~Pop() { CurrentLocals().unmarshal_scopes.pop_back(); }
    } pop;
    Error result;
    Error err = CallOnStorage(
        rt, t, target.ptr(), "UnmarshalYAML",
        [&] { return std::vector<Value>{UnmarshalFunc(rt, fn_type)}; },
        [&](Thread& th, Value* r) {
          if (!DynType(r[0])) return;
          for (auto& [go_err, decode_err] : scope.errors) {
            if (go_err.o == r[0].o) {
              result = decode_err;
              return;
            }
          }
          result = Error::New(ErrorText(th, r[0]));
        });
    return err ? err : result;
  };
}

// go-yaml hands UnmarshalText the text of scalars that are not null; other nodes are decoded
// as the type's underlying type would be.
yaml::DecodeFn YamlTextDecoder(Runtime* rt, Type* t) {
  return [rt, t](const yaml::Node& node, rt::Value target) -> Error {
    const yaml::Node* n = &node;
    while (n->kind == yaml::Node::Kind::kAlias && n->alias) n = n->alias;
    std::string tag = n->ShortTag();
    if (n->kind != yaml::Node::Kind::kScalar || tag == "!!null")
      return node.Decode(rt::Value(RtTypeOf(rt, Under(t)), target.ptr()));
    std::string text = n->value;
    if (tag == "!!binary") {
      std::string compact;
      for (char c : text) {
        if (c != '\n' && c != ' ' && c != '\r' && c != '\t') compact.push_back(c);
      }
      size_t bad = 0;
      std::optional<std::string> bytes = rt::Base64Decode(compact, &bad);
      if (!bytes) return Error::New("yaml: !!binary value contains invalid base64 data");
      text = std::move(*bytes);
    }
    return CallBytesIn(rt, t, target.ptr(), "UnmarshalText", text);
  };
}

}  // namespace

void AddCodecHooks(Runtime* rt, Type* t, const rt::Type* described) {
  if (t->kind != Kind::kNamed || IsInterface(t) || UKind(t) == Kind::kPointer) return;
  if (t->methods.empty()) return;
  // The codecs' own precedence: a codec's own methods before the text form.
  if (Declared(t, "MarshalJSON", BytesOut)) {
    json::SetEncoder(described, JsonEncoder(rt, t, false));
  } else if (Declared(t, "MarshalText", BytesOut)) {
    json::SetEncoder(described, JsonEncoder(rt, t, true));
  }
  if (Declared(t, "UnmarshalJSON", BytesIn)) {
    json::SetDecoder(described, JsonDecoder(rt, t));
  } else if (Declared(t, "UnmarshalText", BytesIn)) {
    json::SetDecoder(described, JsonTextDecoder(rt, t));
  }
  if (Declared(t, "MarshalYAML", AnyOut)) {
    yaml::SetEncoder(described, YamlEncoder(rt, t));
  } else if (Declared(t, "MarshalText", BytesOut)) {
    yaml::SetEncoder(described, YamlTextEncoder(rt, t));
  }
  if (const Method* m = Declared(t, "UnmarshalYAML", UnmarshalFuncIn)) {
    yaml::SetDecoder(described, YamlDecoder(rt, t, Params(m->sig)[0].type));
  } else if (Declared(t, "UnmarshalText", BytesIn)) {
    yaml::SetDecoder(described, YamlTextDecoder(rt, t));
  }
}

}  // namespace drovo::interp
