// runtime.Caller, Callers, Stack and FuncForPC over the interpreter's own call records. A pc is
// a handle: the index of a (function, position) pair in a table, offset so that it looks like
// an address. Handles are only ever looked up in the table, never dereferenced.
#include <map>
#include <mutex>
#include <tuple>

#include "check/checker.h"
#include "lib/stdlib.h"

namespace drovo::interp {

namespace {

constexpr uintptr_t kPcBase = 0x401000;
constexpr uintptr_t kPcStep = 16;

struct PcEntry {
  FuncCode* code;
  Pos pos;
};

struct PcTable {
  std::mutex mu;
  std::vector<PcEntry> entries;
  std::map<std::tuple<FuncCode*, int, int>, size_t> index;
};

PcTable& Table() {
  static auto* t = new PcTable;
  return *t;
}

uintptr_t PcFor(FuncCode* code, Pos pos) {
  PcTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto key = std::make_tuple(code, pos.file, pos.line);
  auto it = t.index.find(key);
  if (it == t.index.end()) {
    it = t.index.emplace(key, t.entries.size()).first;
    t.entries.push_back({code, pos});
  }
  return kPcBase + it->second * kPcStep;
}

bool Lookup(uintptr_t pc, PcEntry* out) {
  if (pc < kPcBase) return false;
  PcTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mu);
  size_t i = (pc - kPcBase) / kPcStep;
  if (i >= t.entries.size()) return false;
  *out = t.entries[i];
  return true;
}

// The interpreted frames, innermost first.
std::vector<PcEntry> Frames(Thread& th) {
  std::vector<PcEntry> frames;
  for (const StackFrame& f : th.Frames()) frames.push_back({f.code, f.pos});
  return frames;
}

std::string FileName(Pos pos) { return AbsoluteFile(pos); }

}  // namespace

uintptr_t FuncPC(FuncCode* code) { return PcFor(code, Pos{}); }

void RtCaller(Thread& th, Value* a, Value* r) {
  std::vector<PcEntry> frames = Frames(th);
  int64_t skip = a[0].a.i;
  if (skip < 0 || static_cast<size_t>(skip) >= frames.size()) {
    r[0] = Value::Int(0);
    r[1] = MakeString("");
    r[2] = Value::Int(0);
    r[3] = Value::Bool(false);
    return;
  }
  const PcEntry& e = frames[static_cast<size_t>(skip)];
  r[0].a.u = PcFor(e.code, e.pos);
  r[1] = MakeString(FileName(e.pos));
  r[2] = Value::Int(e.pos.line);
  r[3] = Value::Bool(true);
}

void RtCallers(Thread& th, Value* a, Value* r) {
  std::vector<PcEntry> frames = Frames(th);
  // Frame 0 is runtime.Callers itself, which has no interpreted record.
  int64_t skip = a[0].a.i - 1;
  Value* out = SliceData(a[1]);
  int64_t n = 0, cap = SliceLen(a[1]);
  for (int64_t i = skip < 0 ? 0 : skip; i < static_cast<int64_t>(frames.size()) && n < cap; ++i) {
    const PcEntry& e = frames[static_cast<size_t>(i)];
    out[n++] = Value::Int(static_cast<int64_t>(PcFor(e.code, e.pos)));
  }
  r[0] = Value::Int(n);
}

void RtStackText(Thread& th, Value*, Value* r) {
  std::string s = "goroutine " + std::to_string(th.id) + " [running]:\n";
  for (const PcEntry& e : Frames(th)) {
    std::string name = e.code == GopanicCode() ? "panic" : e.code->name;
    s += name + (e.code->nparams > 0 ? "(...)" : "()") + "\n\t" + FileName(e.pos) + ":" +
         std::to_string(e.pos.line) + " +0x0\n";
  }
  r[0] = MakeString(std::move(s));
}

void RtPcName(Thread&, Value* a, Value* r) {
  PcEntry e{};
  r[0] = MakeString(Lookup(a[0].a.u, &e) ? e.code->name : "");
}

void RtPcFileLine(Thread&, Value* a, Value* r) {
  PcEntry e{};
  bool ok = Lookup(a[0].a.u, &e);
  r[0] = MakeString(ok ? FileName(e.pos) : "");
  r[1] = Value::Int(ok ? e.pos.line : 0);
  r[2] = Value::Bool(ok);
}

}  // namespace drovo::interp
