// unsafe.Add and unsafe.Slice over the interpreter's pointer model. A pointer is a (container,
// index) pair into an ArrObj whose slots hold typed values, so byte offsets are translated into
// slots: whole elements within an array container, then fields and elements inside the pointee
// by gc's layout. An offset that lands anywhere else is refused rather than guessed, so Go code
// can never read a slot as a type it does not hold.
#include "compile/compiler.h"

namespace drovo::interp {

namespace {

[[noreturn]] void Unsupported(Thread& th, const std::string& what) {
  th.RuntimeError(what + " is not supported (the interpreter keeps typed memory)");
}

Value WithPointee(Value p, Type* pointee, bool in_array) {
  p.b.i = static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointee)) |
          (in_array ? kPointsIntoArray : 0);
  return p;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

Value UnsafeAdd(Thread& th, Value p, int64_t offset) {
  if (!p.o) {  // nil or made from a number: stays a number that refers to nothing
    p.a.u += static_cast<uint64_t>(offset);
    return p;
  }
  Type* t = UnsafePointee(p);
  bool in_array = (p.b.i & kPointsIntoArray) != 0;
  int64_t size = t ? GoSizeof(t) : 0;
  if (in_array && size > 0) {
    int64_t steps = FloorDiv(offset, size);
    p.a.i += steps;
    offset -= steps * size;
  }
  // The rest of the offset goes into the pointee: a field of a struct or an element of an array.
  while (offset != 0) {
    Type* u = t ? Under(t) : nullptr;
    bool inside = u && offset > 0 && offset < GoSizeof(u) && p.a.i >= 0 &&
                  static_cast<size_t>(p.a.i) < Arr(p)->v.size();
    if (inside && u->kind == Kind::kStruct) {
      size_t field = u->fields.size();
      for (size_t i = 0; i < u->fields.size(); ++i) {
        int64_t at = GoFieldOffset(u, i);
        if (at <= offset && offset < at + GoSizeof(u->fields[i].type)) field = i;
      }
      if (field < u->fields.size()) {
        p = MakePointer(Arr(*Deref(p)), static_cast<int64_t>(field));
        offset -= GoFieldOffset(u, field);
        t = u->fields[field].type;
        in_array = false;
        continue;
      }
    } else if (inside && u->kind == Kind::kArray && GoSizeof(u->elem) > 0) {
      int64_t index = offset / GoSizeof(u->elem);
      p = MakePointer(Arr(*Deref(p)), index);
      offset -= index * GoSizeof(u->elem);
      t = u->elem;
      in_array = true;
      continue;
    }
    Unsupported(th, "unsafe.Add of " + std::to_string(offset) + " bytes to a pointer to " +
                        (t ? TypeString(t) : std::string("?")));
  }
  return WithPointee(std::move(p), t, in_array);
}

Value UnsafeSlice(Thread& th, const Value& p, Type* elem, int64_t len) {
  // Go's checks, in Go's order: the length (a huge unsigned one is negative here), a nil
  // pointer, then the size of the memory.
  if (len < 0) th.RuntimeError("unsafe.Slice: len out of range");
  if (!p.o) {
    if (len == 0) return Value();
    th.RuntimeError("unsafe.Slice: ptr is nil and len is not zero");
  }
  int64_t size = GoSizeof(elem);
  if (size > 0 && len > INT64_MAX / size) th.RuntimeError("unsafe.Slice: len out of range");
  // One slot always holds a value of the element type; more need an array container.
  auto available = static_cast<int64_t>(Arr(p)->v.size()) - p.a.i;
  if (len > 1 && ((p.b.i & kPointsIntoArray) == 0 || len > available)) {
    Unsupported(th, "unsafe.Slice of " + std::to_string(len) + " elements beyond the " +
                        std::to_string(available) + " the pointer's object holds");
  }
  if (len > (int64_t{1} << 31)) th.RuntimeError("unsafe.Slice: len out of range");
  return MakeSliceValue(Arr(p), p.a.i, len, len);
}

}  // namespace drovo::interp
