// The natives of math and sort.
#include <cmath>
#include <cstring>

#include "lib/stdlib.h"

namespace drovo::interp {

namespace {

// Wraps a one-argument double function as a native: it reads the float field of a[0] and stores
// the result in r[0]. The Thread is unused. Each instantiation is a separate plain function, so it
// can go straight into the registration table below.
template <double (*F)(double)>
void Unary(Thread&, Value* a, Value* r) {
  r[0] = Value::Float(F(a[0].a.f));
}
// The two-argument form of Unary: a[0] and a[1] are passed to F in that order, so for Atan2 a[0]
// is y and a[1] is x.
template <double (*F)(double, double)>
void BinaryF(Thread&, Value* a, Value* r) {
  r[0] = Value::Float(F(a[0].a.f, a[1].a.f));
}
double Sqrt(double x) { return std::sqrt(x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Abs(double x) { return std::fabs(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Trunc(double x) { return std::trunc(x); }
double Round(double x) { return std::round(x); }
// Under the default rounding mode, nearbyint rounds halves to even, so 2.5 gives 2 and 3.5 gives
// 4. Round above sends halves away from zero, giving 3 and 4.
double RoundEven(double x) { return std::nearbyint(x); }
// fmod keeps the sign of x: Mod(-7, 3) is -1.
double Mod(double x, double y) { return std::fmod(x, y); }
double Log(double x) { return std::log(x); }
double Log2(double x) { return std::log2(x); }
double Log10(double x) { return std::log10(x); }
double Log1p(double x) { return std::log1p(x); }
double Exp(double x) { return std::exp(x); }
double Exp2(double x) { return std::exp2(x); }
double Expm1(double x) { return std::expm1(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Atan2(double y, double x) { return std::atan2(y, x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
double Hypot(double x, double y) { return std::hypot(x, y); }
double Cbrt(double x) { return std::cbrt(x); }
double Copysign(double x, double y) { return std::copysign(x, y); }
// Rounds the quotient to the nearest integer before subtracting: Remainder(8, 3) is 8 - 3*3 = -1,
// where Mod gives 2.
double Remainder(double x, double y) { return std::remainder(x, y); }
double Nextafter(double x, double y) { return std::nextafter(x, y); }

// Copies the eight bytes of the double into an integer with memcpy rather than a pointer cast,
// then returns them as a signed Int; 1.0 gives 0x3FF0000000000000.
void F64Bits(Thread&, Value* a, Value* r) {
  uint64_t b;
  std::memcpy(&b, &a[0].a.f, 8);
  r[0] = Value::Int(static_cast<int64_t>(b));
}
// The inverse of F64Bits: it reads the unsigned field of a[0] and reinterprets its bytes as a
// double.
void F64From(Thread&, Value* a, Value* r) {
  double d;
  std::memcpy(&d, &a[0].a.u, 8);
  r[0] = Value::Float(d);
}
// The double is first rounded to float, so the bits are those of the float value. The uint32 is
// zero-extended, so the result always lies in [0, 2^32).
void F32Bits(Thread&, Value* a, Value* r) {
  float f = static_cast<float>(a[0].a.f);
  uint32_t b;
  std::memcpy(&b, &f, 4);
  r[0] = Value::Int(b);
}
// The cast keeps only the low 32 bits of the argument. Widening the float to double is exact.
void F32From(Thread&, Value* a, Value* r) {
  uint32_t b = static_cast<uint32_t>(a[0].a.u);
  float f;
  std::memcpy(&f, &b, 4);
  r[0] = Value::Float(f);
}
// The sign test is on the integer argument: 0 or any positive value gives +Inf, and a negative
// value gives -Inf.
void Inf(Thread&, Value* a, Value* r) { r[0] = Value::Float(a[0].a.i >= 0 ? HUGE_VAL : -HUGE_VAL); }
void NaN(Thread&, Value*, Value* r) { r[0] = Value::Float(std::nan("")); }
// Returns the fraction and the exponent as two results: 8.0 gives 0.5 and 4, and 0 gives 0 and 0.
void Frexp(Thread&, Value* a, Value* r) {
  int e = 0;
  double f = std::frexp(a[0].a.f, &e);
  r[0] = Value::Float(f);
  r[1] = Value::Int(e);
}
// Computes x * 2^exp. The exponent is narrowed from int64 to int before the call.
void Ldexp(Thread&, Value* a, Value* r) {
  r[0] = Value::Float(std::ldexp(a[0].a.f, static_cast<int>(a[1].a.i)));
}
// std::modf returns the fraction and stores the integral part through ip. The results are ordered
// integral first, and both keep the input's sign: -3.5 gives -3 and -0.5.
void Modf(Thread&, Value* a, Value* r) {
  double ip = 0;
  double fr = std::modf(a[0].a.f, &ip);
  r[0] = Value::Float(ip);
  r[1] = Value::Float(fr);
}

// Swaps elements i and j of the slice in a[0] in its backing storage. Both indices must lie in [0,
// n), or a runtime error is raised through th before any element is touched.
void SwapAny(Thread& th, Value* a, Value*) {
  const Value& s = Unbox(a[0]);
  int64_t i = a[1].a.i, j = a[2].a.i, n = SliceLen(s);
  if (i < 0 || j < 0 || i >= n || j >= n)
    th.RuntimeError("index out of range [" + std::to_string(i >= n ? i : j) + "] with length " +
                    std::to_string(n));
  std::swap(SliceData(s)[i], SliceData(s)[j]);
}

}  // namespace

// Each entry maps a Go-visible function name to its native. The math table binds most names to
// template instantiations over the small wrappers above.
void RegisterMath() {
  RegisterNativePackage({"math",
                         {{"Sqrt", {Unary<Sqrt>}},
                          {"Pow", {BinaryF<Pow>}},
                          {"Abs", {Unary<Abs>}},
                          {"Floor", {Unary<Floor>}},
                          {"Ceil", {Unary<Ceil>}},
                          {"Trunc", {Unary<Trunc>}},
                          {"Round", {Unary<Round>}},
                          {"RoundToEven", {Unary<RoundEven>}},
                          {"Mod", {BinaryF<Mod>}},
                          {"Log", {Unary<Log>}},
                          {"Log2", {Unary<Log2>}},
                          {"Log10", {Unary<Log10>}},
                          {"Log1p", {Unary<Log1p>}},
                          {"Exp", {Unary<Exp>}},
                          {"Exp2", {Unary<Exp2>}},
                          {"Expm1", {Unary<Expm1>}},
                          {"Sin", {Unary<Sin>}},
                          {"Cos", {Unary<Cos>}},
                          {"Tan", {Unary<Tan>}},
                          {"Asin", {Unary<Asin>}},
                          {"Acos", {Unary<Acos>}},
                          {"Atan", {Unary<Atan>}},
                          {"Atan2", {BinaryF<Atan2>}},
                          {"Sinh", {Unary<Sinh>}},
                          {"Cosh", {Unary<Cosh>}},
                          {"Tanh", {Unary<Tanh>}},
                          {"Hypot", {BinaryF<Hypot>}},
                          {"Cbrt", {Unary<Cbrt>}},
                          {"Copysign", {BinaryF<Copysign>}},
                          {"Remainder", {BinaryF<Remainder>}},
                          {"Nextafter", {BinaryF<Nextafter>}},
                          {"Float64bits", {F64Bits}},
                          {"Float64frombits", {F64From}},
                          {"Float32bits", {F32Bits}},
                          {"Float32frombits", {F32From}},
                          {"Inf", {Inf}},
                          {"NaN", {NaN}},
                          {"Frexp", {Frexp}},
                          {"Ldexp", {Ldexp}},
                          {"Modf", {Modf}}}});
  // swap is registered under its own package path, so that package's swap uses SwapAny.
  RegisterNativePackage({"internal/reflectlite", {{"swap", {SwapAny}}}});
}

}  // namespace drovo::interp
