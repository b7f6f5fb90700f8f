/*
 * Formats an exact rational the way Go prints a big.Float in %g form. It rounds the value to a
 * prec-bit binary mantissa, expands that binary number exactly in decimal, then rounds it to prec
 * significant digits. Decimal carries the digits between these stages, and TrimZeros and Round
 * keep them free of trailing zeros. FormatE and FormatF lay out the exponent and fixed forms.
 */
#include "const_literal.h"

#include <algorithm>

#include "base/gofmt.h"

namespace drovo::goplugin {
namespace {

// mpz_sizeinbase reports 1 for zero, hence the explicit 0.
size_t BitLen(const mpz_class& z) { return z == 0 ? 0 : mpz_sizeinbase(z.get_mpz_t(), 2); }

// Digits without leading or trailing zeros; the value is 0.digits × 10^exp.
struct Decimal {
  std::string digits;
  long exp = 0;
};

// An all-zero string erases to empty and exp resets, so empty digits mean zero.
void TrimZeros(Decimal* d) {
  size_t end = d->digits.find_last_not_of('0');
  d->digits.erase(end == std::string::npos ? 0 : end + 1);
  if (d->digits.empty()) d->exp = 0;
}

// Rounds to n significant digits: up from 5 on, and an exact half to even.
void Round(Decimal* d, size_t n) {
  if (d->digits.size() <= n) return;
  bool up = d->digits[n] > '5' || (d->digits[n] == '5' && n + 1 < d->digits.size());
  // Exact half: digits 125 with n = 2 drop the final 5 and keep an even 2, giving 12, while 135
  // gives 14.
  if (d->digits[n] == '5' && n + 1 == d->digits.size())
    up = n > 0 && ((d->digits[n - 1] - '0') & 1) != 0;
  d->digits.resize(n);
  if (up) {
    size_t i = n;
    while (i > 0 && d->digits[i - 1] == '9') --i;
    // Every kept digit was 9: 0.99×10^e rounds to 0.1×10^(e+1).
    if (i == 0) {
      d->digits = "1";
      ++d->exp;
    } else {
      ++d->digits[i - 1];
      d->digits.resize(i);
    }
  }
  TrimZeros(d);
}

std::string FormatE(const Decimal& d, size_t prec) {
  std::string out(1, d.digits.empty() ? '0' : d.digits[0]);
  if (prec > 0) {
    out += '.';
    size_t i = 1;
    size_t m = std::min(d.digits.size(), prec + 1);
    if (i < m) {
      out.append(d.digits, i, m - i);
      i = m;
    }
    for (; i <= prec; ++i) out += '0';
  }
  // One less because Decimal places the point before the first digit; at least two exponent digits
  // are printed.
  long exp = d.digits.empty() ? 0 : d.exp - 1;
  out += exp < 0 ? "e-" : "e+";
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  return out + std::to_string(exp);
}

// Example: digits 314, exp 1, prec 2 gives integer part 3, then fraction digits at positions 1 and
// 2, so 3.14.
std::string FormatF(const Decimal& d, long prec) {
  std::string out;
  if (d.exp > 0) {
    long m = std::min(static_cast<long>(d.digits.size()), d.exp);
    out.append(d.digits, 0, static_cast<size_t>(m));
    out.append(static_cast<size_t>(d.exp - m), '0');
  } else {
    out = "0";
  }
  if (prec > 0) {
    out += '.';
    for (long i = 0; i < prec; ++i) {
      long at = d.exp + i;
      out += at >= 0 && at < static_cast<long>(d.digits.size()) ? d.digits[static_cast<size_t>(at)]
                                                                : '0';
    }
  }
  return out;
}

}  // namespace

std::string FloatConstantText(const mpq_class& q) {
  if (q == 0) return "0";
  mpz_class num = abs(q.get_num());
  mpz_class den = q.get_den();
  size_t prec = std::max<size_t>({BitLen(num), BitLen(den), 64});
  if (BitLen(num) >= 4096 || BitLen(den) >= 4096) prec = 512;

  // |q| ≈ m × 2^e with m of exactly prec bits, rounded to nearest, ties to even.
  long lg = static_cast<long>(BitLen(num)) - static_cast<long>(BitLen(den));
  mpz_class scaled_den = lg >= 0 ? mpz_class(den << lg) : den;
  mpz_class scaled_num = lg >= 0 ? num : mpz_class(num << -lg);
  // Example: num 3, den 1 gives lg = 1, and 3 ≥ 2 keeps it, so 2 ≤ 3 < 4.
  if (scaled_num < scaled_den) --lg;  // now 2^lg <= |q| < 2^(lg+1)
  long e = lg - static_cast<long>(prec - 1);
  mpz_class n = e <= 0 ? mpz_class(num << -e) : num;
  mpz_class d = e <= 0 ? den : mpz_class(den << e);
  mpz_class m, r;
  mpz_fdiv_qr(m.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  int half = cmp(mpz_class(r * 2), d);
  if (half > 0 || (half == 0 && mpz_odd_p(m.get_mpz_t()))) ++m;
  // Rounding up can carry into prec+1 bits, so the mantissa is halved and e raised.
  if (BitLen(m) > prec) {
    m >>= 1;
    ++e;
  }

  // The exact decimal expansion of m × 2^e.
  Decimal dec;
  if (e >= 0) {
    dec.digits = mpz_class(m << e).get_str();
    dec.exp = static_cast<long>(dec.digits.size());
  } else {
    // m × 2^-k equals m × 5^k / 10^k, so these digits are exact and the point moves k places left.
    mpz_class five;
    mpz_ui_pow_ui(five.get_mpz_t(), 5, static_cast<unsigned long>(-e));
    dec.digits = mpz_class(m * five).get_str();
    dec.exp = static_cast<long>(dec.digits.size()) + e;
  }
  TrimZeros(&dec);
  Round(&dec, prec);

  // %g with prec significant digits, as Go prints it.
  size_t eprec = prec;
  // A value whose digits cover its integer part uses the digit count as the threshold, so it stays
  // in fixed form.
  if (eprec > dec.digits.size() && static_cast<long>(dec.digits.size()) >= dec.exp)
    eprec = dec.digits.size();
  long exp = dec.exp - 1;
  std::string text = q < 0 ? "-" : "";
  if (exp < -4 || exp >= static_cast<long>(eprec)) {
    size_t p = std::min(prec, dec.digits.size());
    return text + FormatE(dec, p - 1);
  }
  long p = static_cast<long>(prec);
  if (p > dec.exp) p = static_cast<long>(dec.digits.size());
  return text + FormatF(dec, std::max(p - dec.exp, 0L));
}

std::string MakeFromLiteral(const std::string& literal, const char* token_kind) {
  return Sprintf("constant.MakeFromLiteral(%q, token.%s, 0)", literal, token_kind);
}

}  // namespace drovo::goplugin
