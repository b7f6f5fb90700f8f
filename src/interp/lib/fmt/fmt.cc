// Package fmt: interpreter values are turned into the base formatter's value trees.
#include <cstdio>

#include "base/gofmt.h"
#include "lib/reflect/reflect.h"
#include "lib/stdlib.h"

namespace drovo::interp {

namespace {

struct Converter {
  Thread& th;
  int depth = 0;

  FmtValue Convert(Type* t, const Value& v, char verb, bool top) {
    if (++depth > 64) {
      --depth;
      return FmtValue::String("...");
    }
    FmtValue out = ConvertInner(t, v, verb, top);
    --depth;
    return out;
  }

  FmtValue ConvertIface(const Value& iv, char verb, bool top) {
    if (!iv.a.t) return FmtValue();
    return Convert(iv.a.t, Unbox(iv), verb, top);
  }

  FmtValue ConvertInner(Type* t, const Value& v, char verb, bool top) {
    if (IsReflectValue(t)) {
      // fmt shows a reflect.Value as the value it holds.
      Type* held = nullptr;
      Value inner;
      ReflectValueContents(v, &held, &inner);
      if (!held) return FmtValue::String("<invalid reflect.Value>");
      return Convert(held, inner, verb, top);
    }
    Type* u = Under(t);
    std::string name = TypeString(t);
    if (verb == 'V' && u->kind != Kind::kInterface && !(u->kind == Kind::kPointer && !v.o)) {
      // %#v: a GoString method, and neither Error nor String.
      std::string s;
      if (CallStringMethod(th, MakeInterface(t, v), "GoString", &s))
        return FmtValue::FromError(Error::New(std::move(s)));
    }
    bool methods = verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X';
    if (methods && u->kind != Kind::kInterface) {
      Value iface = MakeInterface(t, v);
      std::string s;
      bool nil_ptr = u->kind == Kind::kPointer && !v.o;
      if (!nil_ptr) {
        if (CallStringMethod(th, iface, "Error", &s)) return FmtValue::String(s, name);
        if (CallStringMethod(th, iface, "String", &s)) return FmtValue::String(s, name);
      }
    }
    switch (u->kind) {
      case Kind::kBool:
        return FmtValue::Bool(v.a.i != 0);
      case Kind::kInt:
      case Kind::kInt8:
      case Kind::kInt16:
      case Kind::kInt32:
      case Kind::kInt64:
        return FmtValue::Int(v.a.i, name);
      case Kind::kUint:
      case Kind::kUint8:
      case Kind::kUint16:
      case Kind::kUint32:
      case Kind::kUint64:
      case Kind::kUintptr:
        return FmtValue::Uint(v.a.u, name);
      case Kind::kFloat32:
        return FmtValue::Float32(static_cast<float>(v.a.f), name);
      case Kind::kFloat64:
        return FmtValue::Float(v.a.f, name);
      case Kind::kComplex64:
      case Kind::kComplex128: {
        // Each part takes the operand's float verb, as Go's fmt does.
        std::string fv = std::string_view("eEfFgGxX").find(verb) != std::string_view::npos
                             ? std::string(1, verb)
                             : "g";
        auto part = [&](double f) {
          return u->kind == Kind::kComplex64 ? FmtValue::Float32(static_cast<float>(f))
                                             : FmtValue::Float(f);
        };
        std::string re = SprintfValues("%" + fv, std::vector<FmtValue>{part(v.a.f)});
        std::string im = SprintfValues("%+" + fv, std::vector<FmtValue>{part(v.b.f)});
        return FmtValue::String("(" + re + im + "i)", name);
      }
      case Kind::kString:
        return FmtValue::String(std::string(StrView(v)), name);
      case Kind::kInterface:
        return ConvertIface(v, verb, top);
      case Kind::kSlice:
      case Kind::kArray: {
        bool bytes = UKind(u->elem) == Kind::kUint8;
        int64_t n = u->kind == Kind::kSlice ? SliceLen(v) : static_cast<int64_t>(Arr(v)->v.size());
        const Value* data = u->kind == Kind::kSlice ? SliceData(v) : Arr(v)->v.data();
        if (bytes && (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X')) {
          std::string s;
          for (int64_t i = 0; i < n; ++i) s.push_back(static_cast<char>(data[i].a.i));
          return FmtValue::String(s, name);
        }
        std::vector<FmtValue> items;
        for (int64_t i = 0; i < n; ++i) items.push_back(Convert(u->elem, data[i], verb, false));
        return FmtValue::List(std::move(items), name);
      }
      case Kind::kMap: {
        std::vector<std::pair<FmtValue, FmtValue>> entries;
        if (v.o) {
          auto* m = static_cast<MapObj*>(v.o);
          for (auto& e : m->entries) {
            if (!e.live) continue;
            entries.emplace_back(Convert(u->key, e.key, verb, false),
                                 Convert(u->elem, e.val, verb, false));
          }
        }
        return FmtValue::Map(std::move(entries), name);
      }
      case Kind::kStruct: {
        std::vector<std::pair<std::string, FmtValue>> fields;
        ArrObj* a = Arr(v);
        for (size_t i = 0; i < u->fields.size(); ++i) {
          fields.emplace_back(u->fields[i].name, Convert(u->fields[i].type, a->v[i], verb, false));
        }
        return FmtValue::Record(std::move(fields), name);
      }
      case Kind::kPointer: {
        uintptr_t addr =
            v.o ? reinterpret_cast<uintptr_t>(v.o) + static_cast<uintptr_t>(v.a.i) * 8 : 0;
        if (!v.o) return FmtValue::Pointer(std::nullopt, name, 0);
        Kind ek = UKind(u->elem);
        if (top &&
            (ek == Kind::kStruct || ek == Kind::kArray || ek == Kind::kSlice || ek == Kind::kMap) &&
            verb != 'p') {
          return FmtValue::Pointer(Convert(u->elem, *Deref(v), verb, false), name, addr);
        }
        return FmtValue::Pointer(std::nullopt, name, addr == 0 ? 1 : addr);
      }
      case Kind::kFunc:
      case Kind::kChan:
      case Kind::kUnsafePointer: {
        if (!v.o) return FmtValue::Pointer(std::nullopt, name, 0);
        return FmtValue::Pointer(std::nullopt, name, reinterpret_cast<uintptr_t>(v.o));
      }
      default:
        return FmtValue::String("?", name);
    }
  }
};

// The verb each operand is formatted with ('v' when unknown).
std::vector<char> VerbsOf(std::string_view format, size_t n) {
  std::vector<char> verbs(n, 'v');
  size_t arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    bool sharp = false;
    while (i < format.size() &&
           std::string_view("+-# 0123456789.*[]").find(format[i]) != std::string_view::npos) {
      if (format[i] == '*') ++arg;
      if (format[i] == '[') return std::vector<char>(n, 'v');
      sharp = sharp || format[i] == '#';
      ++i;
    }
    if (i < format.size()) {
      // 'V' stands for %#v, which uses GoString methods instead of Error and String.
      if (arg < n) verbs[arg] = sharp && format[i] == 'v' ? 'V' : format[i];
      ++arg;
    }
  }
  return verbs;
}

void FmtSprintf(Thread& th, Value* a, Value* r) {
  std::string_view format = StrView(a[0]);
  int64_t n = SliceLen(a[1]);
  r[0] = MakeString(FormatValues(th, format, SliceData(a[1]), static_cast<size_t>(n)));
}

void FmtSprint(Thread& th, Value* a, Value* r) {
  r[0] = MakeString(
      SprintValues(th, SliceData(a[0]), static_cast<size_t>(SliceLen(a[0])), false, false));
}

void FmtSprintln(Thread& th, Value* a, Value* r) {
  r[0] = MakeString(
      SprintValues(th, SliceData(a[0]), static_cast<size_t>(SliceLen(a[0])), true, true));
}

}  // namespace

std::string FormatValues(Thread& th, std::string_view format, const Value* args, size_t n) {
  std::vector<char> verbs = VerbsOf(format, n);
  std::vector<FmtValue> values;
  Converter c{th};
  for (size_t i = 0; i < n; ++i) values.push_back(c.ConvertIface(args[i], verbs[i], true));
  return SprintfValues(format, values);
}

std::string SprintValues(Thread& th, const Value* args, size_t n, bool spaces_always,
                         bool newline) {
  std::string format;
  for (size_t i = 0; i < n; ++i) {
    bool is_string = args[i].a.t && UKind(args[i].a.t) == Kind::kString;
    bool prev_string = i > 0 && args[i - 1].a.t && UKind(args[i - 1].a.t) == Kind::kString;
    if (i > 0 && (spaces_always || (!is_string && !prev_string))) format += ' ';
    format += "%v";
  }
  if (newline) format += '\n';
  return FormatValues(th, format, args, n);
}

void RegisterFmt() {
  RegisterNativePackage(
      {"fmt", {{"Sprintf", {FmtSprintf}}, {"Sprint", {FmtSprint}}, {"Sprintln", {FmtSprintln}}}});
}

}  // namespace drovo::interp
