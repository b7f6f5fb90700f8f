// The interpreter lock under contention: mutual exclusion with hand-offs and yields, and the
// park / make-runnable hand-off channels are built on, wherever the threads run.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "runtime/runtime.h"

namespace drovo::interp {
namespace {

// The CPUs this process may run on.
std::vector<int> AllowedCpus() {
  cpu_set_t allowed;
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  return cpus;
}

// Binds the calling thread to one CPU.
void PinTo(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
}

TEST(InterpLock, ExcludesUnderContentionWithYields) {
  InterpLock lock;
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  int counter = 0;  // plain: only the lock orders the accesses
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        lock.Lock();
        int seen = counter;
        // A yield hands the lock over and takes it back: nobody may have run in between
        // unless they also hold it, so the count is re-read after it.
        if ((i + t) % 7 == 0) {
          lock.Yield();
          seen = counter;
        }
        counter = seen + 1;
        lock.Unlock();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(lock.waiting.load(), 0);
}

// Two threads take turns the way two goroutines do over an unbuffered channel: each parks with
// the lock released until the other makes it runnable, and wakes owning the lock.
enum class Placement { kAny, kOneCpu, kTwoCpus };

void PingPong(Placement placement) {
  std::vector<int> cpus = AllowedCpus();
  if (placement == Placement::kTwoCpus && cpus.size() < 2) GTEST_SKIP() << "one CPU";
  InterpLock lock;
  constexpr int kRounds = 5000;
  int turn = 0;
  int turns_taken = 0;
  Parker* parked[2] = {nullptr, nullptr};
  auto player = [&](int me) {
    if (placement == Placement::kOneCpu) PinTo(cpus[0]);
    if (placement == Placement::kTwoCpus) PinTo(cpus[static_cast<size_t>(me)]);
    lock.Lock();
    for (int i = 0; i < kRounds; ++i) {
      while (turn != me) {
        parked[me] = &CurrentParker();
        lock.ParkUnlocked();
      }
      ++turns_taken;
      turn = 1 - me;
      if (Parker* other = parked[1 - me]) {
        parked[1 - me] = nullptr;
        lock.MakeRunnable(other);
      }
    }
    lock.Unlock();
  };
  std::thread a(player, 0);
  std::thread b(player, 1);
  a.join();
  b.join();
  EXPECT_EQ(turns_taken, 2 * kRounds);
  EXPECT_EQ(parked[0], nullptr);
  EXPECT_EQ(parked[1], nullptr);
}

TEST(InterpLock, ParkAndMakeRunnableTakeTurns) { PingPong(Placement::kAny); }
// The waiter must not spin against the holder it waits for.
TEST(InterpLock, ParkAndMakeRunnableTakeTurnsOnOneCpu) { PingPong(Placement::kOneCpu); }
// The waiter spins and sees the hand-off without sleeping.
TEST(InterpLock, ParkAndMakeRunnableTakeTurnsOnTwoCpus) { PingPong(Placement::kTwoCpus); }

// A thread parked while the lock is free is woken by a thread that does not hold it (as a
// host thread or an interruption does) and owns the lock on waking.
TEST(InterpLock, MakeRunnableWithoutTheLockHandsItOver) {
  InterpLock lock;
  std::atomic<Parker*> parker{nullptr};
  bool ran = false;
  std::thread sleeper([&] {
    lock.Lock();
    parker.store(&CurrentParker());
    lock.ParkUnlocked();
    ran = InterpLock::HeldByMe();
    lock.Unlock();
  });
  Parker* p;
  while (!(p = parker.load())) std::this_thread::yield();
  // The sleeper publishes its parker before releasing the lock: wait until it has let go.
  lock.Lock();
  lock.Unlock();
  lock.MakeRunnable(p);
  sleeper.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace drovo::interp
