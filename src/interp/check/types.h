// Go types. Every type is created once through `TypeTable` and lives as long as the table:
// unnamed (composite) types are hash-consed, so two types are identical exactly when their
// pointers are equal. This makes identity checks, type switches and assertions pointer compares.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rt/type.h"
#include "syntax/ast.h"

namespace drovo::interp {

// The kinds of types are the reflection layer's (it lists the checker's own kinds too), so that a
// type of the program is described to rt without translation.
using Kind = rt::Kind;

struct Field {
  std::string name;
  Type* type = nullptr;
  bool embedded = false;
  bool exported = false;
  std::string tag;
  std::string pkg;  // package path for unexported names
};

// One term of a union in a constraint: `T` (exactly T) or `~T` (any type whose underlying type
// is T).
struct TypeTerm {
  Type* type = nullptr;
  bool tilde = false;
};

struct GenericInfo;

struct Method {
  std::string name;
  Type* sig = nullptr;     // a kFunc type without receiver
  Object* func = nullptr;  // for named types: the method's function object
  bool pointer_recv = false;
};

class Type {
 public:
  Kind kind = Kind::kInvalid;
  int id = 0;  // creation order; a stable sort key

  // Array, slice, pointer, map (value), chan: element. Map: key.
  Type* elem = nullptr;
  Type* key = nullptr;
  int64_t len = 0;  // array length
  ChanDir dir = ChanDir::kBoth;

  // Struct fields; tuple members (name empty); func params and results as tuples.
  std::vector<Field> fields;
  Type* params = nullptr;
  Type* results = nullptr;
  bool variadic = false;

  // Interface: complete method set, sorted by name. Named: declared methods in order.
  std::vector<Method> methods;
  bool comparable_only = false;  // the "comparable" constraint / type-set interfaces
  // Constraint interfaces: the type set is the intersection of these unions (each a list of
  // terms), restricted to comparable types when needs_comparable is set.
  std::vector<std::vector<TypeTerm>> unions;
  bool needs_comparable = false;

  // Type parameters (only in the signatures used for inference): the constraint interface.
  Type* constraint = nullptr;
  // Instances of generic named types: the generic declaration and the type arguments.
  GenericInfo* origin = nullptr;
  std::vector<Type*> targs;

  // Named types.
  std::string name;
  std::string pkg;  // package path ("main", "fmt", "" for predeclared)
  Type* underlying = nullptr;
  Object* obj = nullptr;

  bool IsNamed() const { return kind == Kind::kNamed; }
};

// The type with names resolved away.
inline Type* Under(Type* t) { return t && t->kind == Kind::kNamed ? t->underlying : t; }
inline Kind UKind(Type* t) {
  Type* u = Under(t);
  return u ? u->kind : Kind::kInvalid;
}

bool IsInteger(Type* t);
bool IsUnsigned(Type* t);
bool IsFloat(Type* t);
bool IsComplex(Type* t);
bool IsNumeric(Type* t);
bool IsString(Type* t);
bool IsBoolean(Type* t);
bool IsUntyped(Type* t);
bool IsInterface(Type* t);
bool IsConstType(Type* t);  // basic types that may have constant values
bool IsComparable(Type* t);
bool HasNil(Type* t);
int SizeOfBits(Type* t);  // bit width of a sized integer/float type (int, uint: 64)
// The sizes, alignments and field offsets the gc toolchain uses on amd64 (unsafe.Sizeof,
// reflect.Type.Size, ...); they describe Go's layout, not how this interpreter stores values.
int64_t GoSizeof(Type* t);
int64_t GoAlignof(Type* t);
int64_t GoFieldOffset(Type* struct_type, size_t field);

// Go's spelling of a type: "[]int", "map[string]main.T", "func(int) error", "struct { X int }".
std::string TypeString(Type* t);

class TypeTable {
 public:
  TypeTable();
  Type* Basic(Kind k) { return basics_[static_cast<int>(k)]; }
  Type* Slice(Type* elem);
  Type* Array(Type* elem, int64_t len);
  Type* Pointer(Type* elem);
  Type* Map(Type* key, Type* value);
  Type* Chan(Type* elem, ChanDir dir);
  Type* Tuple(std::vector<Type*> members);
  Type* Func(Type* params, Type* results, bool variadic);
  Type* Struct(std::vector<Field> fields);
  // `methods` need not be sorted; duplicates must have been removed by the caller.
  Type* Interface(std::vector<Method> methods, bool comparable_only = false,
                  std::vector<std::vector<TypeTerm>> unions = {}, bool needs_comparable = false);
  // A fresh named type; its underlying type is set later (declarations may be recursive).
  Type* NewNamed(std::string name, std::string pkg, Object* obj);
  Type* NewTypeParam(std::string name);
  // The type an untyped constant of type t gets where no other is asked for; t when typed.
  Type* Default(Type* t);

  Type* error_type = nullptr;  // the predeclared "error"
  Type* empty_interface = nullptr;
  Type* byte_type = nullptr;  // uint8 (byte is an alias)
  Type* rune_type = nullptr;  // int32

 private:
  Type* Intern(const std::string& key, std::unique_ptr<Type> t);
  std::unique_ptr<Type> Make(Kind k);
  std::vector<std::unique_ptr<Type>> owned_;
  std::map<std::string, Type*> interned_;
  Type* basics_[static_cast<int>(Kind::kUntypedNil) + 1] = {};
  int next_id_ = 1;
};

}  // namespace drovo::interp
