/*
 * Describes runtime types. It provides kind names and kind tests, Go-style struct tag lookup, and
 * a Type base class. Type builds its display string from its name and package, or recursively from
 * its element and key types. It computes struct fields once, on first use. It caches one shared
 * object per memo slot behind a mutex. Every value accessor on the base class aborts, so only
 * kinds whose derived type overrides an accessor can be read or written through it.
 */
#include "rt/type.h"

#include <cstdio>
#include <cstdlib>

#include "base/gofmt.h"
#include "rt/strconv.h"
#include "rt/value.h"

namespace drovo::rt {

// Each kind gets a lower-case display name, and kPointer prints as "ptr". A value outside the enum
// falls out of the switch and reads as "invalid".
std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kInvalid:
      return "invalid";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kInt8:
      return "int8";
    case Kind::kInt16:
      return "int16";
    case Kind::kInt32:
      return "int32";
    case Kind::kInt64:
      return "int64";
    case Kind::kUint:
      return "uint";
    case Kind::kUint8:
      return "uint8";
    case Kind::kUint16:
      return "uint16";
    case Kind::kUint32:
      return "uint32";
    case Kind::kUint64:
      return "uint64";
    case Kind::kUintptr:
      return "uintptr";
    case Kind::kFloat32:
      return "float32";
    case Kind::kFloat64:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kSlice:
      return "slice";
    case Kind::kMap:
      return "map";
    case Kind::kPointer:
      return "ptr";
    case Kind::kStruct:
      return "struct";
    case Kind::kInterface:
      return "interface";
    case Kind::kFunc:
      return "func";
    case Kind::kComplex64:
      return "complex64";
    case Kind::kComplex128:
      return "complex128";
    case Kind::kUnsafePointer:
      return "unsafe.Pointer";
    case Kind::kChan:
      return "chan";
    case Kind::kUntypedBool:
      return "untyped bool";
    case Kind::kUntypedInt:
      return "untyped int";
    case Kind::kUntypedRune:
      return "untyped rune";
    case Kind::kUntypedFloat:
      return "untyped float";
    case Kind::kUntypedComplex:
      return "untyped complex";
    case Kind::kUntypedString:
      return "untyped string";
    case Kind::kUntypedNil:
      return "untyped nil";
    case Kind::kTuple:
      return "tuple";
    case Kind::kNamed:
      return "named";
    case Kind::kTypeParam:
      return "type parameter";
  }
  return "invalid";
}

// These range tests depend on the enumerators being declared in a contiguous run. kInt to kInt64
// are signed, kUint to kUintptr are unsigned, so kUintptr counts as an unsigned integer.
bool IsSignedInt(Kind k) { return k >= Kind::kInt && k <= Kind::kInt64; }
bool IsUnsignedInt(Kind k) { return k >= Kind::kUint && k <= Kind::kUintptr; }
bool IsFloat(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }
// These are the kinds that value.cc handles only by address or nil-ness, never by reading their
// contents.
bool IsOpaque(Kind k) {
  switch (k) {
    case Kind::kComplex64:
    case Kind::kComplex128:
    case Kind::kUnsafePointer:
    case Kind::kChan:
    case Kind::kFunc:
      return true;
    default:
      return false;
  }
}

// kInt, kUint and kUintptr are sized as 64 bits. Any kind without a fixed numeric width gives 0.
int BitSize(Kind k) {
  switch (k) {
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
    case Kind::kInt:
    case Kind::kInt64:
    case Kind::kUint:
    case Kind::kUint64:
    case Kind::kUintptr:
    case Kind::kFloat64:
      return 64;
    default:
      return 0;
  }
}

// Go's reflect.StructTag.Lookup, including its handling of malformed tags (stop scanning).
std::optional<std::string> Tag::Lookup(std::string_view key) const {
  // raw_ is consumed from the front, and each pass of the loop parses one key:"value" pair.
  std::string_view tag = raw_;
  while (!tag.empty()) {
    size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') ++i;
    tag.remove_prefix(i);
    if (tag.empty()) break;
    i = 0;
    // A name ends at a space, a control byte, a colon, a quote or DEL.
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) > ' ' && tag[i] != ':' &&
           tag[i] != '"' && tag[i] != 0x7f) {
      ++i;
    }
    // An empty name, or a name not followed directly by :" ends the whole scan with no result. For
    // example, `a:x b:"y"` never reaches b.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    tag.remove_prefix(i + 1);
    // i starts at 1 to skip the opening quote. A backslash skips the next byte, so in `a:"x\"y"`
    // the quoted part is the whole `"x\"y"`.
    i = 1;
    while (i < tag.size() && tag[i] != '"') {
      if (tag[i] == '\\') ++i;
      ++i;
    }
    // An unterminated quote ends the scan.
    if (i >= tag.size()) break;
    std::string_view quoted = tag.substr(0, i + 1);
    tag.remove_prefix(i + 1);
    // Pairs with other names are skipped. Only the first pair with a matching name is unquoted, so
    // a duplicate key later in the tag is never seen.
    if (name != key) continue;
    // Like Go, a value that does not unquote is no value.
    return Unquote(quoted);
  }
  return std::nullopt;
}

namespace {
// Gives the text after the last '/', or the whole path if there is none. For example, "a/b/c"
// gives "c".
std::string LastPathElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// pkg_name_ defaults to the last element of pkg_path_, which it reads after the move, so pkg_path_
// must be declared before pkg_name_. An empty type_string becomes "func()" for funcs and the kind
// name for every other kind.
Type::Type(Init init)
    : kind_(init.kind),
      name_(std::move(init.name)),
      pkg_path_(std::move(init.pkg_path)),
      pkg_name_(init.pkg_name.empty() ? LastPathElement(pkg_path_) : std::move(init.pkg_name)),
      elem_(init.elem),
      key_(init.key),
      array_len_(init.array_len),
      type_string_(!init.type_string.empty()  ? std::move(init.type_string)
                   : init.kind == Kind::kFunc ? "func()"
                                              : std::string(KindName(init.kind))) {}

// A named type prints as pkg.Name, or as the bare name when there is no package name. An unnamed
// composite type is spelled out recursively, for example map[string][]int.
std::string Type::String() const {
  if (!name_.empty()) return pkg_name_.empty() ? name_ : pkg_name_ + "." + name_;
  switch (kind_) {
    case Kind::kSlice:
      return "[]" + elem_->String();
    case Kind::kArray:
      return "[" + std::to_string(array_len_) + "]" + elem_->String();
    case Kind::kMap:
      return "map[" + key_->String() + "]" + elem_->String();
    case Kind::kPointer:
      return "*" + elem_->String();
    case Kind::kInterface:
      return "interface {}";
    case Kind::kFunc:
    case Kind::kChan:
      return type_string_;
    // Builds forms such as `struct { A int; B string "json:\"b\"" }`, where the tag is quoted. An
    // empty struct gives "struct {}".
    case Kind::kStruct: {
      std::string s = "struct {";
      const auto& fs = fields();
      for (size_t i = 0; i < fs.size(); ++i) {
        s += (i ? "; " : " ") + fs[i].name + " " + fs[i].type->String();
        if (!fs[i].tag.raw().empty()) s += " " + Quote(fs[i].tag.raw());
      }
      return s + (fs.empty() ? "}" : " }");
    }
    default:
      return std::string(KindName(kind_));
  }
}

// DescribeFields runs at most once, even when the first calls are concurrent. It is skipped when
// SetFields has already filled fields_ before the first call.
const std::vector<Field>& Type::fields() const {
  std::call_once(fields_once_, [this] {
    if (fields_.empty()) fields_ = DescribeFields();
  });
  return fields_;
}

// When this is called before the first fields() call, the non-empty fields_ stops the lazy
// DescribeFields from running.
void Type::SetFields(std::vector<Field> fields) { fields_ = std::move(fields); }

// Does a linear search and returns the index of the first field with the name, or -1 when no field
// has it.
int Type::FieldIndex(std::string_view name) const {
  const auto& fs = fields();
  for (size_t i = 0; i < fs.size(); ++i) {
    if (fs[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Writes the operation, the type string and the kind to stderr, then aborts. Every default
// accessor below goes through here.
void Type::Unsupported(const char* operation) const {
  std::fprintf(stderr, "rt: %s on %s (kind %s)\n", operation, String().c_str(),
               std::string(KindName(kind_)).c_str());
  std::abort();
}

bool Type::GetBool(const void*) const { Unsupported("GetBool"); }
void Type::SetBool(void*, bool) const { Unsupported("SetBool"); }
int64_t Type::GetInt(const void*) const { Unsupported("GetInt"); }
void Type::SetInt(void*, int64_t) const { Unsupported("SetInt"); }
uint64_t Type::GetUint(const void*) const { Unsupported("GetUint"); }
void Type::SetUint(void*, uint64_t) const { Unsupported("SetUint"); }
double Type::GetFloat(const void*) const { Unsupported("GetFloat"); }
void Type::SetFloat(void*, double) const { Unsupported("SetFloat"); }
std::string_view Type::GetString(const void*) const { Unsupported("GetString"); }
void Type::SetString(void*, std::string_view) const { Unsupported("SetString"); }
void* Type::FieldPtr(void*, size_t) const { Unsupported("FieldPtr"); }
size_t Type::Len(const void*) const { Unsupported("Len"); }
void* Type::Index(void*, size_t) const { Unsupported("Index"); }
void Type::Resize(void*, size_t) const { Unsupported("Resize"); }
void* Type::MapFind(void*, const void*) const { Unsupported("MapFind"); }
void Type::MapSet(void*, const void*, void*) const { Unsupported("MapSet"); }
void Type::MapRange(void*, const std::function<bool(const void*, void*)>&) const {
  Unsupported("MapRange");
}
void* Type::Target(void*) const { Unsupported("Target"); }
void* Type::Alloc(void*) const { Unsupported("Alloc"); }
Value Type::Unwrap(void*) const { Unsupported("Unwrap"); }
void Type::Store(void*, const Any&) const { Unsupported("Store"); }
// Unlike the other defaults, this one does not abort: a kind with no override simply reports that
// it is not nil.
bool Type::IsNil(const void*) const { return false; }

// build runs outside memo_mu_, so a slow or recursive build does not hold the lock. If two threads
// build at the same time, the first result stored is kept and the other is dropped, so both
// callers return the same object.
std::shared_ptr<const void> Type::Memoized(
    Memo slot, const std::function<std::shared_ptr<const void>()>& build) const {
  auto& memo = memos_[static_cast<size_t>(slot)];
  {
    std::lock_guard lock(memo_mu_);
    if (memo) return memo;
  }
  std::shared_ptr<const void> built = build();
  std::lock_guard lock(memo_mu_);
  // The slot is checked again under the lock because another thread may have stored its result
  // while this one was building.
  if (!memo) memo = std::move(built);
  return memo;
}

}  // namespace drovo::rt
