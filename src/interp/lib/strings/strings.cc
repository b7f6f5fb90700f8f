// The natives of strings and unicode/utf8.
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
  // This is a byte offset, not a rune offset. A miss maps npos to -1 as Go does, and an empty
  // needle finds position 0.
  size_t i = StrView(a[0]).find(StrView(a[1]));
  r[0] = Value::Int(i == std::string_view::npos ? -1 : static_cast<int64_t>(i));
}
void SLastIndex(Thread&, Value* a, Value* r) {
  // rfind with an empty needle returns s.size(), which matches Go's LastIndex(s, "") == len(s).
  size_t i = StrView(a[0]).rfind(StrView(a[1]));
  r[0] = Value::Int(i == std::string_view::npos ? -1 : static_cast<int64_t>(i));
}
void SReplace(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]), from = StrView(a[1]), to = StrView(a[2]);
  // A negative n means no limit; zero leaves s unchanged because the loops never run.
  int64_t n = a[3].a.i;
  std::string out;
  size_t pos = 0;
  int64_t done = 0;
  // For example, Replace("ab", "", "-", 2) appends "-a", then "-b", stops at done == 2, and adds
  // the empty tail to give "-a-b". With n = -1 it reaches i == size and gives "-a-b-".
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
      // A zero width would stall the loop, so at least one byte is always consumed and copied
      // unchanged.
      if (w == 0) w = 1;
      out.append(s.substr(i, w));
      i += w;
      pos = i;
    }
    // Copies whatever the count limit left unscanned.
    out.append(s.substr(pos));
    r[0] = MakeString(std::move(out));
    return;
  }
  // Matches are taken left to right without overlap, since pos skips past each one. Replacing "aa"
  // in "aaa" changes only the first two bytes.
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

void U8Decode(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  // Empty input yields RuneError with width 0, the signal that nothing was consumed.
  if (s.empty()) {
    r[0] = Value::Int(0xFFFD);
    r[1] = Value::Int(0);
    return;
  }
  auto [c, n] = utf8::Decode(s);
  r[0] = Value::Int(c);
  // An invalid sequence counts as width 1 so callers can step past the bad byte.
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
  // The backward scan for a lead byte covers at most the last four bytes, the longest UTF-8
  // sequence.
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto [c, n] = utf8::Decode(s.substr(start));
  // The decoded rune must end exactly at the string's end. With "a\x80" the scan stops at 'a',
  // which decodes with width 1, and 0+1 != 2 gives RuneError, 1.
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

}  // namespace

// Only the functions listed here are replaced natively; the rest of each package keeps its
// toolchain implementation.
void RegisterStrings() {
  // Overrides of the toolchain's strings where one C++ call beats interpreted loops (same
  // results).
  RegisterNativePackage(
      {"strings", {{"Index", {SIndex}}, {"LastIndex", {SLastIndex}}, {"Replace", {SReplace}}}});
  RegisterNativePackage({"unicode/utf8",
                         {{"DecodeRuneInString", {U8Decode}},
                          {"DecodeLastRuneInString", {U8DecodeLast}},
                          {"RuneCountInString", {U8Count}},
                          {"ValidString", {U8Valid}}}});
}

}  // namespace drovo::interp
