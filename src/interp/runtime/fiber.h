// Goroutines as fibers: each `go` statement (and the main goroutine of a run) gets a stack of its
// own, and a few OS threads, the workers, take turns running them under the interpreter lock.
// A goroutine that parks switches straight to the next runnable one in user space, so a channel
// hand-off between two goroutines costs no system call. Everything here runs under the
// interpreter lock unless it says otherwise.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace drovo::interp {

class Fiber;
class Parker;
class Runtime;

// The stack a goroutine gets: room for Thread::kMaxDepth interpreted calls. Only what is used
// is ever backed by memory.
inline constexpr size_t kGoroutineStack = size_t{64} << 20;

// Starts `body` on a fiber of its own in instance `rt` (it runs once a worker gets to it).
// False when no stack can be had.
bool StartFiber(Runtime* rt, std::function<void()> body, size_t stack_size = kGoroutineStack);

// Whether the calling code runs on a fiber (a goroutine started by `go`), not on a thread of
// its own (a host thread calling Go).
bool OnFiber();

// The parker of the fiber running on the calling thread, or null.
Parker* CurrentFiberParker();

// On a fiber: switches to other fibers until MakeFiberRunnable(this one) and a worker gets
// back to it, maybe on another OS thread. The lock stays held throughout.
void ParkFiber();

// Queues a parked fiber to run, and makes sure a worker will run it.
void MakeFiberRunnable(Fiber* f);

// Lets other goroutines run: OS threads waiting for the lock (host threads, threads back from
// a system call) and, on a fiber, the runnable fibers. The caller goes to the back of the
// line.
void YieldGoroutine();

// Called by the lock's holder as it releases the lock: when fibers are runnable and no worker
// is about to run them, wakes (or starts) one.
void BeforeUnlock();

// Per goroutine state kept outside the interpreter's Thread (the host bridge's nesting).
struct GoroutineLocals {
  int hook_depth = 0;
  std::vector<void*> unmarshal_scopes;
};
// The running goroutine's: a fiber's own, or the calling OS thread's. Never keep the reference
// across a point where the goroutine may park.
GoroutineLocals& CurrentLocals();

}  // namespace drovo::interp
