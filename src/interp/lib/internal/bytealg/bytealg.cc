// The natives of internal/bytealg: the string searches every strings and bytes function ends
// in, done by the C library instead of interpreted loops.
#include <cstring>

#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

// Turns a std::string_view search result into Go's convention: npos becomes -1, any other offset
// its int64 value.
int64_t Pos(size_t i) { return i == std::string_view::npos ? -1 : static_cast<int64_t>(i); }

void IndexByteString(Thread&, Value* a, Value* r) {
  // The byte operand is narrowed to char, so only its low eight bits are searched for.
  r[0] = Value::Int(Pos(StrView(a[0]).find(static_cast<char>(a[1].a.i))));
}
void LastIndexByteString(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(Pos(StrView(a[0]).rfind(static_cast<char>(a[1].a.i))));
}
void IndexString(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(Pos(StrView(a[0]).find(StrView(a[1]))));
}
void CountString(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  char c = static_cast<char>(a[1].a.i);
  int64_t n = 0;
  // An empty string returns 0 before memchr is handed its data pointer.
  if (s.empty()) {
    r[0] = Value::Int(0);
    return;
  }
  // Each memchr hit counts one and resumes just past it; the loop stops when nothing is left to
  // find, so "aXbX" with 'X' gives 2.
  for (const char *p = s.data(), *end = s.data() + s.size();
       (p = static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)))) != nullptr;
       ++p)
    ++n;
  r[0] = Value::Int(n);
}

}  // namespace

void RegisterBytealg() {
  RegisterNativePackage({"internal/bytealg",
                         {{"IndexByteString", {IndexByteString}},
                          {"LastIndexByteString", {LastIndexByteString}},
                          {"IndexString", {IndexString}},
                          {"CountString", {CountString}}}});
}

}  // namespace drovo::interp
