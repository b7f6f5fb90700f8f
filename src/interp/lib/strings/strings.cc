// The natives of strings, strconv, unicode and unicode/utf8.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "base/gofmt.h"
#include "base/utf8.h"
#include "lib/stdlib.h"
#include "syntax/scanner.h"

namespace drovo::interp {

namespace {

// --- natives ---

void SIndex(Thread&, Value* a, Value* r) {
  size_t i = StrView(a[0]).find(StrView(a[1]));
  r[0] = Value::Int(i == std::string_view::npos ? -1 : static_cast<int64_t>(i));
}
void SLastIndex(Thread&, Value* a, Value* r) {
  size_t i = StrView(a[0]).rfind(StrView(a[1]));
  r[0] = Value::Int(i == std::string_view::npos ? -1 : static_cast<int64_t>(i));
}
void SRepeat(Thread& th, Value* a, Value* r) {
  int64_t n = a[1].a.i;
  if (n < 0)
    th.Panic(MakeInterface(Rt().types.Basic(Kind::kString),
                           MakeString("strings: negative Repeat count")));
  std::string_view s = StrView(a[0]);
  if (!s.empty() && static_cast<uint64_t>(n) > (uint64_t{1} << 32) / s.size()) {
    th.Panic(MakeInterface(Rt().types.Basic(Kind::kString),
                           MakeString("strings: Repeat output length overflow")));
  }
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.append(s);
  r[0] = MakeString(std::move(out));
}
void MapRunes(Value* a, Value* r, bool upper) {
  std::string_view s = StrView(a[0]);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = utf8::Decode(s.substr(i));
    if (n == 0) n = 1;
    if (c == utf8::kRuneError && n == 1) {
      out.push_back(s[i]);
    } else {
      utf8::Append(out, static_cast<char32_t>(upper ? std::towupper(static_cast<wint_t>(c))
                                                    : std::towlower(static_cast<wint_t>(c))));
    }
    i += n;
  }
  r[0] = MakeString(std::move(out));
}
void SToUpper(Thread&, Value* a, Value* r) { MapRunes(a, r, true); }
void SToLower(Thread&, Value* a, Value* r) { MapRunes(a, r, false); }
void SReplace(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]), from = StrView(a[1]), to = StrView(a[2]);
  int64_t n = a[3].a.i;
  std::string out;
  size_t pos = 0;
  int64_t done = 0;
  if (from.empty()) {
    // Inserts `to` before every rune and at the end.
    for (size_t i = 0; i <= s.size() && (n < 0 || done < n);) {
      out.append(to);
      ++done;
      if (i == s.size()) {
        pos = i;
        break;
      }
      auto [c, w] = utf8::Decode(s.substr(i));
      (void)c;
      if (w == 0) w = 1;
      out.append(s.substr(i, w));
      i += w;
      pos = i;
    }
    out.append(s.substr(pos));
    r[0] = MakeString(std::move(out));
    return;
  }
  while (n < 0 || done < n) {
    size_t i = s.find(from, pos);
    if (i == std::string_view::npos) break;
    out.append(s.substr(pos, i - pos));
    out.append(to);
    pos = i + from.size();
    ++done;
  }
  out.append(s.substr(pos));
  r[0] = MakeString(std::move(out));
}
bool IsSpaceRune(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 ||
         c == 0xA0 || c == 0x2000 || (c > 0x2000 && c <= 0x200a) || c == 0x1680 || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
void STrimSpace(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  size_t b = 0, e = s.size();
  while (b < e && IsSpaceRune(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsSpaceRune(static_cast<unsigned char>(s[e - 1]))) --e;
  r[0] = MakeString(std::string(s.substr(b, e - b)));
}
void SFields(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpaceRune(static_cast<unsigned char>(s[i]))) ++i;
    size_t st = i;
    while (i < s.size() && !IsSpaceRune(static_cast<unsigned char>(s[i]))) ++i;
    if (i > st) parts.emplace_back(s.substr(st, i - st));
  }
  ArrObj* arr = NewArr(parts.size());
  for (size_t k = 0; k < parts.size(); ++k) arr->v[k] = MakeString(parts[k]);
  int64_t n = static_cast<int64_t>(parts.size());
  r[0] = MakeSliceValue(arr, 0, n, n);
}

void U8Decode(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  if (s.empty()) {
    r[0] = Value::Int(0xFFFD);
    r[1] = Value::Int(0);
    return;
  }
  auto [c, n] = utf8::Decode(s);
  r[0] = Value::Int(c);
  r[1] = Value::Int(static_cast<int64_t>(n ? n : 1));
}
void U8DecodeLast(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  if (s.empty()) {
    r[0] = Value::Int(0xFFFD);
    r[1] = Value::Int(0);
    return;
  }
  size_t start = s.size() - 1;
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto [c, n] = utf8::Decode(s.substr(start));
  if (start + n != s.size()) {
    r[0] = Value::Int(0xFFFD);
    r[1] = Value::Int(1);
    return;
  }
  r[0] = Value::Int(c);
  r[1] = Value::Int(static_cast<int64_t>(n));
}
void U8Count(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(static_cast<int64_t>(utf8::RuneCount(StrView(a[0]))));
}
void U8Valid(Thread&, Value* a, Value* r) { r[0] = Value::Bool(utf8::Valid(StrView(a[0]))); }

void UIsUpper(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswupper(static_cast<wint_t>(a[0].a.i)));
}
void UIsLower(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswlower(static_cast<wint_t>(a[0].a.i)));
}
void UIsLetter(Thread&, Value* a, Value* r) {
  int64_t c = a[0].a.i;
  r[0] = Value::Bool((c < 128 && std::isalpha(static_cast<int>(c))) ||
                     (c >= 128 && std::iswalpha(static_cast<wint_t>(c))));
}
void UIsDigit(Thread&, Value* a, Value* r) {
  int64_t c = a[0].a.i;
  r[0] = Value::Bool((c >= '0' && c <= '9') || (c >= 128 && std::iswdigit(static_cast<wint_t>(c))));
}
void UIsSpace(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(IsSpaceRune(static_cast<char32_t>(a[0].a.i)));
}
void UIsPunct(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswpunct(static_cast<wint_t>(a[0].a.i)));
}
void UIsPrint(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswprint(static_cast<wint_t>(a[0].a.i)));
}
void UIsControl(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswcntrl(static_cast<wint_t>(a[0].a.i)));
}
void UToUpper(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(std::towupper(static_cast<wint_t>(a[0].a.i)));
}
void UToLower(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(std::towlower(static_cast<wint_t>(a[0].a.i)));
}

std::string FormatIntBase(uint64_t u, bool neg, int base) {
  if (base < 2 || base > 36) base = 10;
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  do {
    s.insert(s.begin(), digits[u % static_cast<uint64_t>(base)]);
    u /= static_cast<uint64_t>(base);
  } while (u);
  if (neg) s.insert(s.begin(), '-');
  return s;
}
void CFormatInt(Thread&, Value* a, Value* r) {
  int64_t v = a[0].a.i;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  r[0] = MakeString(FormatIntBase(u, v < 0, static_cast<int>(a[1].a.i)));
}
void CFormatUint(Thread&, Value* a, Value* r) {
  r[0] = MakeString(FormatIntBase(a[0].a.u, false, static_cast<int>(a[1].a.i)));
}
void CFormatFloat(Thread&, Value* a, Value* r) {
  char fmt = static_cast<char>(a[1].a.i);
  int64_t prec = a[2].a.i;
  std::string f = prec < 0 ? std::string("%") + fmt : "%." + std::to_string(prec) + fmt;
  double d = a[0].a.f;
  if (a[3].a.i == 32) d = static_cast<float>(d);
  r[0] = MakeString(SprintfValues(
      f, std::vector<FmtValue>{FmtValue::Float(d, a[3].a.i == 32 ? "float32" : "float64")}));
}
void CQuote(Thread&, Value* a, Value* r) { r[0] = MakeString(Quote(StrView(a[0]))); }
void CQuoteRune(Thread&, Value* a, Value* r) {
  r[0] = MakeString(SprintfValues("%q", std::vector<FmtValue>{FmtValue::Int(a[0].a.i, "int32")}));
}

// Parses an integer; code 0 ok, 1 syntax error, 2 out of range.
void CParseInt(Thread&, Value* a, Value* r) {
  std::string s(StrView(a[0]));
  int base = static_cast<int>(a[1].a.i);
  int bits = a[2].a.i ? static_cast<int>(a[2].a.i) : 64;
  std::string body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body = body.substr(1);
  }
  if (base == 0) {
    base = 10;
    if (body.size() > 1 && body[0] == '0') {
      char p = static_cast<char>(std::tolower(body[1]));
      if (p == 'x')
        base = 16, body = body.substr(2);
      else if (p == 'b')
        base = 2, body = body.substr(2);
      else if (p == 'o')
        base = 8, body = body.substr(2);
      else
        base = 8, body = body.substr(1);
    }
    std::string clean;
    for (char c : body)
      if (c != '_') clean.push_back(c);
    body = clean;
  }
  if (body.empty() || body.find_first_of("+- ") != std::string::npos) {
    r[0] = Value::Int(0);
    r[1] = Value::Int(1);
    return;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long u = std::strtoull(body.c_str(), &end, base);
  if (*end != '\0') {
    r[0] = Value::Int(0);
    r[1] = Value::Int(1);
    return;
  }
  unsigned long long limit = neg ? (1ULL << (bits - 1)) : (1ULL << (bits - 1)) - 1;
  if (errno == ERANGE || u > limit) {
    r[0] = Value::Int(neg ? -static_cast<int64_t>(limit) : static_cast<int64_t>(limit));
    if (neg && bits == 64) r[0] = Value::Int(INT64_MIN);
    r[1] = Value::Int(2);
    return;
  }
  r[0] = Value::Int(neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u));
  r[1] = Value::Int(0);
}
void CParseUint(Thread&, Value* a, Value* r) {
  std::string s(StrView(a[0]));
  int base = static_cast<int>(a[1].a.i);
  if (s.empty() || s[0] == '-' || s[0] == '+') {
    r[0] = Value::Int(0);
    r[1] = Value::Int(1);
    return;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long u = std::strtoull(s.c_str(), &end, base);
  if (*end != '\0') {
    r[0] = Value::Int(0);
    r[1] = Value::Int(1);
    return;
  }
  r[0] = Value::Int(static_cast<int64_t>(u));
  r[1] = Value::Int(errno == ERANGE ? 2 : 0);
}
void CParseFloat(Thread&, Value* a, Value* r) {
  std::string s(StrView(a[0]));
  char* end = nullptr;
  errno = 0;
  double d = s.empty() ? 0 : std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') {
    r[0] = Value::Float(0);
    r[1] = Value::Int(1);
    return;
  }
  if (a[1].a.i == 32) d = static_cast<float>(d);
  r[0] = Value::Float(d);
  r[1] = Value::Int(errno == ERANGE && std::isinf(d) ? 2 : 0);
}
void CUnquote(Thread&, Value* a, Value* r) {
  std::string out;
  std::string_view s = StrView(a[0]);
  bool ok = s.size() >= 2 && (s[0] == '"' || s[0] == '`' || s[0] == '\'') && s.back() == s[0] &&
            UnquoteLiteral(s, &out);
  r[0] = MakeString(ok ? out : "");
  r[1] = Value::Bool(ok);
}

}  // namespace

void RegisterStrings() {
  RegisterNativePackage({"strings",
                         {{"Index", {SIndex}},
                          {"LastIndex", {SLastIndex}},
                          {"Repeat", {SRepeat}},
                          {"ToUpper", {SToUpper}},
                          {"ToLower", {SToLower}},
                          {"Replace", {SReplace}},
                          {"TrimSpace", {STrimSpace}},
                          {"Fields", {SFields}}}});
  RegisterNativePackage({"unicode/utf8",
                         {{"DecodeRuneInString", {U8Decode}},
                          {"DecodeLastRuneInString", {U8DecodeLast}},
                          {"RuneCountInString", {U8Count}},
                          {"ValidString", {U8Valid}}}});
  RegisterNativePackage({"unicode",
                         {{"IsUpper", {UIsUpper}},
                          {"IsLower", {UIsLower}},
                          {"IsLetter", {UIsLetter}},
                          {"IsDigit", {UIsDigit}},
                          {"IsSpace", {UIsSpace}},
                          {"IsPunct", {UIsPunct}},
                          {"IsPrint", {UIsPrint}},
                          {"IsControl", {UIsControl}},
                          {"ToUpper", {UToUpper}},
                          {"ToLower", {UToLower}}}});
  RegisterNativePackage({"strconv",
                         {{"FormatInt", {CFormatInt}},
                          {"FormatUint", {CFormatUint}},
                          {"FormatFloat", {CFormatFloat}},
                          {"Quote", {CQuote}},
                          {"quoteRune", {CQuoteRune}},
                          {"parseInt", {CParseInt}},
                          {"parseUint", {CParseUint}},
                          {"parseFloat", {CParseFloat}},
                          {"unquote", {CUnquote}}}});
}

}  // namespace drovo::interp
