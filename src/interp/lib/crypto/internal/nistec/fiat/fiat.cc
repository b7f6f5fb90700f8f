// The NIST curves' field arithmetic (crypto/internal/nistec/fiat) in C++. The toolchain's Go does
// it limb by limb with bits.Mul64/Add64, thousands of interpreted operations per product, which
// made a P-256 key exchange take seconds. Every element is a pointer to [N]uint64 in the
// Montgomery domain (R = 2^(64N)) and every result is fully reduced, as the Go functions'
// postconditions promise, so the overrides give bit-identical results. The code is constant-time
// like the functions it replaces: no branch or index depends on an element's value.
#include <array>
#include <cstdint>

#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

__extension__ typedef unsigned __int128 u128;  // GCC and clang on 64-bit targets

template <size_t N>
using Limbs = std::array<uint64_t, N>;

template <size_t N>
Limbs<N> Load(const Value& pointer) {
  const std::vector<Value>& v = Arr(*Deref(pointer))->v;
  Limbs<N> out;
  for (size_t i = 0; i < N; ++i) out[i] = v[i].a.u;
  return out;
}

template <size_t N>
void Store(const Value& pointer, const Limbs<N>& limbs) {
  std::vector<Value>& v = Arr(*Deref(pointer))->v;
  for (size_t i = 0; i < N; ++i) v[i].a.u = limbs[i];
}

// A prime modulus with its Montgomery constant -m^-1 mod 2^64.
template <size_t N>
struct Field {
  Limbs<N> m;
  uint64_t m0inv;
};

template <size_t N>
constexpr Field<N> MakeField(Limbs<N> m) {
  uint64_t inv = 1;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;
  return Field<N>{m, ~inv + 1};
}

// t - m when that does not borrow (with `high` the bit above t's top limb), else t.
template <size_t N>
Limbs<N> ReduceOnce(const Field<N>& f, const Limbs<N>& t, uint64_t high) {
  Limbs<N> d;
  uint64_t borrow = 0;
  for (size_t i = 0; i < N; ++i) {
    u128 diff = static_cast<u128>(t[i]) - f.m[i] - borrow;
    d[i] = static_cast<uint64_t>(diff);
    borrow = static_cast<uint64_t>(diff >> 64) & 1;
  }
  // Keep t when the subtraction borrowed past the high bit.
  uint64_t keep_t = 0 - (borrow & ~high & 1);
  Limbs<N> out;
  for (size_t i = 0; i < N; ++i) out[i] = (t[i] & keep_t) | (d[i] & ~keep_t);
  return out;
}

// a * b * R^-1 mod m by coarsely integrated operand scanning.
template <size_t N>
Limbs<N> MontMul(const Field<N>& f, const Limbs<N>& a, const Limbs<N>& b) {
  std::array<uint64_t, N + 2> t{};
  for (size_t i = 0; i < N; ++i) {
    u128 carry = 0;
    for (size_t j = 0; j < N; ++j) {
      u128 acc = static_cast<u128>(a[j]) * b[i] + t[j] + (carry >> 64);
      t[j] = static_cast<uint64_t>(acc);
      carry = acc;
    }
    u128 acc = static_cast<u128>(t[N]) + (carry >> 64);
    t[N] = static_cast<uint64_t>(acc);
    t[N + 1] = static_cast<uint64_t>(acc >> 64);

    uint64_t q = t[0] * f.m0inv;
    carry = static_cast<u128>(q) * f.m[0] + t[0];
    for (size_t j = 1; j < N; ++j) {
      acc = static_cast<u128>(q) * f.m[j] + t[j] + (carry >> 64);
      t[j - 1] = static_cast<uint64_t>(acc);
      carry = acc;
    }
    acc = static_cast<u128>(t[N]) + (carry >> 64);
    t[N - 1] = static_cast<uint64_t>(acc);
    t[N] = t[N + 1] + static_cast<uint64_t>(acc >> 64);
  }
  Limbs<N> low;
  for (size_t i = 0; i < N; ++i) low[i] = t[i];
  return ReduceOnce(f, low, t[N]);
}

template <size_t N>
Limbs<N> AddMod(const Field<N>& f, const Limbs<N>& a, const Limbs<N>& b) {
  Limbs<N> s;
  uint64_t carry = 0;
  for (size_t i = 0; i < N; ++i) {
    u128 sum = static_cast<u128>(a[i]) + b[i] + carry;
    s[i] = static_cast<uint64_t>(sum);
    carry = static_cast<uint64_t>(sum >> 64);
  }
  return ReduceOnce(f, s, carry);
}

template <size_t N>
Limbs<N> SubMod(const Field<N>& f, const Limbs<N>& a, const Limbs<N>& b) {
  Limbs<N> d;
  uint64_t borrow = 0;
  for (size_t i = 0; i < N; ++i) {
    u128 diff = static_cast<u128>(a[i]) - b[i] - borrow;
    d[i] = static_cast<uint64_t>(diff);
    borrow = static_cast<uint64_t>(diff >> 64) & 1;
  }
  uint64_t add_m = 0 - borrow;  // a < b: wrap around by adding m
  uint64_t carry = 0;
  for (size_t i = 0; i < N; ++i) {
    u128 sum = static_cast<u128>(d[i]) + (f.m[i] & add_m) + carry;
    d[i] = static_cast<uint64_t>(sum);
    carry = static_cast<uint64_t>(sum >> 64);
  }
  return d;
}

template <size_t N, const Field<N>& F>
void Mul(Thread&, Value* a, Value*) {
  Store<N>(a[0], MontMul(F, Load<N>(a[1]), Load<N>(a[2])));
}
template <size_t N, const Field<N>& F>
void Square(Thread&, Value* a, Value*) {
  Limbs<N> x = Load<N>(a[1]);
  Store<N>(a[0], MontMul(F, x, x));
}
template <size_t N, const Field<N>& F>
void Add(Thread&, Value* a, Value*) {
  Store<N>(a[0], AddMod(F, Load<N>(a[1]), Load<N>(a[2])));
}
template <size_t N, const Field<N>& F>
void Sub(Thread&, Value* a, Value*) {
  Store<N>(a[0], SubMod(F, Load<N>(a[1]), Load<N>(a[2])));
}
// Out of the Montgomery domain: a * R^-1, a product with one.
template <size_t N, const Field<N>& F>
void FromMontgomery(Thread&, Value* a, Value*) {
  Limbs<N> one{};
  one[0] = 1;
  Store<N>(a[0], MontMul(F, Load<N>(a[1]), one));
}

constexpr Field<4> kP224 =
    MakeField<4>({0x0000000000000001, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000ffffffff});
constexpr Field<4> kP256 =
    MakeField<4>({0xffffffffffffffff, 0x00000000ffffffff, 0x0000000000000000, 0xffffffff00000001});
constexpr Field<6> kP384 =
    MakeField<6>({0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe, 0xffffffffffffffff,
                  0xffffffffffffffff, 0xffffffffffffffff});
constexpr Field<9> kP521 =
    MakeField<9>({~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, 0x1ff});

template <size_t N, const Field<N>& F>
void AddCurve(const std::string& prefix, std::unordered_map<std::string, NativeFuncEntry>& out) {
  out[prefix + "Mul"] = {Mul<N, F>};
  out[prefix + "Square"] = {Square<N, F>};
  out[prefix + "Add"] = {Add<N, F>};
  out[prefix + "Sub"] = {Sub<N, F>};
  out[prefix + "FromMontgomery"] = {FromMontgomery<N, F>};
}

}  // namespace

void RegisterNistFields() {
  std::unordered_map<std::string, NativeFuncEntry> natives;
  AddCurve<4, kP224>("p224", natives);
  AddCurve<4, kP256>("p256", natives);
  AddCurve<6, kP384>("p384", natives);
  AddCurve<9, kP521>("p521", natives);
  RegisterNativePackage({"crypto/internal/nistec/fiat", std::move(natives)});
}

}  // namespace drovo::interp
