// The natives of runtime, errors, sync and time.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include "compile/compiler.h"
#include "lib/stdlib.h"
#include "runtime/chan.h"
#include "runtime/finalizer.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator statistics (its runtime exports them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_heap_size();
#endif

namespace drovo::interp {

std::string GoString(const Value& v) { return std::string(StrView(v)); }

namespace {

// --- natives ---

// Memory is freed as soon as it is unreferenced; a collection only starts the finalizers of
// what was freed and counts itself.
uint64_t g_gc_count = 0;
void RtGC(Thread&, Value*, Value*) {
  ++g_gc_count;
  StartFinalizers();
}

void RtMemStats(Thread&, Value*, Value* r) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer replaces the C allocator; it keeps its own figures.
  r[0] = Value::Int(static_cast<int64_t>(__sanitizer_get_current_allocated_bytes()));
  r[1] = Value::Int(static_cast<int64_t>(__sanitizer_get_heap_size()));
#else
  struct mallinfo2 mi = mallinfo2();
  r[0] = Value::Int(static_cast<int64_t>(mi.uordblks + mi.hblkhd));
  r[1] = Value::Int(static_cast<int64_t>(mi.arena + mi.hblkhd));
#endif
  r[2] = Value::Int(static_cast<int64_t>(g_gc_count));
  r[3] = Value::Int(static_cast<int64_t>(g_objects_made.load(std::memory_order_relaxed)));
  r[4] = Value::Int(static_cast<int64_t>(g_objects_freed.load(std::memory_order_relaxed)));
}

void RtGetenv(Thread&, Value* a, Value* r) {
  const char* v = std::getenv(GoString(a[0]).c_str());
  r[0] = v ? MakeString(v) : Value();
}
void RtGosched(Thread& th, Value*, Value*) {
  Rt().Yield();
  (void)th;
}
void RtNumGoroutine(Thread&, Value*, Value* r) { r[0] = Value::Int(Rt().live_goroutines); }
void RtGoexit(Thread&, Value*, Value*) { throw GoPanic{Value(), true}; }

// Goroutines waiting on a semaphore address; a wake releases all of them. Everything here runs
// under the interpreter lock.
struct SemWaiter {
  Parker* parker;
  bool woken = false;
};
std::map<std::pair<Obj*, int64_t>, std::vector<SemWaiter*>>& SemQueues() {
  static auto* m = new std::map<std::pair<Obj*, int64_t>, std::vector<SemWaiter*>>;
  return *m;
}

// Leaves the queue when the wait did not end by SemWake (timeout, or the instance was killed).
void Unqueue(const std::pair<Obj*, int64_t>& key, SemWaiter* w) {
  auto it = SemQueues().find(key);
  if (it == SemQueues().end()) return;
  std::erase(it->second, w);
  if (it->second.empty()) SemQueues().erase(it);
}

}  // namespace

void SemWait(Thread& th, Value* a, Value*) {
  auto key = std::make_pair(a[0].o, a[0].a.i);
  SemWaiter w{&CurrentParker()};
  SemQueues()[key].push_back(&w);
  try {
    while (!w.woken) Park(th);
  } catch (...) {
    Unqueue(key, &w);
    throw;
  }
}

void SemWake(Thread&, Value* a, Value*) {
  auto key = std::make_pair(a[0].o, a[0].a.i);
  auto it = SemQueues().find(key);
  if (it == SemQueues().end()) return;
  std::vector<SemWaiter*> ws = std::move(it->second);
  SemQueues().erase(it);
  for (SemWaiter* w : ws) {
    w->woken = true;
    Wake(w->parker);
  }
}

namespace {

// Like SemWait, bounded by a timeout; the waiter counts as sleeping, not blocked, since it
// wakes by itself. Result: true when woken by SemWake.
void TimerWait(Thread& th, Value* a, Value* r) {
  auto key = std::make_pair(a[0].o, a[0].a.i);
  SemWaiter w{&CurrentParker()};
  SemQueues()[key].push_back(&w);
  try {
    ParkFor(th, a[1].a.i);
  } catch (...) {
    if (!w.woken) Unqueue(key, &w);
    throw;
  }
  if (!w.woken) Unqueue(key, &w);  // timed out
  r[0] = Value::Bool(w.woken);
}

void SyncFatal(Thread& th, Value* a, Value*) { th.Fatal("fatal error: " + GoString(a[0]) + "\n"); }

int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wall clock (seconds, nanoseconds) and the monotonic reading time.Time carries.
void TimeNow(Thread&, Value*, Value* r) {
  auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  r[0] = Value::Int(wall / 1000000000);
  r[1] = Value::Int(wall % 1000000000);
  r[2] = Value::Int(MonotonicNanos());
}

void TimeMonotonic(Thread&, Value*, Value* r) { r[0] = Value::Int(MonotonicNanos()); }

void TimeSleep(Thread& th, Value* a, Value*) { SleepFor(th, a[0].a.i); }

}  // namespace

void RegisterRuntimePackages() {
  RegisterNativePackage({"runtime",
                         {{"GC", {RtGC}},
                          {"Gosched", {RtGosched}},
                          {"NumGoroutine", {RtNumGoroutine}},
                          {"Goexit", {RtGoexit}},
                          {"SetFinalizer", {SetFinalizer}},
                          {"memStats", {RtMemStats}},
                          {"getenv", {RtGetenv}},
                          {"Caller", {RtCaller}},
                          {"Callers", {RtCallers}},
                          {"stackText", {RtStackText}},
                          {"pcName", {RtPcName}},
                          {"pcFileLine", {RtPcFileLine}},
                          {"semwait", {SemWait}},
                          {"semwake", {SemWake}}}});
  RegisterNativePackage({"errors", {{"assignTo", {ErrorsAssignTo}}}});
  RegisterNativePackage(
      {"sync", {{"semwait", {SemWait}}, {"semwake", {SemWake}}, {"fatal", {SyncFatal}}}});
  RegisterNativePackage({"time",
                         {{"now", {TimeNow}},
                          {"runtimeNano", {TimeMonotonic}},
                          {"Sleep", {TimeSleep}},
                          {"timerWait", {TimerWait}},
                          {"semwake", {SemWake}}}});
}

}  // namespace drovo::interp
