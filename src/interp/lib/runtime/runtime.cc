// The natives of runtime, errors, sync and time.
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

namespace drovo::interp {

std::string GoString(const Value& v) { return std::string(StrView(v)); }

namespace {

// --- natives ---

void RtGC(Thread&, Value*, Value*) {}
void RtGosched(Thread& th, Value*, Value*) {
  Rt().Yield();
  (void)th;
}
void RtNumGoroutine(Thread&, Value*, Value* r) { r[0] = Value::Int(Rt().live_goroutines); }
void RtGoexit(Thread&, Value*, Value*) { throw GoPanic{Value(), true}; }

// Goroutines waiting on a semaphore address; a wake releases all of them.
struct SemWaiter {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
};
std::map<std::pair<Obj*, int64_t>, std::vector<SemWaiter*>>& SemQueues() {
  static auto* m = new std::map<std::pair<Obj*, int64_t>, std::vector<SemWaiter*>>;
  return *m;
}

void Wake(SemWaiter* w) {
  {
    std::lock_guard<std::mutex> l(w->m);
    w->woken = true;
  }
  w->cv.notify_one();
}

// Leaves the queue when the wait did not end by SemWake (timeout, or the instance was killed).
void Unqueue(const std::pair<Obj*, int64_t>& key, SemWaiter* w) {
  auto it = SemQueues().find(key);
  if (it == SemQueues().end()) return;
  std::erase(it->second, w);
  if (it->second.empty()) SemQueues().erase(it);
}

void SemWait(Thread& th, Value* a, Value*) {
  auto key = std::make_pair(a[0].o, a[0].a.i);
  SemWaiter w;
  SemQueues()[key].push_back(&w);
  Runtime& rt = Rt();
  ++rt.blocked_goroutines;
  std::function<void()> interrupt = [&w] { Wake(&w); };
  try {
    rt.CheckDeadlock();
    th.Blocking(
        [&] {
          std::unique_lock<std::mutex> l(w.m);
          w.cv.wait(l, [&] { return w.woken; });
        },
        &interrupt);
  } catch (...) {
    Unqueue(key, &w);
    throw;
  }
  --rt.blocked_goroutines;
  --rt.pending_wakeups;
}

void SemWake(Thread&, Value* a, Value*) {
  auto key = std::make_pair(a[0].o, a[0].a.i);
  auto it = SemQueues().find(key);
  if (it == SemQueues().end()) return;
  std::vector<SemWaiter*> ws = std::move(it->second);
  SemQueues().erase(it);
  for (SemWaiter* w : ws) {
    ++Rt().pending_wakeups;
    Wake(w);
  }
}

// Like SemWait, bounded by a timeout; the waiter counts as sleeping, not blocked, since it
// wakes by itself. Result: true when woken by SemWake.
void TimerWait(Thread& th, Value* a, Value* r) {
  auto key = std::make_pair(a[0].o, a[0].a.i);
  SemWaiter w;
  SemQueues()[key].push_back(&w);
  Runtime& rt = Rt();
  ++rt.sleeping_goroutines;
  auto timeout = std::chrono::nanoseconds(std::max<int64_t>(a[1].a.i, 0));
  std::function<void()> interrupt = [&w] { Wake(&w); };
  try {
    th.Blocking(
        [&] {
          std::unique_lock<std::mutex> l(w.m);
          w.cv.wait_for(l, timeout, [&] { return w.woken; });
        },
        &interrupt);
  } catch (...) {
    Unqueue(key, &w);
    throw;
  }
  --rt.sleeping_goroutines;
  bool woken;
  {
    std::lock_guard<std::mutex> l(w.m);
    woken = w.woken;
  }
  if (woken) {
    --rt.pending_wakeups;
  } else {
    // Timed out: leave the queue (wakes happen under the interpreter lock, which is held here).
    Unqueue(key, &w);
  }
  r[0] = Value::Bool(woken);
}

void SyncFatal(Thread& th, Value* a, Value*) { th.Fatal("fatal error: " + GoString(a[0]) + "\n"); }

void TimeNow(Thread&, Value*, Value* r) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  r[0] = Value::Int(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void TimeSleep(Thread& th, Value* a, Value*) { SleepFor(th, a[0].a.i); }

// Go's Time.String in local time: "2006-01-02 15:04:05.999999999 -0700 MST".
void TimeString(Thread&, Value* a, Value* r) {
  int64_t ns = a[0].a.i;
  time_t secs = static_cast<time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = date;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  char zone[64];
  std::strftime(zone, sizeof zone, " %z %Z", &tm);
  r[0] = MakeString(out + zone);
}

// Go's Duration.String.
std::string DurationString(int64_t d) {
  if (d == 0) return "0s";
  bool neg = d < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
  char buf[64];
  std::string out;
  if (u < 1000000000ULL) {
    const char* unit;
    double v;
    if (u < 1000) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      unit = "µs";
      v = static_cast<double>(u) / 1e3;
    } else {
      unit = "ms";
      v = static_cast<double>(u) / 1e6;
    }
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return (neg ? "-" : "") + std::string(buf) + unit;
  }
  uint64_t hours = u / 3600000000000ULL;
  u -= hours * 3600000000000ULL;
  uint64_t mins = u / 60000000000ULL;
  u -= mins * 60000000000ULL;
  double secs = static_cast<double>(u) / 1e9;
  std::snprintf(buf, sizeof buf, "%.9g", secs);
  std::string s = buf;
  if (hours > 0)
    out = std::to_string(hours) + "h" + std::to_string(mins) + "m" + s + "s";
  else if (mins > 0)
    out = std::to_string(mins) + "m" + s + "s";
  else
    out = s + "s";
  return (neg ? "-" : "") + out;
}

void TimeDurationString(Thread&, Value* a, Value* r) {
  r[0] = MakeString(DurationString(a[0].a.i));
}

}  // namespace

void RegisterRuntimePackages() {
  RegisterNativePackage({"runtime",
                         {{"GC", {RtGC}},
                          {"Gosched", {RtGosched}},
                          {"NumGoroutine", {RtNumGoroutine}},
                          {"Goexit", {RtGoexit}},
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
                         {{"nowNanos", {TimeNow}},
                          {"sleepNanos", {TimeSleep}},
                          {"timerWait", {TimerWait}},
                          {"semwake", {SemWake}},
                          {"timeString", {TimeString}},
                          {"durationString", {TimeDurationString}}}});
}

}  // namespace drovo::interp
