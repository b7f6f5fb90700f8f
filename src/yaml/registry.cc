#include "registry.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

namespace drovo::yaml {

namespace {
struct Registry {
  std::shared_mutex mu;
  std::unordered_map<const rt::Type*, DecodeFn> decoders;
  std::unordered_map<const rt::Type*, EncodeFn> encoders;
  std::atomic<size_t> count{0};
};
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}
}  // namespace

void SetDecoder(const rt::Type* type, DecodeFn fn) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (fn)
    r.decoders[type] = std::move(fn);
  else
    r.decoders.erase(type);
  r.count = r.decoders.size() + r.encoders.size();
}

void SetEncoder(const rt::Type* type, EncodeFn fn) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (fn)
    r.encoders[type] = std::move(fn);
  else
    r.encoders.erase(type);
  r.count = r.decoders.size() + r.encoders.size();
}

namespace detail {

bool RegistryEmpty() { return TheRegistry().count.load(std::memory_order_relaxed) == 0; }

DecodeFn DecoderOf(const rt::Type* type) {
  if (RegistryEmpty()) return {};
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.decoders.find(type);
  return it == r.decoders.end() ? DecodeFn() : it->second;
}

EncodeFn EncoderOf(const rt::Type* type) {
  if (RegistryEmpty()) return {};
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.encoders.find(type);
  return it == r.encoders.end() ? EncodeFn() : it->second;
}

}  // namespace detail
}  // namespace drovo::yaml
