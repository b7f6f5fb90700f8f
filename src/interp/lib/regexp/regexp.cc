// The natives of regexp: compiling and matching with RE2, whose syntax and leftmost-first
// semantics are Go's. The Go API over them is in regexp.go.
#include <re2/re2.h>

#include <memory>

#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

// Go's texts for the parse errors (regexp/syntax.ErrorCode).
const char* GoErrorCode(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case RE2::ErrorBadCharClass:
      return "invalid character class";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorMissingBracket:
      return "missing closing ]";
    case RE2::ErrorMissingParen:
      return "missing closing )";
    case RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case RE2::ErrorPatternTooLarge:
      return "expression too large";
    default:
      return "regexp/syntax: internal error";
  }
}

using Program = std::unique_ptr<RE2>;

void CompileRE2(Thread&, Value* a, Value* r) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_longest_match(a[1].a.i != 0);
  opts.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(StrView(a[0]), opts);
  if (!re->ok()) {
    r[2] = MakeString(std::string("error parsing regexp: ") + GoErrorCode(re->error_code()) +
                      ": `" + re->error_arg() + "`");
    return;
  }
  size_t n = static_cast<size_t>(re->NumberOfCapturingGroups()) + 1;
  ArrObj* names = NewArr(n);
  for (size_t i = 0; i < n; ++i) names->v[i] = MakeString("");
  for (const auto& [index, name] : re->CapturingGroupNames())
    names->v[static_cast<size_t>(index)] = MakeString(name);
  r[1] = MakeSliceValue(names, 0, static_cast<int64_t>(n), static_cast<int64_t>(n));
  r[0] = MakeHostValue<Program>(std::move(re));
}

void ExecRE2(Thread& th, Value* a, Value* r) {
  Program* prog = HostValue<Program>(a[0]);
  if (!prog) th.RuntimeError("invalid memory address or nil pointer dereference");  // a zero Regexp
  std::string_view text = StrView(a[1]);
  if (text.data() == nullptr) text = std::string_view("", 0);  // offsets need a base pointer
  int64_t pos = a[2].a.i;
  int64_t ncap = a[3].a.i;
  if (pos < 0 || pos > static_cast<int64_t>(text.size())) return;
  int ngroups = static_cast<int>(ncap / 2);
  std::vector<re2::StringPiece> groups(static_cast<size_t>(std::max(ngroups, 0)));
  if (!(*prog)->Match(text, static_cast<size_t>(pos), text.size(), RE2::UNANCHORED, groups.data(),
                      ngroups))
    return;
  ArrObj* out = NewArr(static_cast<size_t>(2 * ngroups));
  for (int i = 0; i < ngroups; ++i) {
    const re2::StringPiece& g = groups[static_cast<size_t>(i)];
    int64_t start = g.data() ? g.data() - text.data() : -1;
    out->v[static_cast<size_t>(2 * i)] = Value::Int(start);
    out->v[static_cast<size_t>(2 * i + 1)] =
        Value::Int(g.data() ? start + static_cast<int64_t>(g.size()) : -1);
  }
  r[0] = MakeSliceValue(out, 0, 2 * ngroups, 2 * ngroups);
  r[1] = Value::Bool(true);
}

}  // namespace

void RegisterRegexp() {
  RegisterNativePackage({"regexp", {{"compileRE2", {CompileRE2}}, {"execRE2", {ExecRE2}}}});
}

}  // namespace drovo::interp
