/*
 * Copies a value into another through the rt reflection layer, recursing by kind, for two types
 * that need not be identical. CopyByName skips opaque, interface and invalid sources, sends
 * integers through CopyInt's range checks, and converts floats across widths. Every other kind
 * must match exactly before the switch copies it. Records pair fields by name, slices resize the
 * destination, arrays copy the common prefix, maps build fresh keys and values of the
 * destination's types, and pointers get new storage. Nested errors are wrapped with the field
 * name, index or map key, so a deep failure reads as a path down to the bad value.
 */
#include "copy.h"

#include "base/gofmt.h"

namespace drovo::pluginapi {
namespace {

bool IsInt(rt::Kind k) { return rt::IsSignedInt(k) || rt::IsUnsignedInt(k); }

Error Mismatch(const rt::Value& dst, const rt::Value& src) {
  return Errorf("cannot copy %s into %s", src.type()->String(), dst.type()->String());
}

// Moves an integer between any signed and unsigned widths, returning an error rather than
// truncating when the destination cannot hold the value.
Error CopyInt(const rt::Value& dst, const rt::Value& src) {
  const bool from_signed = rt::IsSignedInt(src.kind());
  if (rt::IsSignedInt(dst.kind())) {
    int64_t v = from_signed ? src.Int() : static_cast<int64_t>(src.Uint());
    // A uint64 above INT64_MAX turns negative in the cast above, so it is rejected before
    // OverflowInt sees it; e.g. 2^63 from a uint64 into an int64 fails here.
    if ((!from_signed && src.Uint() > static_cast<uint64_t>(INT64_MAX)) || dst.OverflowInt(v)) {
      return Errorf("value out of range for %s", dst.type()->String());
    }
    dst.SetInt(v);
    return Error();
  }
  // Negative values never fit an unsigned destination: -1 into a uint64 would otherwise pass the
  // overflow check as 2^64-1.
  if (from_signed && src.Int() < 0)
    return Errorf("value out of range for %s", dst.type()->String());
  uint64_t v = from_signed ? static_cast<uint64_t>(src.Int()) : src.Uint();
  if (dst.OverflowUint(v)) return Errorf("value out of range for %s", dst.type()->String());
  dst.SetUint(v);
  return Error();
}

}  // namespace

Error CopyByName(rt::Value dst, rt::Value src) {
  const rt::Kind sk = src.kind();
  const rt::Kind dk = dst.kind();
  // Sources with no data to copy are skipped without error, leaving dst as it was.
  if (rt::IsOpaque(sk) || sk == rt::Kind::kInterface || sk == rt::Kind::kInvalid) return Error();
  if (IsInt(sk) && IsInt(dk)) return CopyInt(dst, src);
  // Float widths mix freely; no range check is made here.
  if (rt::IsFloat(sk) && rt::IsFloat(dk)) {
    dst.SetFloat(src.Float());
    return Error();
  }
  // From here on the kinds must be equal, so e.g. an int into a string, or a bool into a float, is
  // a mismatch.
  if (sk != dk) return Mismatch(dst, src);
  switch (sk) {
    case rt::Kind::kBool:
      dst.SetBool(src.Bool());
      return Error();
    case rt::Kind::kString:
      dst.SetString(src.String());
      return Error();
    case rt::Kind::kStruct:
      // Walks the destination's fields and looks each one up by name in src; fields that src lacks
      // keep their current value.
      for (size_t i = 0; i < dst.NumFields(); ++i) {
        const rt::Field& f = dst.FieldInfo(i);
        rt::Value from = src.FieldByName(f.name);
        if (!from.valid()) continue;
        if (Error err = CopyByName(dst.Field(i), from)) return Errorf("%s: %w", f.name, err);
      }
      return Error();
    case rt::Kind::kSlice:
      // The destination takes src's length first, so dst elements past that length are dropped.
      dst.Resize(src.Len());
      for (size_t i = 0; i < src.Len(); ++i) {
        if (Error err = CopyByName(dst.Index(i), src.Index(i))) return Errorf("[%d]: %w", i, err);
      }
      return Error();
    case rt::Kind::kArray:
      // Only the shorter of the two lengths is copied; extra destination elements are left
      // untouched.
      for (size_t i = 0; i < src.Len() && i < dst.Len(); ++i) {
        if (Error err = CopyByName(dst.Index(i), src.Index(i))) return Errorf("[%d]: %w", i, err);
      }
      return Error();
    case rt::Kind::kMap: {
      // The MapRange callback returns false to stop the walk; the first failure is kept in failed
      // and returned.
      Error failed;
      src.MapRange([&](const rt::Value& k, const rt::Value& v) {
        // Key and value are fresh values of the destination's own types, so the two maps need not
        // share element types.
        rt::Any key = rt::Any::New(dst.type()->key());
        rt::Any value = rt::Any::New(dst.type()->elem());
        if (Error err = CopyByName(key.value(), k)) {
          failed = err;
          return false;
        }
        if (Error err = CopyByName(value.value(), v)) {
          failed = Errorf("[%v]: %w", k.Text(), err);
          return false;
        }
        // Entries are added to dst, which is not cleared first, so keys already in dst and absent
        // from src remain.
        dst.SetMapIndex(key.value(), value.value());
        return true;
      });
      return failed;
    }
    case rt::Kind::kPointer:
      // A nil source zeroes the destination pointer instead of allocating.
      if (src.IsNil()) {
        dst.SetZero();
        return Error();
      }
      // Copies the pointee into whatever dst.AllocElem returns.
      return CopyByName(dst.AllocElem(), src.Elem());
    default:
      return Mismatch(dst, src);
  }
}

}  // namespace drovo::pluginapi
