// Curve25519's field products (crypto/internal/edwards25519/field and the vendored
// golang.org/x/crypto/curve25519/internal/field) in C++: the portable Go spells each product as
// dozens of 128-bit helper calls, which an X25519 key exchange makes thousands of times. An
// element is a struct of five 51-bit limbs (l0 + l1*2^51 + ... + l4*2^204); results keep every
// limb below 2^52, the invariant the package's other operations rely on. Constant-time.
#include <array>
#include <cstdint>

#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

__extension__ typedef unsigned __int128 u128;  // GCC and clang on 64-bit targets
using Limbs = std::array<uint64_t, 5>;
constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

Limbs Load(const Value& pointer) {
  const std::vector<Value>& v = Arr(*Deref(pointer))->v;
  return {v[0].a.u, v[1].a.u, v[2].a.u, v[3].a.u, v[4].a.u};
}

void Store(const Value& pointer, const Limbs& limbs) {
  std::vector<Value>& v = Arr(*Deref(pointer))->v;
  for (size_t i = 0; i < 5; ++i) v[i].a.u = limbs[i];
}

// a * b mod 2^255 - 19: limbs past the fifth wrap around multiplied by 19 (2^255 = 19).
Limbs MulMod(const Limbs& a, const Limbs& b) {
  std::array<u128, 5> r{};
  for (size_t i = 0; i < 5; ++i) {
    for (size_t j = 0; j < 5; ++j) {
      u128 p = static_cast<u128>(a[i]) * b[j];
      if (i + j < 5) {
        r[i + j] += p;
      } else {
        r[i + j - 5] += p * 19;
      }
    }
  }
  for (size_t i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 51;
    r[i] &= kMask51;
  }
  r[0] += (r[4] >> 51) * 19;
  r[4] &= kMask51;
  r[1] += r[0] >> 51;
  r[0] &= kMask51;
  return {static_cast<uint64_t>(r[0]), static_cast<uint64_t>(r[1]), static_cast<uint64_t>(r[2]),
          static_cast<uint64_t>(r[3]), static_cast<uint64_t>(r[4])};
}

void FeMul(Thread&, Value* a, Value*) { Store(a[0], MulMod(Load(a[1]), Load(a[2]))); }
void FeSquare(Thread&, Value* a, Value*) {
  Limbs x = Load(a[1]);
  Store(a[0], MulMod(x, x));
}

}  // namespace

void RegisterCurve25519Field() {
  for (const char* path : {"crypto/internal/edwards25519/field",
                           "vendor/golang.org/x/crypto/curve25519/internal/field"}) {
    RegisterNativePackage({path, {{"feMul", {FeMul}}, {"feSquare", {FeSquare}}}});
  }
}

}  // namespace drovo::interp
