// Exact constant values for the type checker (GMP): integers are unbounded, floats are exact
// rationals, complex numbers are pairs of rationals.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>

#include "syntax/token.h"

namespace drovo::interp {

struct Constant {
  enum class K : uint8_t { kBool, kString, kInt, kFloat, kComplex };
  K kind = K::kInt;
  bool b = false;
  std::string s;
  mpz_class i;
  mpq_class re;  // kFloat value, or the real part of kComplex
  mpq_class im;

  static Constant Bool(bool v);
  static Constant String(std::string v);
  static Constant Int(mpz_class v);
  static Constant Int64(int64_t v);
  static Constant Float(mpq_class v);
  static Constant Complex(mpq_class re, mpq_class im);

  // Parses an integer, float, imaginary or rune literal; nullopt when malformed or absurdly large.
  static std::optional<Constant> FromLiteral(Tok kind, const std::string& lit);

  // Numeric views (the value must be representable; callers check first).
  bool IsIntegral() const;  // int, or float/complex with an integer value and zero imaginary part
  mpz_class ToInt() const;
  mpq_class ToRat() const;
  double ToDouble() const;
  double ImagDouble() const;
  bool FitsInt64() const;
  bool FitsUint64() const;
  int64_t Int64() const;
  uint64_t Uint64() const;

  // Go's rendering for error messages ("1e+100", "\"x\"", "true").
  std::string String() const;
};

// Arithmetic on constants of the same kind class (promoted by the caller: int < float < complex).
// Division by zero and shift errors are reported by returning nullopt with *err set.
std::optional<Constant> ConstBinary(Tok op, const Constant& x, const Constant& y, bool integer_div,
                                    std::string* err);
std::optional<Constant> ConstUnary(Tok op, const Constant& x, int unsigned_bits, std::string* err);
std::optional<Constant> ConstShift(Tok op, const Constant& x, uint64_t count, std::string* err);
bool ConstCompare(Tok op, const Constant& x, const Constant& y);

// Promotes to the given kind (int -> float -> complex).
Constant ConstPromote(const Constant& x, Constant::K to);

}  // namespace drovo::interp
