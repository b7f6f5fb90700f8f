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
    // Bounds the C++ recursion for a value that contains itself (a slice of interfaces holding
    // the slice); Go's own limit is its stack, so any real nesting fits.
    if (++depth > 500) {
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
      try {
        if (CallStringMethod(th, iface, "Error", &s)) return FmtValue::String(s, name);
        if (CallStringMethod(th, iface, "String", &s)) return FmtValue::String(s, name);
      } catch (GoPanic& p) {
        // A method called through a nil pointer that panics prints "<nil>", as Go's fmt does.
        if (!nil_ptr || p.abort || p.goexit) throw;
        return FmtValue::String("<nil>", name);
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
        // Elements of an array are their size apart, as in Go's memory.
        int64_t stride = (v.b.i & kPointsIntoArray) ? GoSizeof(u->elem) : 8;
        uintptr_t addr =
            v.o ? reinterpret_cast<uintptr_t>(v.o) + static_cast<uintptr_t>(v.a.i * stride) : 0;
        if (!v.o) return FmtValue::Pointer(std::nullopt, name, 0);
        Kind ek = UKind(u->elem);
        if (top &&
            (ek == Kind::kStruct || ek == Kind::kArray || ek == Kind::kSlice || ek == Kind::kMap) &&
            verb != 'p') {
          return FmtValue::Pointer(Convert(u->elem, *Deref(v), verb, false), name, addr);
        }
        // A target that is not shown (nullopt would print as a nil pointer).
        return FmtValue::Pointer(FmtValue(), name, addr == 0 ? 1 : addr);
      }
      case Kind::kFunc:
      case Kind::kChan:
      case Kind::kUnsafePointer: {
        if (!v.o) return FmtValue::Pointer(std::nullopt, name, 0);
        return FmtValue::Pointer(FmtValue(), name, reinterpret_cast<uintptr_t>(v.o));
      }
      default:
        return FmtValue::String("?", name);
    }
  }
};

// One directive of a format: where it is, the operand it formats and its verb.
struct Directive {
  size_t begin = 0, end = 0;  // "%...verb" is format[begin, end)
  size_t arg = 0;
  char verb = 'v';
  bool sharp = false;
  bool plain = false;  // no '*' or operand index: flags, width and precision are all written
  bool star = false;   // a '*' width or precision (it takes an operand)
  bool bad_index = false;
};

// The directives of a format, in order, with the operand each formats (explicit indexes "[n]"
// followed as the formatter does; a bad one leaves the operand where it was).
std::vector<Directive> DirectivesOf(std::string_view format) {
  std::vector<Directive> out;
  size_t arg = 0;
  auto index = [&](size_t& i, Directive& d) {
    if (i >= format.size() || format[i] != '[') return false;
    d.plain = false;
    size_t close = format.find(']', i);
    if (close == std::string_view::npos) {
      ++i;
      d.bad_index = true;
      return false;
    }
    size_t n = 0;
    bool ok = close > i + 1 && close - i <= 7;
    for (size_t k = i + 1; k < close; ++k) {
      if (format[k] < '0' || format[k] > '9') ok = false;
      n = n * 10 + static_cast<size_t>(format[k] - '0');
    }
    i = close + 1;
    if (ok && n >= 1) arg = n - 1;
    if (!ok || n < 1) d.bad_index = true;
    return ok && n >= 1;
  };
  auto digits = [&](size_t& i) {
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
  };
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    Directive d;
    d.begin = i++;
    if (i < format.size() && format[i] == '%') continue;
    d.plain = true;
    for (; i < format.size() && std::string_view("+-# 0").find(format[i]) != std::string_view::npos;
         ++i) {
      if (format[i] == '#') d.sharp = true;
    }
    bool after_index = index(i, d);
    if (i < format.size() && format[i] == '*') {
      ++i, ++arg, d.plain = false, d.star = true, after_index = false;
    } else {
      digits(i);
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      after_index = index(i, d);
      if (i < format.size() && format[i] == '*') {
        ++i, ++arg, d.plain = false, d.star = true, after_index = false;
      } else {
        digits(i);
      }
    }
    if (!after_index) index(i, d);
    if (i < format.size()) {
      d.verb = format[i];
      d.end = i + 1;
      d.arg = arg++;
      out.push_back(d);
    }
  }
  return out;
}

// The verb an operand is converted for; 'V' stands for %#v, which uses GoString methods instead
// of Error and String.
char ConvertVerb(const Directive& d) { return d.sharp && d.verb == 'v' ? 'V' : d.verb; }

// The verb each operand is formatted with ('v' when unknown).
std::vector<char> VerbsOf(const std::vector<Directive>& directives, size_t n) {
  std::vector<char> verbs(n, 'v');
  for (const Directive& d : directives) {
    if (d.arg < n) verbs[d.arg] = ConvertVerb(d);
  }
  return verbs;
}

// Whether some operand is formatted by several directives with different verbs (%[1]T %#[1]v
// %[1]s), which must each see it converted for their own verb; false when a directive takes a
// '*' operand or has a bad index (those keep the one-conversion-per-operand path).
bool OperandsShared(const std::vector<Directive>& directives, size_t n) {
  std::vector<char> seen(n, 0);
  bool differ = false;
  for (const Directive& d : directives) {
    if (d.star || d.bad_index || d.arg >= n) return false;
    char v = ConvertVerb(d);
    if (seen[d.arg] && seen[d.arg] != v) differ = true;
    seen[d.arg] = v;
  }
  return differ;
}

// A directive without its operand indexes ("%#[1]v" -> "%#v").
std::string Unindexed(std::string_view directive) {
  std::string out;
  for (size_t i = 0; i < directive.size(); ++i) {
    if (directive[i] == '[') {
      i = directive.find(']', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    out.push_back(directive[i]);
  }
  return out;
}

// A complex operand as Go's fmt prints it: "(re+imi)", each part formatted with the directive's
// flags, width, precision and float verb, the imaginary part always with a sign; any other verb
// is a bad verb, "%!d(complex128=(1+2i))".
std::string FormatComplex(std::string_view directive, Type* t, double re, double im) {
  Kind kind = UKind(t);
  std::string spec(directive.substr(0, directive.size() - 1));
  char verb = directive.back();
  if (std::string_view("vbgGxXfFeE").find(verb) == std::string_view::npos)
    return std::string("%!") + verb + "(" + TypeString(t) + "=" + FormatComplex("%v", t, re, im) +
           ")";
  if (verb == 'v') verb = 'g';
  auto part = [&](const std::string& flags, double f) {
    FmtValue v =
        kind == Kind::kComplex64 ? FmtValue::Float32(static_cast<float>(f)) : FmtValue::Float(f);
    return SprintfValues(flags + verb, std::vector<FmtValue>{v});
  };
  return "(" + part(spec, re) + part("%+" + spec.substr(1), im) + "i)";
}

// Whether fmt calls a method of the operand's type for this verb instead of printing the value:
// Format for any verb, Error and String for the verbs of strings (Go's handleMethods).
bool FormatsItself(Type* t, char verb) {
  for (const Method& m : t->methods) {
    if (m.name == "Format") return true;
    if ((m.name == "Error" || m.name == "String") &&
        std::string_view("vsxXq").find(verb) != std::string_view::npos)
      return true;
  }
  return false;
}

std::string EscapePercent(std::string_view s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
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
  std::vector<Directive> directives = DirectivesOf(format);
  if (OperandsShared(directives, n)) {
    // Each directive formats its own copy of its operand, in order.
    std::string own;
    std::vector<FmtValue> values;
    Converter c{th};
    size_t copied = 0;
    for (const Directive& d : directives) {
      own.append(format.substr(copied, d.begin - copied));
      own += Unindexed(format.substr(d.begin, d.end - d.begin));
      copied = d.end;
      values.push_back(c.ConvertIface(args[d.arg], ConvertVerb(d), true));
    }
    own.append(format.substr(copied));
    return SprintfValues(own, values);
  }
  std::vector<char> verbs = VerbsOf(directives, n);
  // A complex operand of a float verb is written into the format as text, since its flags,
  // width and precision apply to each part rather than to the whole.
  std::string rewritten;
  std::vector<bool> inlined(n, false);
  size_t copied = 0;
  for (const Directive& d : directives) {
    if (d.arg >= n || !d.plain || !args[d.arg].a.t || static_cast<unsigned char>(d.verb) >= 0x80)
      continue;
    Type* t = args[d.arg].a.t;
    if ((UKind(t) != Kind::kComplex64 && UKind(t) != Kind::kComplex128) || FormatsItself(t, d.verb))
      continue;
    Value v = Unbox(args[d.arg]);
    rewritten.append(format.substr(copied, d.begin - copied));
    rewritten +=
        EscapePercent(FormatComplex(format.substr(d.begin, d.end - d.begin), t, v.a.f, v.b.f));
    copied = d.end;
    inlined[d.arg] = true;
  }
  if (copied > 0) {
    rewritten.append(format.substr(copied));
    format = rewritten;
  }
  std::vector<FmtValue> values;
  Converter c{th};
  for (size_t i = 0; i < n; ++i) {
    if (!inlined[i]) values.push_back(c.ConvertIface(args[i], verbs[i], true));
  }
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
      {"fmt", {{"sprintf", {FmtSprintf}}, {"sprint", {FmtSprint}}, {"sprintln", {FmtSprintln}}}});
}

}  // namespace drovo::interp
