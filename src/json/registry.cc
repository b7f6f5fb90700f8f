#include "registry.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

namespace drovo::json {

namespace {
struct Registry {
  std::shared_mutex mu;
  std::unordered_map<const rt::Type*, EncodeFn> encoders;
  std::unordered_map<const rt::Type*, DecodeFn> decoders;
  std::atomic<size_t> count{0};
};
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

template <typename Map, typename Fn>
void Set(Map& map, const rt::Type* type, Fn fn) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (fn)
    map[type] = std::move(fn);
  else
    map.erase(type);
  r.count = r.encoders.size() + r.decoders.size();
}

template <typename Fn, typename Map>
Fn Find(Map& map, const rt::Type* type) {
  if (detail::RegistryEmpty()) return {};
  std::shared_lock lock(TheRegistry().mu);
  auto it = map.find(type);
  return it == map.end() ? Fn() : it->second;
}
}  // namespace

void SetEncoder(const rt::Type* type, EncodeFn fn) {
  Set(TheRegistry().encoders, type, std::move(fn));
}
void SetDecoder(const rt::Type* type, DecodeFn fn) {
  Set(TheRegistry().decoders, type, std::move(fn));
}

namespace detail {

bool RegistryEmpty() { return TheRegistry().count.load(std::memory_order_relaxed) == 0; }
EncodeFn EncoderOf(const rt::Type* type) { return Find<EncodeFn>(TheRegistry().encoders, type); }
DecodeFn DecoderOf(const rt::Type* type) { return Find<DecodeFn>(TheRegistry().decoders, type); }

std::string Compact(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    if (c == '\\') {
      out.push_back(c);
      out.push_back(s[++i]);
      continue;
    }
    if (c == '"') in_string = false;
    if (c == '<' || c == '>' || c == '&') {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\u00");
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    // U+2028 and U+2029: E2 80 A8/A9.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace detail
}  // namespace drovo::json
