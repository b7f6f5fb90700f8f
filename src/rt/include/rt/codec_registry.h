// A process-wide table of a codec's per-type encoders and decoders (Go's Marshaler/Unmarshaler
// methods, registered from outside the type). Each codec instantiates it with its own function
// types.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "rt/type.h"

namespace drovo::rt {

// Safe from any thread: writers take the lock exclusively, readers shared, and while nothing is
// registered a look-up takes no lock at all (the common case).
template <typename EncodeFn, typename DecodeFn>
class CodecRegistry {
 public:
  // Registers `fn` for `type`; an empty function removes the registration.
  void SetEncoder(const Type* type, EncodeFn fn) { Set(encoders_, type, std::move(fn)); }
  void SetDecoder(const Type* type, DecodeFn fn) { Set(decoders_, type, std::move(fn)); }

  // The registered function of `type`, or an empty function.
  EncodeFn EncoderOf(const Type* type) const { return Find(encoders_, type); }
  DecodeFn DecoderOf(const Type* type) const { return Find(decoders_, type); }

  // True when no function is registered at all.
  bool empty() const { return count_.load(std::memory_order_relaxed) == 0; }

 private:
  template <typename Fn>
  void Set(std::unordered_map<const Type*, Fn>& map, const Type* type, Fn fn) {
    std::unique_lock lock(mu_);
    if (fn) {
      map[type] = std::move(fn);
    } else {
      map.erase(type);
    }
    count_ = encoders_.size() + decoders_.size();
  }

  template <typename Fn>
  Fn Find(const std::unordered_map<const Type*, Fn>& map, const Type* type) const {
    if (empty()) return Fn();
    std::shared_lock lock(mu_);
    auto it = map.find(type);
    return it == map.end() ? Fn() : it->second;
  }

  mutable std::shared_mutex mu_;
  std::unordered_map<const Type*, EncodeFn> encoders_;
  std::unordered_map<const Type*, DecodeFn> decoders_;
  std::atomic<size_t> count_{0};
};

}  // namespace drovo::rt
