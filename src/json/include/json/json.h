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
// Thread safety: any number of calls may run at once on different values.
#pragma once

#include <cstddef>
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

}  // namespace drovo::json
