/*
 * Classifies types by kind, computes Go sizes, alignments and field offsets on a 64-bit layout,
 * prints types in Go syntax, and builds them in a TypeTable that owns every Type it makes. The
 * kind predicates rely on the Kind enumerator order and test contiguous ranges such as kInt
 * through kUintptr. TypeTable interns unnamed composite types under a key made of a kind letter
 * and member ids, so asking twice for the same structure returns the first Type; named types and
 * type parameters are never interned.
 */
#include "check/types.h"

#include <algorithm>

namespace drovo::interp {

// Relies on the Kind order placing every sized integer kind between kInt and kUintptr; untyped
// runes count as integers too.
bool IsInteger(Type* t) {
  Kind k = UKind(t);
  return (k >= Kind::kInt && k <= Kind::kUintptr) || k == Kind::kUntypedInt ||
         k == Kind::kUntypedRune;
}
bool IsUnsigned(Type* t) {
  Kind k = UKind(t);
  return k >= Kind::kUint && k <= Kind::kUintptr;
}
bool IsFloat(Type* t) {
  Kind k = UKind(t);
  return k == Kind::kFloat32 || k == Kind::kFloat64 || k == Kind::kUntypedFloat;
}
bool IsComplex(Type* t) {
  Kind k = UKind(t);
  return k == Kind::kComplex64 || k == Kind::kComplex128 || k == Kind::kUntypedComplex;
}
bool IsNumeric(Type* t) { return IsInteger(t) || IsFloat(t) || IsComplex(t); }
bool IsString(Type* t) {
  Kind k = UKind(t);
  return k == Kind::kString || k == Kind::kUntypedString;
}
bool IsBoolean(Type* t) {
  Kind k = UKind(t);
  return k == Kind::kBool || k == Kind::kUntypedBool;
}
bool IsUntyped(Type* t) {
  Kind k = t ? t->kind : Kind::kInvalid;
  return k >= Kind::kUntypedBool && k <= Kind::kUntypedNil;
}
bool IsInterface(Type* t) { return UKind(t) == Kind::kInterface; }
// Boolean, numeric and string kinds: the range from kBool to kString in Kind order.
bool IsConstType(Type* t) {
  Kind k = UKind(t);
  return k >= Kind::kBool && k <= Kind::kString;
}
// Slices, maps and funcs are never comparable, and arrays and structs are comparable only when
// every element or field is; everything else, interfaces included, counts as comparable.
bool IsComparable(Type* t) {
  Type* u = Under(t);
  if (!u) return false;
  switch (u->kind) {
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kFunc:
      return false;
    case Kind::kArray:
      return IsComparable(u->elem);
    case Kind::kStruct:
      for (auto& f : u->fields)
        if (!IsComparable(f.type)) return false;
      return true;
    default:
      return true;
  }
}
bool HasNil(Type* t) {
  switch (UKind(t)) {
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kPointer:
    case Kind::kFunc:
    case Kind::kInterface:
    case Kind::kChan:
    case Kind::kUnsafePointer:
    case Kind::kUntypedNil:
      return true;
    default:
      return false;
  }
}
// Bit width for the sized kinds; every other kind, including int, uint, uintptr, float64 and
// pointers, falls to the default of 64.
int SizeOfBits(Type* t) {
  switch (UKind(t)) {
    case Kind::kInt8:
    case Kind::kUint8:
      return 8;
    case Kind::kInt16:
    case Kind::kUint16:
      return 16;
    case Kind::kInt32:
    case Kind::kUint32:
    case Kind::kFloat32:
      return 32;
    case Kind::kComplex64:
      return 64;
    case Kind::kComplex128:
      return 128;
    default:
      return 64;
  }
}

// Scalars align to their size clamped to 1..8, so int16 aligns to 2 and int64 or a pointer to 8;
// an empty struct aligns to 1.
int64_t GoAlignof(Type* t) {
  Type* u = Under(t);
  if (!u) return 1;
  switch (u->kind) {
    case Kind::kArray:
      return GoAlignof(u->elem);
    case Kind::kStruct: {
      int64_t a = 1;
      for (auto& f : u->fields) a = std::max(a, GoAlignof(f.type));
      return a;
    }
    case Kind::kComplex64:
      return 4;
    case Kind::kComplex128:
    case Kind::kString:
    case Kind::kInterface:
    case Kind::kSlice:
      return 8;
    default:
      return std::min<int64_t>(8, std::max<int64_t>(1, GoSizeof(t)));
  }
}

namespace {
// Rounds n up to a multiple of a, which must be positive: AlignUp(9, 8) is 16.
int64_t AlignUp(int64_t n, int64_t a) { return (n + a - 1) / a * a; }
}  // namespace

// Lays fields out in order, padding each to its alignment: in struct { a int8; b int64 } a is at 0
// and b at 8. An index past the last field returns the end of the last field, without the struct's
// final padding.
int64_t GoFieldOffset(Type* struct_type, size_t field) {
  Type* u = Under(struct_type);
  int64_t off = 0;
  for (size_t i = 0; i < u->fields.size(); ++i) {
    off = AlignUp(off, GoAlignof(u->fields[i].type));
    if (i == field) return off;
    off += GoSizeof(u->fields[i].type);
  }
  return off;
}

// Kinds not listed, such as int, uint, float64, complex64, pointers, maps, chans and funcs, take 8
// bytes.
int64_t GoSizeof(Type* t) {
  Type* u = Under(t);
  if (!u) return 0;
  switch (u->kind) {
    case Kind::kBool:
    case Kind::kInt8:
    case Kind::kUint8:
      return 1;
    case Kind::kInt16:
    case Kind::kUint16:
      return 2;
    case Kind::kInt32:
    case Kind::kUint32:
    case Kind::kFloat32:
      return 4;
    case Kind::kString:
    case Kind::kInterface:
    case Kind::kComplex128:
      return 16;
    case Kind::kSlice:
      return 24;
    case Kind::kArray: {
      int64_t es = GoSizeof(u->elem);
      // Saturates instead of overflowing for absurd array types.
      if (es != 0 && u->len > INT64_MAX / es) return INT64_MAX;
      return u->len * es;
    }
    case Kind::kStruct: {
      if (u->fields.empty()) return 0;
      int64_t off = 0;
      for (auto& f : u->fields) off = AlignUp(off, GoAlignof(f.type)) + GoSizeof(f.type);
      // A final zero-size field gets padding so that its address stays inside the struct.
      if (GoSizeof(u->fields.back().type) == 0 && off > 0) off += 1;
      // For example, struct { a int64; b struct{} } reaches 8, gains one byte for the zero-size
      // tail to reach 9, and rounds up to 16.
      return AlignUp(off, GoAlignof(u));
    }
    default:
      return 8;
  }
}

namespace {
// The basic kinds print as the reflection layer names them (Go's spelling); anything else that
// reaches here is an invalid type.
std::string BasicName(Kind k) {
  return k >= Kind::kBool && k <= Kind::kUntypedNil ? std::string(rt::KindName(k)) : "invalid type";
}

// Prints a parameter or result tuple. When variadic is set, the last member is a slice and prints
// as ... followed by its element, as in (string, ...int).
void WriteTuple(std::string& out, Type* t, bool variadic) {
  out += "(";
  if (t) {
    for (size_t i = 0; i < t->fields.size(); ++i) {
      if (i) out += ", ";
      if (variadic && i + 1 == t->fields.size()) {
        out += "..." + TypeString(t->fields[i].type->elem);
      } else {
        out += TypeString(t->fields[i].type);
      }
    }
  }
  out += ")";
}

// A signature with no results prints nothing after the parameters, one result prints bare, and
// several print in parentheses: func(int) (int, error).
void WriteSig(std::string& out, Type* f) {
  WriteTuple(out, f->params, f->variadic);
  if (f->results && !f->results->fields.empty()) {
    out += " ";
    if (f->results->fields.size() == 1) {
      out += TypeString(f->results->fields[0].type);
    } else {
      WriteTuple(out, f->results, false);
    }
  }
}
}  // namespace

std::string TypeString(Type* t) {
  if (!t) return "<nil>";
  switch (t->kind) {
    case Kind::kNamed:
      if (t->pkg.empty()) return t->name;
      // Qualifies with the last element of the package path, so unicode/utf8 gives utf8.; a path
      // without a slash is used whole, since rfind's npos plus one is 0.
      return t->pkg.substr(t->pkg.rfind('/') + 1) + "." + t->name;
    case Kind::kTypeParam:
      return t->name;
    case Kind::kArray:
      return "[" + std::to_string(t->len) + "]" + TypeString(t->elem);
    case Kind::kSlice:
      return "[]" + TypeString(t->elem);
    case Kind::kPointer:
      return "*" + TypeString(t->elem);
    case Kind::kMap:
      return "map[" + TypeString(t->key) + "]" + TypeString(t->elem);
    case Kind::kChan:
      if (t->dir == ChanDir::kSend) return "chan<- " + TypeString(t->elem);
      if (t->dir == ChanDir::kRecv) return "<-chan " + TypeString(t->elem);
      // A bidirectional channel of a receive-only channel is parenthesised, since chan <-chan int
      // would read as chan<- chan int.
      if (t->elem->kind == Kind::kChan && t->elem->dir == ChanDir::kRecv) {
        return "chan (" + TypeString(t->elem) + ")";
      }
      return "chan " + TypeString(t->elem);
    case Kind::kFunc: {
      std::string out = "func";
      WriteSig(out, t);
      return out;
    }
    case Kind::kTuple: {
      std::string out;
      WriteTuple(out, t, false);
      return out;
    }
    case Kind::kStruct: {
      std::string out = "struct {";
      for (size_t i = 0; i < t->fields.size(); ++i) {
        out += i ? "; " : " ";
        if (!t->fields[i].embedded) out += t->fields[i].name + " ";
        out += TypeString(t->fields[i].type);
        if (!t->fields[i].tag.empty()) {
          out += " \"" + t->fields[i].tag + "\"";
        }
      }
      out += t->fields.empty() ? "}" : " }";
      return out;
    }
    case Kind::kInterface: {
      if (t->methods.empty() && t->unions.empty())
        return t->comparable_only ? "comparable" : "interface {}";
      std::string out = "interface {";
      bool first = true;
      if (t->needs_comparable) {
        out += " comparable";
        first = false;
      }
      for (auto& u : t->unions) {
        out += first ? " " : "; ";
        first = false;
        for (size_t i = 0; i < u.size(); ++i) {
          if (i) out += " | ";
          out += (u[i].tilde ? "~" : "") + TypeString(u[i].type);
        }
      }
      for (size_t i = 0; i < t->methods.size(); ++i) {
        out += first ? " " : "; ";
        first = false;
        out += t->methods[i].name;
        WriteSig(out, t->methods[i].sig);
      }
      out += " }";
      return out;
    }
    default:
      return BasicName(t->kind);
  }
}

// Makes one basic Type for each kind from 0 to kUntypedNil, indexed by kind; byte and rune are the
// very Type objects for uint8 and int32. error is a named type with no package whose underlying
// interface has the single method Error() string.
TypeTable::TypeTable() {
  for (int k = 0; k <= static_cast<int>(Kind::kUntypedNil); ++k) {
    auto t = Make(static_cast<Kind>(k));
    basics_[k] = t.get();
    owned_.push_back(std::move(t));
  }
  byte_type = Basic(Kind::kUint8);
  rune_type = Basic(Kind::kInt32);
  empty_interface = Interface({});
  error_type = NewNamed("error", "", nullptr);
  Type* string_result = Tuple({Basic(Kind::kString)});
  Method m;
  m.name = "Error";
  m.sig = Func(Tuple({}), string_result, false);
  error_type->underlying = Interface({m});
}

std::unique_ptr<Type> TypeTable::Make(Kind k) {
  auto t = std::make_unique<Type>();
  t->kind = k;
  // Every Type, interned or not, takes the next id, and the interning keys are built from these
  // ids.
  t->id = next_id_++;
  return t;
}

// When the key is already present, the new Type is destroyed as t goes out of scope and the
// existing one is returned, so its id goes unused.
Type* TypeTable::Intern(const std::string& key, std::unique_ptr<Type> t) {
  auto it = interned_.find(key);
  if (it != interned_.end()) return it->second;
  Type* raw = t.get();
  owned_.push_back(std::move(t));
  interned_.emplace(key, raw);
  return raw;
}

static std::string Id(const Type* t) { return std::to_string(t ? t->id : 0); }

Type* TypeTable::Slice(Type* elem) {
  auto t = Make(Kind::kSlice);
  t->elem = elem;
  return Intern("S" + Id(elem), std::move(t));
}
Type* TypeTable::Array(Type* elem, int64_t len) {
  auto t = Make(Kind::kArray);
  t->elem = elem;
  t->len = len;
  return Intern("A" + std::to_string(len) + "," + Id(elem), std::move(t));
}
// Maps each untyped constant kind to its default type; untyped nil and every typed type come back
// unchanged.
Type* TypeTable::Default(Type* t) {
  switch (t->kind) {
    case Kind::kUntypedBool:
      return Basic(Kind::kBool);
    case Kind::kUntypedInt:
      return Basic(Kind::kInt);
    case Kind::kUntypedRune:
      return rune_type;
    case Kind::kUntypedFloat:
      return Basic(Kind::kFloat64);
    case Kind::kUntypedComplex:
      return Basic(Kind::kComplex128);
    case Kind::kUntypedString:
      return Basic(Kind::kString);
    default:
      return t;
  }
}

Type* TypeTable::Pointer(Type* elem) {
  auto t = Make(Kind::kPointer);
  t->elem = elem;
  return Intern("P" + Id(elem), std::move(t));
}
Type* TypeTable::Map(Type* key, Type* value) {
  auto t = Make(Kind::kMap);
  t->key = key;
  t->elem = value;
  return Intern("M" + Id(key) + "," + Id(value), std::move(t));
}
Type* TypeTable::Chan(Type* elem, ChanDir dir) {
  auto t = Make(Kind::kChan);
  t->elem = elem;
  t->dir = dir;
  return Intern("C" + std::to_string(static_cast<int>(dir)) + "," + Id(elem), std::move(t));
}
Type* TypeTable::Tuple(std::vector<Type*> members) {
  auto t = Make(Kind::kTuple);
  std::string key = "T";
  for (Type* m : members) {
    Field f;
    f.type = m;
    t->fields.push_back(f);
    key += Id(m) + ",";
  }
  return Intern(key, std::move(t));
}
Type* TypeTable::Func(Type* params, Type* results, bool variadic) {
  auto t = Make(Kind::kFunc);
  t->params = params;
  t->results = results;
  t->variadic = variadic;
  // The variadic flag is in the key, so func(...int) and func([]int) differ even though both take
  // a []int parameter.
  return Intern("F" + Id(params) + "," + Id(results) + (variadic ? "v" : ""), std::move(t));
}
Type* TypeTable::Struct(std::vector<Field> fields) {
  auto t = Make(Kind::kStruct);
  std::string key = "R";
  for (auto& f : fields) {
    // Field name, embedding mark, type id, package and tag all enter the key, so structs that
    // differ in any of them stay distinct; the tag is prefixed with its length.
    key += f.name + (f.embedded ? "!" : "") + ":" + Id(f.type) + ":" + f.pkg + ":" +
           std::to_string(f.tag.size()) + f.tag + ";";
  }
  t->fields = std::move(fields);
  return Intern(key, std::move(t));
}
Type* TypeTable::Interface(std::vector<Method> methods, bool comparable_only,
                           std::vector<std::vector<TypeTerm>> unions, bool needs_comparable) {
  // Methods are sorted by name first, so declaration order changes neither the key nor the stored
  // method order; unions keep their given order.
  std::sort(methods.begin(), methods.end(),
            [](const Method& a, const Method& b) { return a.name < b.name; });
  auto t = Make(Kind::kInterface);
  std::string key = comparable_only ? "Ic" : "I";
  if (needs_comparable) key += "=";
  for (auto& m : methods) key += m.name + ":" + Id(m.sig) + ";";
  for (auto& u : unions) {
    key += "{";
    for (auto& term : u) key += (term.tilde ? "~" : "") + Id(term.type) + "|";
    key += "}";
  }
  t->methods = std::move(methods);
  t->comparable_only = comparable_only;
  t->unions = std::move(unions);
  t->needs_comparable = needs_comparable;
  return Intern(key, std::move(t));
}
// Named types are never interned: each call makes a distinct Type, so two declarations of the same
// name stay different under pointer identity.
Type* TypeTable::NewNamed(std::string name, std::string pkg, Object* obj) {
  auto t = Make(Kind::kNamed);
  t->name = std::move(name);
  t->pkg = std::move(pkg);
  t->obj = obj;
  Type* raw = t.get();
  owned_.push_back(std::move(t));
  return raw;
}
Type* TypeTable::NewTypeParam(std::string name) {
  auto t = Make(Kind::kTypeParam);
  t->name = std::move(name);
  Type* raw = t.get();
  owned_.push_back(std::move(t));
  return raw;
}

}  // namespace drovo::interp
