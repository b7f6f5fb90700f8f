/*
 * Forwards SetDecoder and SetEncoder into one function-local registry, built on first use, so
 * every caller in the process shares one table.
 */
#include "registry.h"

namespace drovo::yaml {

void SetDecoder(const rt::Type* type, DecodeFn fn) {
  detail::Codecs().SetDecoder(type, std::move(fn));
}
void SetEncoder(const rt::Type* type, EncodeFn fn) {
  detail::Codecs().SetEncoder(type, std::move(fn));
}

namespace detail {

rt::CodecRegistry<EncodeFn, DecodeFn>& Codecs() {
  static rt::CodecRegistry<EncodeFn, DecodeFn> registry;
  return registry;
}

}  // namespace detail
}  // namespace drovo::yaml
