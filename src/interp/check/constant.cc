/*
 * Implements exact constant arithmetic for the type checker on GMP integers and rationals.
 * FromLiteral turns source literals into Constants; ConstBinary, ConstUnary, ConstShift and
 * ConstCompare fold operations on them; the numeric views turn results back into machine integers,
 * doubles or message text. Values stay exact, so rounding happens only when a caller asks for a
 * double or a fixed-width integer. A binary operation dispatches on the left operand's kind alone,
 * so callers bring both operands to one kind first with ConstPromote. Caps on exponents, product
 * sizes and shift counts keep huge literals and expressions from using unbounded memory.
 */
#include "check/constant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "syntax/scanner.h"

namespace drovo::interp {
namespace {

// Decimal exponent bound: values are exact rationals, so 1e1000000 is a 3.3-million-bit integer
// (a few milliseconds); far beyond it a literal would cost its exponent in memory.
constexpr long kMaxExponent = 1000000;

// Returns base raised to exp as an exact rational, using 1/base^|exp| for negative exponents. For
// example, Pow(10, -2) is 1/100.
mpq_class Pow(int base, long exp) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), base, static_cast<unsigned long>(exp < 0 ? -exp : exp));
  if (exp < 0) return mpq_class(mpz_class(1), p);
  return mpq_class(p);
}

}  // namespace

Constant Constant::Bool(bool v) {
  Constant c;
  c.kind = K::kBool;
  c.b = v;
  return c;
}
Constant Constant::String(std::string v) {
  Constant c;
  c.kind = K::kString;
  c.s = std::move(v);
  return c;
}
Constant Constant::Int(mpz_class v) {
  Constant c;
  c.kind = K::kInt;
  c.i = std::move(v);
  return c;
}
// Goes through the decimal string, so every int64 value, including the minimum, converts without
// depending on the width of long.
Constant Constant::Int64(int64_t v) {
  Constant c;
  c.kind = K::kInt;
  c.i = mpz_class(std::to_string(v));
  return c;
}
// Canonicalizing keeps the denominator positive and reduced, which IsIntegral and String rely on
// when they test get_den() == 1.
Constant Constant::Float(mpq_class v) {
  Constant c;
  c.kind = K::kFloat;
  c.re = std::move(v);
  c.re.canonicalize();
  return c;
}
Constant Constant::Complex(mpq_class re, mpq_class im) {
  Constant c;
  c.kind = K::kComplex;
  c.re = std::move(re);
  c.im = std::move(im);
  return c;
}

std::optional<Constant> Constant::FromLiteral(Tok kind, const std::string& lit_in) {
  // Underscore digit separators are dropped here for the numeric paths only; the rune path below
  // reads lit_in, so the literal '_' keeps its character.
  std::string lit;
  for (char c : lit_in)
    if (c != '_') lit.push_back(c);
  if (kind == Tok::kChar) {
    std::string v;
    if (!UnquoteLiteral(lit_in, &v) || v.empty()) return std::nullopt;
    // A rune literal: decode the single character (escapes produce raw bytes for \x, \ooo).
    unsigned char c0 = static_cast<unsigned char>(v[0]);
    // For \x and octal escapes the decoded value is a single raw byte, not UTF-8, so that byte is
    // the rune. For example, '\xff' gives 255.
    if (lit_in.size() >= 3 && lit_in[1] == '\\' &&
        (lit_in[2] == 'x' || (lit_in[2] >= '0' && lit_in[2] <= '7'))) {
      return Int64(c0);
    }
    char32_t r = 0;
    if (c0 < 0x80) {
      r = c0;
    } else {
      // The lead byte gives the UTF-8 sequence length, and 0x7F >> n masks off its length bits.
      // For example, "é" is C3 A9: n=2, r = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 233.
      int n = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : 2;
      r = c0 & (0x7F >> n);
      for (int k = 1; k < n && k < static_cast<int>(v.size()); ++k) r = (r << 6) | (v[k] & 0x3F);
    }
    return Int64(r);
  }
  if (kind == Tok::kImag) {
    // Drops the trailing 'i'; the remaining text is parsed as an int or float literal and becomes
    // the imaginary part.
    lit.pop_back();
    bool prefixed = lit.size() > 1 && lit[0] == '0' && std::strchr("bBoOxX", lit[1]) != nullptr;
    bool hex_float = prefixed && (lit[1] == 'x' || lit[1] == 'X') &&
                     lit.find_first_of(".pP") != std::string::npos;
    std::optional<Constant> v;
    if (prefixed && !hex_float) {
      v = FromLiteral(Tok::kInt, lit);
    } else if (!prefixed && lit.find_first_of(".eE") == std::string::npos) {
      // "0123i" is decimal for imaginary literals.
      std::string t = lit;
      while (t.size() > 1 && t[0] == '0') t.erase(0, 1);
      v = FromLiteral(Tok::kInt, t);
    } else {
      v = FromLiteral(Tok::kFloat, lit);
    }
    if (!v) return std::nullopt;
    return Complex(mpq_class(0), v->ToRat());
  }
  if (kind == Tok::kInt) {
    int base = 10;
    std::string digits = lit;
    // A leading 0 not followed by x, b or o means legacy octal. For example, "0755" gives 493,
    // while "09" fails in set_str and yields nullopt.
    if (lit.size() > 1 && lit[0] == '0') {
      char p = static_cast<char>(std::tolower(lit[1]));
      if (p == 'x')
        base = 16, digits = lit.substr(2);
      else if (p == 'b')
        base = 2, digits = lit.substr(2);
      else if (p == 'o')
        base = 8, digits = lit.substr(2);
      else
        base = 8, digits = lit.substr(1);
    }
    // Catches a bare prefix such as "0x".
    if (digits.empty()) return std::nullopt;
    mpz_class v;
    if (v.set_str(digits, base) != 0) return std::nullopt;
    return Int(v);
  }
  // Float: decimal mantissa with e exponent, or hex mantissa with p exponent.
  bool hex = lit.size() > 1 && lit[0] == '0' && (lit[1] == 'x' || lit[1] == 'X');
  std::string body = hex ? lit.substr(2) : lit;
  size_t epos = body.find_first_of(hex ? "pP" : "eE");
  long exp = 0;
  if (epos != std::string::npos) {
    std::string e = body.substr(epos + 1);
    if (e.empty()) return std::nullopt;
    errno = 0;
    exp = std::strtol(e.c_str(), nullptr, 10);
    // A p exponent counts powers of two, so it may be four times larger for a similar cost in
    // bits. An out-of-range exponent or strtol overflow rejects the literal.
    if (errno || exp > kMaxExponent * (hex ? 4 : 1) || exp < -kMaxExponent * (hex ? 4 : 1))
      return std::nullopt;
    body = body.substr(0, epos);
  }
  size_t dot = body.find('.');
  std::string mant = body;
  long frac_digits = 0;
  if (dot != std::string::npos) {
    // Digits after the dot are folded into the integer mantissa and the exponent is lowered to
    // match. For example, "1.5e2" becomes mantissa 15, exponent 2-1=1, value 150.
    frac_digits = static_cast<long>(body.size() - dot - 1);
    mant = body.substr(0, dot) + body.substr(dot + 1);
  }
  // Handles a mantissa with no digits at all, such as a lone dot, by treating it as zero.
  if (mant.empty()) mant = "0";
  mpz_class m;
  if (m.set_str(mant, hex ? 16 : 10) != 0) return std::nullopt;
  mpq_class v(m);
  if (hex) {
    // Each hex fraction digit is four bits. For example, "0x1.8p1" becomes mantissa 0x18=24 times
    // 2^(1-4), which is 3.
    v *= Pow(2, exp - 4 * frac_digits);
  } else {
    v *= Pow(10, exp - frac_digits);
  }
  v.canonicalize();
  return Float(v);
}

bool Constant::IsIntegral() const {
  switch (kind) {
    case K::kInt:
      return true;
    case K::kFloat:
      return re.get_den() == 1;
    case K::kComplex:
      return re.get_den() == 1 && im == 0;
    default:
      return false;
  }
}
// Truncates toward zero: 7/2 gives 3, -7/2 gives -3. Only kInt reads i; every other kind reads re.
mpz_class Constant::ToInt() const {
  if (kind == K::kInt) return i;
  mpz_class q;
  mpz_tdiv_q(q.get_mpz_t(), re.get_num_mpz_t(), re.get_den_mpz_t());
  return q;
}
mpq_class Constant::ToRat() const {
  if (kind == K::kInt) return mpq_class(i);
  return re;
}
static double RatToDouble(const mpq_class& q) {
  // Integers go through strtod on their decimal text, which rounds the value to the nearest
  // double.
  if (q.get_den() == 1) {
    std::string s = q.get_num().get_str();
    return std::strtod(s.c_str(), nullptr);
  }
  // Correct rounding through a long decimal expansion.
  mpf_class f(q, 512);
  mp_exp_t e;
  std::string digits = f.get_str(e, 10, 60);
  if (digits.empty()) return 0;
  bool neg = digits[0] == '-';
  if (neg) digits.erase(0, 1);
  std::string s = (neg ? "-0." : "0.") + digits + "e" + std::to_string(e);
  return std::strtod(s.c_str(), nullptr);
}
double Constant::ToDouble() const {
  if (kind == K::kInt) return RatToDouble(mpq_class(i));
  return RatToDouble(re);
}
double Constant::ImagDouble() const { return kind == K::kComplex ? RatToDouble(im) : 0; }
bool Constant::FitsInt64() const {
  mpz_class v = ToInt();
  return v >= mpz_class("-9223372036854775808") && v <= mpz_class("9223372036854775807");
}
bool Constant::FitsUint64() const {
  mpz_class v = ToInt();
  return v >= 0 && v <= mpz_class("18446744073709551615");
}
// Values outside long are reduced to their low 64 bits and read as two's complement. For example,
// 2^63 becomes the int64 minimum and 2^64+5 becomes 5.
int64_t Constant::Int64() const {
  mpz_class v = ToInt();
  if (v.fits_slong_p()) return v.get_si();
  mpz_class m = v & mpz_class("18446744073709551615");
  return static_cast<int64_t>(std::strtoull(m.get_str().c_str(), nullptr, 10));
}
uint64_t Constant::Uint64() const { return static_cast<uint64_t>(Int64()); }

std::string Constant::String() const {
  switch (kind) {
    case K::kBool:
      return b ? "true" : "false";
    case K::kString: {
      std::string out = "\"";
      for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
          out += "\\n";
          continue;
        }
        out += c;
      }
      return out + "\"";
    }
    case K::kInt:
      return i.get_str();
    case K::kFloat: {
      // Integral floats below 10^21 print as plain integers, so 1e3 shows as "1000". Larger or
      // fractional values use %g of the rounded double.
      if (re.get_den() == 1 && abs(re.get_num()) < mpz_class("1000000000000000000000"))
        return re.get_num().get_str();
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", ToDouble());
      return buf;
    }
    case K::kComplex: {
      char buf[96];
      std::snprintf(buf, sizeof buf, "(%g + %gi)", ToDouble(), ImagDouble());
      return buf;
    }
  }
  return "?";
}

// Only float and complex are targets. Any other target kind, including kInt, returns x unchanged.
Constant ConstPromote(const Constant& x, Constant::K to) {
  if (x.kind == to) return x;
  if (to == Constant::K::kFloat) return Constant::Float(x.ToRat());
  if (to == Constant::K::kComplex) {
    if (x.kind == Constant::K::kComplex) return x;
    return Constant::Complex(x.ToRat(), mpq_class(0));
  }
  return x;
}

std::optional<Constant> ConstBinary(Tok op, const Constant& x, const Constant& y, bool integer_div,
                                    std::string* err) {
  using K = Constant::K;
  // The kind of x alone picks the branch, and y is read as if it had the same kind. Unsupported
  // operators return nullopt without setting *err.
  if (x.kind == K::kBool) {
    if (op == Tok::kLAnd) return Constant::Bool(x.b && y.b);
    if (op == Tok::kLOr) return Constant::Bool(x.b || y.b);
    return std::nullopt;
  }
  if (x.kind == K::kString) {
    if (op == Tok::kAdd) return Constant::String(x.s + y.s);
    return std::nullopt;
  }
  if (x.kind == K::kInt) {
    const mpz_class& a = x.i;
    const mpz_class& b = y.i;
    switch (op) {
      case Tok::kAdd:
        return Constant::Int(a + b);
      case Tok::kSub:
        return Constant::Int(a - b);
      case Tok::kMul:
        // The product's bit length is at most the sum of the operands' lengths, so this bounds the
        // result before computing it.
        if (mpz_sizeinbase(a.get_mpz_t(), 2) + mpz_sizeinbase(b.get_mpz_t(), 2) > 100000) {
          *err = "constant multiplication overflow";
          return std::nullopt;
        }
        return Constant::Int(a * b);
      case Tok::kQuo:
        if (b == 0) {
          *err = "invalid operation: division by zero";
          return std::nullopt;
        }
        // Without integer_div the exact quotient becomes a float, so 7/2 is 7/2 rather than 3.
        if (!integer_div) return Constant::Float(mpq_class(a, b));
        {
          mpz_class q;
          // Truncating division, with a remainder taking the dividend's sign: -7/2 is -3 and -7%2
          // is -1.
          mpz_tdiv_q(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
          return Constant::Int(q);
        }
      case Tok::kRem: {
        if (b == 0) {
          *err = "invalid operation: division by zero";
          return std::nullopt;
        }
        mpz_class r;
        mpz_tdiv_r(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        return Constant::Int(r);
      }
      case Tok::kAnd:
        return Constant::Int(a & b);
      case Tok::kOr:
        return Constant::Int(a | b);
      case Tok::kXor:
        return Constant::Int(a ^ b);
      case Tok::kAndNot:
        return Constant::Int(a & ~b);
      default:
        return std::nullopt;
    }
  }
  if (x.kind == K::kFloat) {
    const mpq_class& a = x.re;
    const mpq_class& b = y.re;
    switch (op) {
      case Tok::kAdd:
        return Constant::Float(a + b);
      case Tok::kSub:
        return Constant::Float(a - b);
      case Tok::kMul:
        return Constant::Float(a * b);
      case Tok::kQuo:
        if (b == 0) {
          *err = "invalid operation: division by zero";
          return std::nullopt;
        }
        return Constant::Float(a / b);
      default:
        return std::nullopt;
    }
  }
  // complex
  const mpq_class &a = x.re, &b = x.im, &c = y.re, &d = y.im;
  switch (op) {
    case Tok::kAdd:
      return Constant::Complex(a + c, b + d);
    case Tok::kSub:
      return Constant::Complex(a - c, b - d);
    case Tok::kMul:
      return Constant::Complex(a * c - b * d, b * c + a * d);
    case Tok::kQuo: {
      // (a+bi)/(c+di) is multiplied through by the conjugate. For example, (1+2i)/(1+1i) gives den
      // 2, real part 3/2 and imaginary part 1/2.
      mpq_class den = c * c + d * d;
      if (den == 0) {
        *err = "invalid operation: division by zero";
        return std::nullopt;
      }
      return Constant::Complex((a * c + b * d) / den, (b * c - a * d) / den);
    }
    default:
      return std::nullopt;
  }
}

std::optional<Constant> ConstUnary(Tok op, const Constant& x, int unsigned_bits, std::string* err) {
  using K = Constant::K;
  (void)err;
  switch (op) {
    case Tok::kAdd:
      return x;
    case Tok::kSub:
      if (x.kind == K::kInt) return Constant::Int(-x.i);
      if (x.kind == K::kFloat) return Constant::Float(-x.re);
      if (x.kind == K::kComplex) return Constant::Complex(-x.re, -x.im);
      return std::nullopt;
    case Tok::kXor:
      if (x.kind != K::kInt) return std::nullopt;
      // For unsigned operands, bitwise complement flips only the type's bits. For example, ^1 with
      // 8 bits is 1 ^ 255 = 254 instead of ~1 = -2.
      if (unsigned_bits > 0) {
        mpz_class mask = (mpz_class(1) << unsigned_bits) - 1;
        return Constant::Int(x.i ^ mask);
      }
      return Constant::Int(~x.i);
    case Tok::kNot:
      if (x.kind != K::kBool) return std::nullopt;
      return Constant::Bool(!x.b);
    default:
      return std::nullopt;
  }
}

std::optional<Constant> ConstShift(Tok op, const Constant& x, uint64_t count, std::string* err) {
  mpz_class v = x.ToInt();
  // Operands are first truncated to integers by ToInt. Left shifts over 10000 bits fail with *err
  // set.
  if (op == Tok::kShl) {
    if (count > 10000) {
      *err = "shift count too large";
      return std::nullopt;
    }
    return Constant::Int(v << static_cast<unsigned long>(count));
  }
  // Right shift is floor division by 2^count, so -5 >> 1 is -3. Clamping the count leaves the
  // result unchanged for any value shorter than a million bits, because it is already 0 or -1.
  if (count > 1000000) count = 1000000;
  mpz_class r;
  mpz_fdiv_q_2exp(r.get_mpz_t(), v.get_mpz_t(), static_cast<unsigned long>(count));
  return Constant::Int(r);
}

bool ConstCompare(Tok op, const Constant& x, const Constant& y) {
  using K = Constant::K;
  int c = 0;
  switch (x.kind) {
    case K::kBool:
      // Bools and complex values yield only 0 or 1, so only == and != give meaningful answers for
      // them. An ordering operator on them is evaluated against that 0 or 1.
      c = x.b == y.b ? 0 : 1;
      break;
    case K::kString:
      // Strings compare byte by byte through std::string::compare.
      c = x.s.compare(y.s);
      break;
    case K::kInt:
      c = cmp(x.i, y.i);
      break;
    case K::kFloat:
      c = cmp(x.re, y.re);
      break;
    case K::kComplex:
      c = (x.re == y.re && x.im == y.im) ? 0 : 1;
      break;
  }
  switch (op) {
    case Tok::kEql:
      return c == 0;
    case Tok::kNeq:
      return c != 0;
    case Tok::kLss:
      return c < 0;
    case Tok::kLeq:
      return c <= 0;
    case Tok::kGtr:
      return c > 0;
    case Tok::kGeq:
      return c >= 0;
    default:
      return false;
  }
}

}  // namespace drovo::interp
