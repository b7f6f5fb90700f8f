// Untyped constants written so that they stay exact in generated code: a constant larger than
// any Go type (1 << 100) cannot be passed to reflect.ValueOf, so it is rebuilt from its exact
// literal with go/constant.
#pragma once

#include <gmpxx.h>

#include <string>

namespace drovo::goplugin {

// The text of `q` as Go's big.Float prints it with Text('g', prec) after taking the rational as
// a binary float: prec is the larger of the numerator's and denominator's bit lengths and 64
// (512 when either exceeds 4096 bits, as go/constant switches to floats there); rounding is to
// nearest, ties to even, in binary and in decimal.
std::string FloatConstantText(const mpq_class& q);

// `constant.MakeFromLiteral("<literal>", token.<KIND>, 0)` for a literal and token kind.
std::string MakeFromLiteral(const std::string& literal, const char* token_kind);

}  // namespace drovo::goplugin
