/*
 * Deep-copies one reflected value into another whose type may differ, walking both values in step.
 * Identical non-composite types are assigned directly, and scalars convert within their class
 * after a range check. Structs, arrays, slices, maps, pointers and interfaces recurse element by
 * element. A path like a.b[2] grows with the recursion so an error names where it arose, and open_
 * holds the pointer targets on the current path so a cycle can be caught.
 */
#include <set>
#include <string>

#include "rt/value.h"

namespace drovo::rt {

namespace {

// A copy converts only between kinds of one class, e.g. int8 into int64, never an int into a float
// or a bool.
enum class Class { kBool, kSigned, kUnsigned, kFloat, kString, kOther };

Class ClassOf(Kind k) {
  if (k == Kind::kBool) return Class::kBool;
  if (IsSignedInt(k)) return Class::kSigned;
  if (IsUnsignedInt(k)) return Class::kUnsigned;
  if (IsFloat(k)) return Class::kFloat;
  if (k == Kind::kString) return Class::kString;
  return Class::kOther;
}

class Copier {
 public:
  Error Copy(const Value& dst, const Value& src, const std::string& path);

 private:
  Error Fail(const std::string& path, const std::string& what) const {
    return Error::New((path.empty() ? "" : path + ": ") + what);
  }
  Error Mismatch(const std::string& path, const Value& dst, const Value& src) const {
    return Fail(path, "cannot copy " + src.type()->String() + " into " + dst.type()->String());
  }
  Error Scalar(const Value& dst, const Value& src, const std::string& path);
  Error Record(const Value& dst, const Value& src, const std::string& path);
  Error Map(const Value& dst, const Value& src, const std::string& path);

  // Pointer targets being copied: meeting one again is a cycle, which a copy cannot end.
  std::set<void*> open_;
};

// Each numeric class asks the destination's Overflow method first and fails with value out of
// range rather than storing a value that does not fit.
Error Copier::Scalar(const Value& dst, const Value& src, const std::string& path) {
  switch (ClassOf(src.kind())) {
    case Class::kBool:
      dst.SetBool(src.Bool());
      return {};
    case Class::kString:
      dst.SetString(src.String());
      return {};
    case Class::kFloat:
      if (dst.OverflowFloat(src.Float())) return Fail(path, "value out of range");
      dst.SetFloat(src.Float());
      return {};
    case Class::kSigned:
      if (dst.OverflowInt(src.Int())) return Fail(path, "value out of range");
      dst.SetInt(src.Int());
      return {};
    case Class::kUnsigned:
      if (dst.OverflowUint(src.Uint())) return Fail(path, "value out of range");
      dst.SetUint(src.Uint());
      return {};
    case Class::kOther:
      break;
  }
  return Mismatch(path, dst, src);
}

Error Copier::Record(const Value& dst, const Value& src, const std::string& path) {
  // Fields are matched by name from the source side: each source field must exist in dst, and dst
  // fields absent from src keep their values.
  for (size_t i = 0; i < src.NumFields(); ++i) {
    const Field& f = src.FieldInfo(i);
    std::string sub = path.empty() ? f.name : path + "." + f.name;
    Value to = dst.FieldByName(f.name);
    if (!to.valid()) return Fail(sub, "no such field in " + dst.type()->String());
    if (Error e = Copy(to, src.Field(i), sub)) return e;
  }
  return {};
}

Error Copier::Map(const Value& dst, const Value& src, const std::string& path) {
  // dst is emptied first, so keys it held before do not survive; each entry gets a fresh key and
  // value of dst's types, filled recursively.
  dst.SetZero();
  Error err;
  src.MapRange([&](const Value& k, const Value& v) {
    Any key = Any::New(dst.type()->key());
    Any val = Any::New(dst.type()->elem());
    std::string sub = path + "[" + k.Text() + "]";
    // Returning false ends the range at the first failed entry, and err carries that failure out.
    if ((err = Copy(key.value(), k, sub))) return false;
    if ((err = Copy(val.value(), v, sub))) return false;
    dst.SetMapIndex(key.value(), val.value());
    return true;
  });
  return err;
}

Error Copier::Copy(const Value& dst, const Value& src, const std::string& path) {
  if (!dst.valid() || !src.valid()) return Fail(path, "invalid value");
  Kind dk = dst.kind(), sk = src.kind();
  if (sk == Kind::kFunc || dk == Kind::kFunc) {
    // Functions are never copied; the one exception is a nil func copied into a func, which clears
    // dst.
    if (sk == dk && src.IsNil()) {
      dst.SetZero();
      return {};
    }
    return Fail(path, "cannot copy " + src.type()->String());
  }
  // Composite kinds are excluded here even when the types match, so their contents go through the
  // recursive, checked copy below.
  if (dst.type() == src.type() && sk != Kind::kPointer && sk != Kind::kInterface &&
      sk != Kind::kStruct && sk != Kind::kSlice && sk != Kind::kMap && sk != Kind::kArray) {
    dst.Assign(src);
    return {};
  }
  Class dc = ClassOf(dk), sc = ClassOf(sk);
  // If either side is a scalar, both sides must be of the same class.
  if (sc != Class::kOther || dc != Class::kOther) {
    if (sc != dc) return Mismatch(path, dst, src);
    return Scalar(dst, src, path);
  }
  if (dk != sk) return Mismatch(path, dst, src);
  switch (sk) {
    case Kind::kStruct:
      return Record(dst, src, path);
    case Kind::kArray:
      if (dst.Len() != src.Len()) return Mismatch(path, dst, src);
      [[fallthrough]];
    case Kind::kSlice: {
      // A nil source slice makes dst zero; otherwise dst is resized to src's length before the
      // elements are copied.
      if (sk == Kind::kSlice) {
        if (src.IsNil()) {
          dst.SetZero();
          return {};
        }
        dst.Resize(src.Len());
      }
      for (size_t i = 0; i < src.Len(); ++i) {
        if (Error e = Copy(dst.Index(i), src.Index(i), path + "[" + std::to_string(i) + "]"))
          return e;
      }
      return {};
    }
    case Kind::kMap:
      return Map(dst, src, path);
    case Kind::kPointer: {
      Value target = src.Elem();
      if (!target.valid()) {
        dst.SetZero();
        return {};
      }
      // The target leaves open_ once its copy ends, so only a loop back along the current path is
      // an error; a target reached through two separate branches is copied once for each.
      if (!open_.insert(target.ptr()).second) return Fail(path, "cyclic value");
      Error e = Copy(dst.AllocElem(), target, path);
      open_.erase(target.ptr());
      return e;
    }
    case Kind::kInterface: {
      Value held = src.Elem();
      if (!held.valid()) {
        dst.SetDynamic(Any());
        return {};
      }
      // The held value is copied into a new holder of its own dynamic type, which dst then takes.
      Any copy = Any::New(held.type());
      if (Error e = Copy(copy.value(), held, path)) return e;
      dst.SetDynamic(copy);
      return {};
    }
    default:
      return Mismatch(path, dst, src);
  }
}

}  // namespace

Error CopyValue(Value dst, Value src) { return Copier().Copy(dst, src, ""); }

}  // namespace drovo::rt
