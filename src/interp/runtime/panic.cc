// How an unrecovered panic is reported: Go's texts for the panic values, then the goroutine's
// interpreted frames.
#include "runtime/runtime.h"
#include "syntax/scanner.h"

namespace drovo::interp {

std::string PanicText(Thread& th, const Value& v) {
  if (!v.a.t) return "nil";
  std::string s;
  if (CallStringMethod(th, v, "Error", &s)) return s;
  if (CallStringMethod(th, v, "String", &s)) return s;
  Type* t = v.a.t;
  const Value& inner = Unbox(v);
  if (UKind(t) == Kind::kString) {
    if (t->kind == Kind::kNamed) return TypeString(t) + "(\"" + std::string(StrView(inner)) + "\")";
    return std::string(StrView(inner));
  }
  std::string text = PrintString(t, inner);
  if (t->kind == Kind::kNamed && IsConstType(t)) return TypeString(t) + "(" + text + ")";
  if (IsConstType(t)) return text;
  return "(" + TypeString(t) + ") " + text;
}

std::string PosFile(Pos pos) {
  const auto& names = Rt().file_names;
  if (pos.file < 0 || pos.file >= static_cast<int>(names.size())) return "?";
  return std::string(ShownFileName(names[static_cast<size_t>(pos.file)]));
}

namespace {

// The interrupted panics first, each later one on a tab-indented line.
void AppendPanics(Thread& th, const GoPanic& p, std::string* out) {
  if (p.previous) {
    AppendPanics(th, *p.previous, out);
    if (!p.previous->goexit) *out += '\t';
  }
  if (p.goexit) return;
  *out += "panic: " + PanicText(th, p.value);
  if (p.recovered) *out += " [recovered]";
  *out += '\n';
}

// The frames Go shows for `p`: a panic raised by a deferred call runs on top of the frames of
// the panic that called it, so those follow the deferred call's own frames.
std::vector<StackFrame> ReportFrames(const GoPanic& p) {
  std::vector<StackFrame> own = p.frames ? *p.frames : std::vector<StackFrame>{};
  if (!p.previous || !p.previous->frames) return own;
  std::vector<StackFrame> below = ReportFrames(*p.previous);
  // Drop the frames both share (the function running its deferred calls and its callers).
  size_t shared = 0;
  while (shared < own.size() && shared < below.size() &&
         own[own.size() - 1 - shared].code == below[below.size() - 1 - shared].code) {
    ++shared;
  }
  own.resize(own.size() - shared);
  own.insert(own.end(), below.begin(), below.end());
  return own;
}

}  // namespace

std::string AbsoluteFile(Pos pos) {
  std::string name = PosFile(pos);
  bool from_directive = false;
  if (pos.file >= 0 && pos.file < static_cast<int>(Rt().file_names.size()))
    ShownFileName(Rt().file_names[static_cast<size_t>(pos.file)], &from_directive);
  if (from_directive || name.empty() || name[0] == '/' || name[0] == '$' || name == "?" ||
      Rt().work_dir.empty())
    return name;
  return Rt().work_dir + "/" + name;
}

std::string PanicReport(Thread& th, const GoPanic& p) {
  std::string out;
  AppendPanics(th, p, &out);
  out += "\ngoroutine " + std::to_string(th.id) + " [running]:\n";
  for (const StackFrame& f : ReportFrames(p)) {
    if (f.code == GopanicCode()) continue;
    out += f.code->name + (f.code->nparams > 0 ? "(...)" : "()") + "\n\t" + AbsoluteFile(f.pos) +
           ":" + std::to_string(f.pos.line) + "\n";
  }
  return out;
}

}  // namespace drovo::interp
