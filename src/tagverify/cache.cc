// The process-wide cache of compiled expressions, keyed by the whole program text. Look-ups take
// the shared lock, insertions the exclusive lock; two threads may compile the same text at once,
// and the last insertion wins. It only grows.
#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include "state.h"

namespace drovo::tagverify {

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const expr::Program>, TextHash, std::equal_to<>>
      programs;
  std::atomic<size_t> compilations{0};
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

Error RunCached(const std::string& text, const expr::Env& env) {
  Cache& cache = TheCache();
  std::shared_ptr<const expr::Program> program;
  {
    std::shared_lock lock(cache.mutex);
    auto it = cache.programs.find(std::string_view(text));
    if (it != cache.programs.end()) program = it->second;
  }
  if (program) return expr::Run(*program, env).error();
  auto compiled = expr::Compile(text, &env);
  cache.compilations.fetch_add(1, std::memory_order_relaxed);
  if (!compiled.ok()) return compiled.error();
  auto result = expr::Run(**compiled, env);
  if (!result.ok()) return result.error();
  std::unique_lock lock(cache.mutex);
  cache.programs[text] = *compiled;
  return Error();
}

size_t CacheCompilations() { return TheCache().compilations.load(std::memory_order_relaxed); }

}  // namespace drovo::tagverify
