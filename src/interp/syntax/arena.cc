// Node blocks and huge pages for the heap loading fills.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "syntax/ast.h"

namespace drovo::interp {

AstArena::~AstArena() {
  for (size_t i = 0; i < blocks_.size(); ++i)
    std::destroy_n(blocks_[i].get(), i + 1 == blocks_.size() ? used_ : kBlockNodes);
}

void AstArena::NewBlock() {
  AdviseHeapHugePages();
  blocks_.emplace_back(std::allocator<Node>().allocate(kBlockNodes));
  used_ = 0;
}

void AdviseHeapHugePages() {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  static std::mutex mu;
  static uintptr_t advised = 0;  // the heap below this is advised
  std::lock_guard<std::mutex> lock(mu);
  if (advised == 0) {
    // Grow the heap in large steps, so that most of it is advised before it is touched.
    mallopt(M_TOP_PAD, 64 << 20);
    // Threads created from now on share this heap: interpreted code runs under one lock, so
    // they hardly contend, while an arena of their own is fresh memory faulted in 4 KiB pages
    // (goroutines' worker threads check and compile bodies on first call and run
    // initialisers; with arenas of their own a json and template program took twice the page
    // faults and half again the time).
    mallopt(M_ARENA_MAX, 1);
    advised = (reinterpret_cast<uintptr_t>(sbrk(0)) + kHuge - 1) & ~(kHuge - 1);
    return;
  }
  uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHuge - 1);
  if (end <= advised) return;
  // Advice only: when the kernel declines, pages stay small.
  madvise(reinterpret_cast<void*>(advised), end - advised, MADV_HUGEPAGE);
  advised = end;
}

}  // namespace drovo::interp
