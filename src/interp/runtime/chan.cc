// Channels, select, goroutines and sleeping. All channel state is guarded by the interpreter
// lock. A blocked goroutine parks with the lock released; the operation that unblocks it does
// its part of the work (a sent value lands in the receiver's slot) and queues it for the lock,
// so it wakes once, holding the lock, with nothing left to do but return.
#include "runtime/chan.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace drovo::interp {

namespace {

struct SelectState {
  int fired = -1;
};

struct Waiter {
  Parker* parker;
  SelectState* sel;
  int case_index;
  Value* slot;  // receive destination / value to send
  bool* ok;     // receive: set to whether a value arrived; send: false when closed
  bool closed = false;
};

// Under the interpreter lock; `rt` is the parked goroutine's instance (an interruption comes
// from a thread outside it).
void WakeIn(Runtime& rt, Parker* p) {
  if (p->woken) return;  // an interruption and a real wake-up may both arrive
  p->woken = true;
  ++rt.pending_wakeups;
  rt.MakeRunnable(p);
}

// Timed wake-ups for parked goroutines: one thread for the process, whatever the number of
// sleepers. It fires holding the interpreter lock, and a sleeper takes its entry out holding
// it too, so an entry is never fired after its sleeper has gone.
class Timers {
 public:
  struct Entry {
    Runtime* rt;
    Parker* parker;
    std::multimap<int64_t, Entry*>::iterator it;
    bool queued = false;
  };
  void Add(Entry* e, int64_t deadline) {
    std::lock_guard<std::mutex> l(mu_);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    e->it = q_.emplace(deadline, e);
    e->queued = true;
    if (e->it == q_.begin()) cv_.notify_one();
  }
  void Remove(Entry* e) {
    std::lock_guard<std::mutex> l(mu_);
    if (e->queued) q_.erase(e->it);
    e->queued = false;
  }
  // The deadline `nanos` from now, saturated.
  static int64_t Deadline(int64_t nanos) {
    int64_t now = Now();
    return nanos > std::numeric_limits<int64_t>::max() - now ? std::numeric_limits<int64_t>::max()
                                                             : now + nanos;
  }
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (q_.empty()) {
        cv_.wait(l);
        continue;
      }
      int64_t left = q_.begin()->first - Now();
      if (left > 0) {
        // In bounded steps: a sleep of "for ever" would overflow the clock's arithmetic.
        cv_.wait_for(l, std::chrono::nanoseconds(std::min<int64_t>(left, kMaxStep)));
        continue;
      }
      l.unlock();
      TheLock().Lock();
      l.lock();
      int64_t now = Now();
      while (!q_.empty() && q_.begin()->first <= now) {
        Entry* e = q_.begin()->second;
        q_.erase(q_.begin());
        e->queued = false;
        WakeIn(*e->rt, e->parker);
      }
      l.unlock();
      TheLock().Unlock();
      l.lock();
    }
  }
  static constexpr int64_t kMaxStep = int64_t{3600} * 1000000000;
  std::mutex mu_;  // never held while taking the interpreter lock
  std::condition_variable cv_;
  std::multimap<int64_t, Entry*> q_;
  bool started_ = false;
};
Timers& TheTimers() {
  static auto* t = new Timers;  // its thread runs until the process exits
  return *t;
}

// Parks the current goroutine (interpreter lock held on entry and exit), counted in `count`
// meanwhile; with `nanos` >= 0 a timer wakes it after that long. An interruption (the
// instance killed) wakes it like a real wake-up; whichever comes first counts.
void ParkCounted(Thread& th, int& count, bool check_deadlock, int64_t nanos) {
  Runtime& rt = Rt();
  if (rt.killed()) th.Abort();
  ++count;
  if (check_deadlock) rt.CheckDeadlock();
  Parker* me = &CurrentParker();
  me->woken = false;
  Timers::Entry timer{&rt, me, {}, false};
  if (nanos >= 0) TheTimers().Add(&timer, Timers::Deadline(nanos));
  std::function<void()> interrupt = [&rt, me] { WakeIn(rt, me); };  // Kill runs it under the lock
  th.interrupt = &interrupt;
  rt.ParkUnlocked();
  th.interrupt = nullptr;
  if (nanos >= 0) TheTimers().Remove(&timer);
  --count;
  --rt.pending_wakeups;
  if (rt.killed()) th.Abort();
}

}  // namespace

void Wake(Parker* p) { WakeIn(Rt(), p); }

void Park(Thread& th) { ParkCounted(th, Rt().blocked_goroutines, true, -1); }

void ParkFor(Thread& th, int64_t nanos) {
  ParkCounted(th, Rt().sleeping_goroutines, false, std::max<int64_t>(nanos, 0));
}

struct ChanObj : Obj {
  Type* type = nullptr;
  size_t cap = 0;
  std::deque<Value> buf;
  bool closed = false;
  std::deque<Waiter*> recvq;
  std::deque<Waiter*> sendq;
};

namespace {

// Pops the first waiter that can still fire (select waiters already fired are dropped).
Waiter* PopWaiter(std::deque<Waiter*>& q) {
  while (!q.empty()) {
    Waiter* w = q.front();
    q.pop_front();
    if (w->sel) {
      if (w->sel->fired >= 0) continue;
      w->sel->fired = w->case_index;
    }
    return w;
  }
  return nullptr;
}

void RemoveWaiter(std::deque<Waiter*>& q, Waiter* w) {
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (*it == w) {
      q.erase(it);
      return;
    }
  }
}

// Tries a send without blocking. Returns true when done.
bool TrySend(Thread& th, ChanObj* c, Value& v) {
  if (c->closed) th.PlainError("send on closed channel");
  if (Waiter* w = PopWaiter(c->recvq)) {
    *w->slot = std::move(v);
    *w->ok = true;
    Wake(w->parker);
    return true;
  }
  if (c->buf.size() < c->cap) {
    c->buf.push_back(std::move(v));
    return true;
  }
  return false;
}

bool TryRecv(ChanObj* c, Value* out, bool* ok) {
  if (!c->buf.empty()) {
    *out = std::move(c->buf.front());
    c->buf.pop_front();
    *ok = true;
    if (Waiter* w = PopWaiter(c->sendq)) {
      c->buf.push_back(std::move(*w->slot));
      *w->ok = true;
      Wake(w->parker);
    }
    return true;
  }
  if (Waiter* w = PopWaiter(c->sendq)) {
    *out = std::move(*w->slot);
    *ok = true;
    *w->ok = true;
    Wake(w->parker);
    return true;
  }
  if (c->closed) {
    *out = Zero(Under(c->type)->elem);
    *ok = false;
    return true;
  }
  return false;
}

}  // namespace

Value MakeChan(Type* t, int64_t cap) {
  auto* c = new ChanObj;
  c->type = t;
  c->cap = static_cast<size_t>(cap);
  return Value::Ref(c);
}

int64_t ChanLen(const Value& ch) {
  return ch.o ? static_cast<int64_t>(static_cast<ChanObj*>(ch.o)->buf.size()) : 0;
}
int64_t ChanCap(const Value& ch) {
  return ch.o ? static_cast<int64_t>(static_cast<ChanObj*>(ch.o)->cap) : 0;
}

void BlockForever(Thread& th) {
  while (true) Park(th);
}

void ChanSend(Thread& th, const Value& ch, Value v) {
  if (!ch.o) BlockForever(th);
  Value keep = ch;
  auto* c = static_cast<ChanObj*>(ch.o);
  if (TrySend(th, c, v)) return;
  bool ok = false;
  Waiter w{&CurrentParker(), nullptr, 0, &v, &ok};
  c->sendq.push_back(&w);
  Park(th);
  if (!ok) th.PlainError("send on closed channel");
}

Value ChanRecv(Thread& th, const Value& ch, bool* ok) {
  if (!ch.o) BlockForever(th);
  Value keep = ch;
  auto* c = static_cast<ChanObj*>(ch.o);
  Value out;
  if (TryRecv(c, &out, ok)) return out;
  *ok = false;
  Waiter w{&CurrentParker(), nullptr, 0, &out, ok};
  c->recvq.push_back(&w);
  Park(th);
  if (!*ok) out = Zero(Under(c->type)->elem);
  return out;
}

void ChanClose(Thread& th, const Value& ch) {
  if (!ch.o) th.PlainError("close of nil channel");
  auto* c = static_cast<ChanObj*>(ch.o);
  if (c->closed) th.PlainError("close of closed channel");
  c->closed = true;
  while (Waiter* w = PopWaiter(c->recvq)) {
    *w->slot = Zero(Under(c->type)->elem);
    *w->ok = false;
    Wake(w->parker);
  }
  while (Waiter* w = PopWaiter(c->sendq)) {
    *w->ok = false;
    Wake(w->parker);
  }
}

int Select(Thread& th, std::vector<SelectCase>& cases, bool has_default) {
  static thread_local std::minstd_rand rng(12345);
  size_t n = cases.size();
  size_t start = n ? rng() % n : 0;
  for (size_t k = 0; k < n; ++k) {
    size_t i = (start + k) % n;
    SelectCase& sc = cases[i];
    if (!sc.ch.o) continue;
    auto* c = static_cast<ChanObj*>(sc.ch.o);
    if (sc.send) {
      if (TrySend(th, c, sc.value)) return static_cast<int>(i);
    } else if (TryRecv(c, &sc.value, &sc.ok)) {
      return static_cast<int>(i);
    }
  }
  if (has_default) return -1;
  if (n == 0) BlockForever(th);
  SelectState state;
  std::vector<Waiter> waiters(n);
  std::vector<bool> oks(n, false);
  std::vector<Value> keep;
  for (size_t i = 0; i < n; ++i) {
    keep.push_back(cases[i].ch);
    bool* okp = &cases[i].ok;
    waiters[i] = Waiter{&CurrentParker(), &state, static_cast<int>(i), &cases[i].value, okp};
    if (!cases[i].ch.o) continue;
    auto* c = static_cast<ChanObj*>(cases[i].ch.o);
    (cases[i].send ? c->sendq : c->recvq).push_back(&waiters[i]);
  }
  while (state.fired < 0) Park(th);
  for (size_t i = 0; i < n; ++i) {
    if (!cases[i].ch.o) continue;
    auto* c = static_cast<ChanObj*>(cases[i].ch.o);
    RemoveWaiter(cases[i].send ? c->sendq : c->recvq, &waiters[i]);
  }
  int fired = state.fired;
  SelectCase& sc = cases[static_cast<size_t>(fired)];
  if (sc.send && !sc.ok) th.PlainError("send on closed channel");
  if (!sc.send && !sc.ok) sc.value = Zero(Under(static_cast<ChanObj*>(sc.ch.o)->type)->elem);
  return fired;
}

namespace {
std::atomic<int> g_next_goroutine{2};

struct SpawnArgs {
  Runtime* rt;
  Value fn;
  std::vector<Value> args;
  int id;
  std::function<void(Thread&)> builtin;  // `go close(c)`, `go println(...)`: run instead of fn
};

// A goroutine's life on its fiber (the lock is held whenever it runs).
void GoroutineMain(SpawnArgs& sa) {
  Runtime& rt = *sa.rt;
  {
    Thread th;
    th.id = sa.id;
    rt.AddThread(&th);
    try {
      if (rt.killed()) th.Abort();
      if (sa.builtin) {
        sa.builtin(th);
      } else {
        auto* fo = static_cast<FuncObj*>(sa.fn.o);
        std::vector<Value> results(static_cast<size_t>(std::max(fo->code->nresults, 1)));
        CallFunc(th, fo, sa.args.data(), static_cast<int>(sa.args.size()), results.data());
      }
    } catch (GoPanic& gp) {
      // An unrecovered panic ends the whole instance, as it ends a Go program.
      if (!gp.goexit && !gp.abort) rt.Kill(PanicReport(th, gp));
    }
    sa.fn = Value();
    sa.args.clear();
    sa.builtin = nullptr;
    rt.RemoveThread(&th);
  }
  --rt.live_goroutines;
}
}  // namespace

void Spawn(Value fn, std::vector<Value> args, std::function<void(Thread&)> builtin) {
  Runtime& rt = Rt();
  auto sa = std::make_shared<SpawnArgs>(
      SpawnArgs{&rt, std::move(fn), std::move(args), g_next_goroutine++, std::move(builtin)});
  ++rt.live_goroutines;
  if (!StartFiber(&rt, [sa] { GoroutineMain(*sa); })) {
    --rt.live_goroutines;
    rt.Kill("fatal error: cannot allocate a goroutine stack\n");
    GoPanic abort;
    abort.abort = true;
    throw abort;
  }
}

void SleepFor(Thread& th, int64_t nanos) {
  if (g_queued_finalizers) StartFinalizers();
  if (nanos <= 0) {
    Rt().Yield();
    if (Rt().killed()) th.Abort();
    return;
  }
  ParkFor(th, nanos);
}

}  // namespace drovo::interp
