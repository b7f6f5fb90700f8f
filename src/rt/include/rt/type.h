// Type descriptors of the reflection layer.
//
// A `Type` describes one Go-shaped type: its kind, name and package, and for composite kinds its
// element, key and fields. It also carries the operations on storage of that type, so that a
// `Value` (a type plus a pointer to storage, value.h) can be read and written without knowing who
// laid the storage out. Native C++ types get their descriptors from native.h; the Go interpreter
// derives its own `Type` subclasses for the types plugin code declares. Generic code (codecs,
// assertion walk, templates) only ever talks to `Type` and `Value`.
//
// Descriptors are immutable once built and live for the whole process; share them by pointer.
// All const operations are safe to call from several threads; the storage operations are as
// thread-safe as the storage they touch (not at all for concurrent writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovo::rt {

class Value;
class Any;
class Type;

// The kinds of Go's types: every reflect.Kind, then the kinds only the Go interpreter's type
// checker gives its type nodes (untyped constants, tuples, named types, type parameters), so that
// the checker and this layer share one enum. No descriptor has one of the checker's kinds: a
// named type's descriptor has the kind of its underlying type.
//
// Descriptors of channels, complex numbers and unsafe pointers exist (the interpreter's types),
// but generic code holds no storage operation for them: codecs and the assertion walk reject them
// with an error, as they do funcs.
//
// The order is relied on: kBool..kString are the basic kinds a constant may have, kInt..kInt64
// the signed and kUint..kUintptr the unsigned integers, kUntypedBool..kUntypedNil the untyped
// kinds.
enum class Kind : uint8_t {
  kInvalid,
  kBool,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kComplex64,
  kComplex128,
  kString,
  kUnsafePointer,
  // The type checker's untyped constant kinds.
  kUntypedBool,
  kUntypedInt,
  kUntypedRune,
  kUntypedFloat,
  kUntypedComplex,
  kUntypedString,
  kUntypedNil,
  kArray,  // fixed length
  kSlice,
  kStruct,
  kPointer,
  kFunc,
  kInterface,  // a value of any type implementing it, or nil
  kMap,
  kChan,
  // The type checker's own: result lists, named types (before their underlying type is looked
  // at) and type parameters.
  kTuple,
  kNamed,
  kTypeParam,
};

// Go's spelling of a kind ("int", "slice", "ptr", "struct", "interface", "chan", ...); the
// checker's kinds read "untyped int", "tuple", "named", "type parameter".
std::string_view KindName(Kind kind);
bool IsSignedInt(Kind kind);
bool IsUnsignedInt(Kind kind);
bool IsFloat(Kind kind);
// Kinds generic code holds no storage operation for (funcs, channels, complex numbers, unsafe
// pointers): only Assign, Zero and IsNil apply. Codecs and walks refuse them with an error.
bool IsOpaque(Kind kind);
// Width in bits of numeric kinds (int and uint are 64 bits); 0 for other kinds.
int BitSize(Kind kind);

// A raw struct tag, `key:"value" key2:"value2"`, with Go's StructTag lookup rules.
class Tag {
 public:
  Tag() = default;
  explicit Tag(std::string raw) : raw_(std::move(raw)) {}

  const std::string& raw() const { return raw_; }
  // The (unquoted) value of `key`, or nullopt when the key is absent. A present key with an
  // empty value gives an empty string: that is not the same as an absent key.
  std::optional<std::string> Lookup(std::string_view key) const;
  // Lookup with an absent key read as empty.
  std::string Get(std::string_view key) const { return Lookup(key).value_or(""); }

 private:
  std::string raw_;
};

// One field of a record, in declaration order.
struct Field {
  std::string name;       // declared name
  bool exported = true;   // Go visibility: the declared name begins with an upper-case letter
  bool embedded = false;  // an anonymous (embedded) field
  Tag tag;
  const Type* type = nullptr;
};

class Type {
 public:
  virtual ~Type() = default;
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  Kind kind() const { return kind_; }
  // Declared name ("Node"), empty for unnamed types ([]string, *T, map[K]V, interface {}).
  const std::string& name() const { return name_; }
  // Import path of the declaring package ("github.com/x/pkg/config"), empty when unnamed.
  const std::string& pkg_path() const { return pkg_path_; }
  // Package name used in type strings: the last element of the import path unless set.
  const std::string& pkg_name() const { return pkg_name_; }
  // Go's reflect Type.String(): "config.Node", "[]string", "map[string]int", "*config.Node",
  // "interface {}", "[3]int".
  std::string String() const;

  // Element type of arrays, lists, pointers and maps (the map's value type); null otherwise.
  const Type* elem() const { return elem_; }
  // Key type of maps; null otherwise.
  const Type* key() const { return key_; }
  // Length of arrays.
  size_t array_len() const { return array_len_; }
  // Fields of records in declaration order (empty for other kinds).
  const std::vector<Field>& fields() const;
  // Index of the field with exactly this declared name, or -1.
  int FieldIndex(std::string_view name) const;

  // ---- Storage operations. `p` always points to storage of this type. Calling an operation
  // that does not fit the kind is a programming error and aborts.

  // Fresh storage holding the zero value; owned by the returned pointer.
  virtual std::shared_ptr<void> New() const = 0;
  // Resets `p` to the zero value.
  virtual void Zero(void* p) const = 0;
  // Go assignment *dst = *src (pointers and dynamic values share their targets).
  virtual void Assign(void* dst, const void* src) const = 0;

  // Scalars. Integers of every width are read and written as 64-bit values; the setters
  // truncate, so callers check ranges first (see BitSize).
  virtual bool GetBool(const void* p) const;
  virtual void SetBool(void* p, bool v) const;
  virtual int64_t GetInt(const void* p) const;
  virtual void SetInt(void* p, int64_t v) const;
  virtual uint64_t GetUint(const void* p) const;
  virtual void SetUint(void* p, uint64_t v) const;
  virtual double GetFloat(const void* p) const;
  virtual void SetFloat(void* p, double v) const;
  // The text stays valid until the storage is written or destroyed.
  virtual std::string_view GetString(const void* p) const;
  virtual void SetString(void* p, std::string_view v) const;

  // Records: storage of field i (valid as long as the record).
  virtual void* FieldPtr(void* p, size_t i) const;

  // Lists, arrays and maps: number of elements (entries).
  virtual size_t Len(const void* p) const;
  // Lists and arrays: storage of element i < Len; valid until the list is resized.
  virtual void* Index(void* p, size_t i) const;
  // Lists: change the length to n; new elements are zero.
  virtual void Resize(void* p, size_t n) const;

  // Maps. `key` points to storage of key(). The value pointers stay valid until the map changes.
  // Storage of the value under `key`, or null when absent.
  virtual void* MapFind(void* p, const void* key) const;
  // Sets the entry `key` to the value at `value` (moved from; left in a valid state).
  virtual void MapSet(void* p, const void* key, void* value) const;
  // Calls `fn` for every entry, in the map's own order, until it returns false. The map must
  // not be changed by `fn`.
  virtual void MapRange(void* p, const std::function<bool(const void* key, void* value)>& fn) const;

  // Pointers: the target, or null for a nil pointer.
  virtual void* Target(void* p) const;
  // Pointers: points `p` at a fresh zero value and returns its storage.
  virtual void* Alloc(void* p) const;

  // Dynamic values: a view of the held value (invalid for nil). Writes through the view change
  // the held value.
  virtual Value Unwrap(void* p) const;
  // Dynamic values: holds `v` from now on (nil Any makes it nil).
  virtual void Store(void* p, const Any& v) const;

  // Nil test of pointers, slices, maps, interface values, funcs, channels and unsafe pointers
  // (false for other kinds).
  virtual bool IsNil(const void* p) const;

  // ---- A memo per codec (e.g. a record's field table built from its tags), living and dying
  // with this descriptor: a process-wide table keyed by address would hand a descriptor made
  // later at a freed one's address the old entry.
  enum class Memo : uint8_t { kJson, kYaml };
  // The memo of `slot`, made by `build` on first use. `build` runs without any lock held and may
  // ask other types for theirs; when two threads build at once, the first stored wins.
  std::shared_ptr<const void> Memoized(
      Memo slot, const std::function<std::shared_ptr<const void>()>& build) const;

 protected:
  struct Init {
    Kind kind = Kind::kInvalid;
    std::string name;
    std::string pkg_path;
    std::string pkg_name;  // default: last element of pkg_path
    const Type* elem = nullptr;
    const Type* key = nullptr;
    size_t array_len = 0;
    // String() of unnamed funcs and channels, which rt cannot spell (default "func()").
    std::string type_string;
  };
  explicit Type(Init init);

  // Records whose fields are only known after construction (self-referring native records)
  // override this; it runs once, on first use of fields(), and returns the fields.
  virtual std::vector<Field> DescribeFields() const { return {}; }
  // Records known up front set their fields in their constructor.
  void SetFields(std::vector<Field> fields);

  // Aborts with "rt: <operation> on <type>" (misuse of an operation).
  [[noreturn]] void Unsupported(const char* operation) const;

 private:
  Kind kind_;
  std::string name_;
  std::string pkg_path_;
  std::string pkg_name_;
  const Type* elem_;
  const Type* key_;
  size_t array_len_;
  std::string type_string_;
  mutable std::once_flag fields_once_;
  mutable std::vector<Field> fields_;
  mutable std::mutex memo_mu_;
  mutable std::shared_ptr<const void> memos_[2];
};

}  // namespace drovo::rt
