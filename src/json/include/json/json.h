// JSON reading and writing on the reflection layer, with encoding/json's behaviour.
//
// Encoding: record fields in declaration order under their `json` tag name (or the declared
// name), `omitempty` and `-` honoured, embedded records' fields promoted; map keys sorted;
// "<", ">", "&" escaped as \u003c, \u003e, \u0026; nil pointers, lists, maps and dynamic values
// as null; []uint8 as base64 text.
//
// Decoding: the whole text is checked first (a syntax error changes nothing and reads as Go's
// "invalid character 'x' looking for beginning of value", "unexpected end of JSON input", ...).
// Object members are matched to fields exactly, else without regard to case; unknown members
// are ignored; pointers (also those held by dynamic values) are followed and records filled in
// place. Type mismatches do not stop decoding; the first one is returned as Go writes it:
// "json: cannot unmarshal string into Go struct field Node.port of type int".
//
// Types may have their own JSON form (encoding/json's Marshaler/Unmarshaler), registered
// process-wide with SetEncoder/SetDecoder.
//
// Thread safety: any number of calls may run at once on different values; the registry of
// per-type functions is internally locked.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "rt/native.h"
#include "rt/value.h"

namespace drovo::json {

// Compact JSON text of `value` (json.Marshal; no trailing newline).
Result<std::string> Marshal(rt::Value value);
template <typename T>
Result<std::string> Marshal(const T& value) {
  return Marshal(rt::ValueOf(value));
}

// Decodes one JSON value from `text` into `target` (json.Unmarshal). On a syntax error,
// `*error_offset` (when given) receives the number of bytes read before the error.
Error Unmarshal(std::string_view text, rt::Value target, size_t* error_offset = nullptr);
template <typename T>
Error Unmarshal(std::string_view text, T& out, size_t* error_offset = nullptr) {
  return Unmarshal(text, rt::ValueOf(out), error_offset);
}

// Checks the syntax only; nil for valid JSON.
Error Validate(std::string_view text, size_t* error_offset = nullptr);

// A type's own encoder (MarshalJSON): the JSON text for `value`. The text is checked and
// compacted (with "<", ">", "&" escaped) before it is written; an error or bad text ends the
// encoding with "json: error calling MarshalJSON for type T: <error>". It is not called for nil
// pointers, which are written as null.
using EncodeFn = std::function<Result<std::string>(rt::Value value)>;
// A type's own decoder (UnmarshalJSON): fills `target` from `text`, the checked JSON text of one
// value (also "null" when the target is not a pointer). An error ends the decoding with that
// error, as encoding/json does. Decoding null into a nil pointer to the type leaves the pointer
// nil without calling the decoder; other pointers are allocated first.
using DecodeFn = std::function<Error(std::string_view text, rt::Value target)>;

// Registers (or, with an empty function, removes) the encoder/decoder of `type`. Both apply to
// values of exactly that type, also when reached through pointers or dynamic values.
void SetEncoder(const rt::Type* type, EncodeFn fn);
void SetDecoder(const rt::Type* type, DecodeFn fn);

}  // namespace drovo::json
