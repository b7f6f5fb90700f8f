// Syntax tree of an expression, produced by the parser and consumed by the compiler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace drovo::expr {

enum class NodeKind : uint8_t {
  kNil,
  kBool,
  kInt,
  kFloat,
  kString,
  kName,     // text: the name
  kElement,  // `#`: the current element of the innermost predicate
  kMember,   // kids[0].text
  kIndex,    // kids[0][kids[1]]
  kCall,     // text: function name; kids: arguments
  kBuiltin,  // text: len/all/none/any/one/count/filter/map; kids: arguments (predicate last)
  kClosure,  // { kids[0] }
  kUnary,    // text: "!" or "-" or "+"; kids[0]
  kBinary,   // text: operator (and/or normalised to &&/||); kids[0], kids[1]
  kTernary,  // kids[0] ? kids[1] : kids[2]
};

struct Ast {
  NodeKind kind;
  size_t pos = 0;  // byte offset of the node's token in the source
  std::string text;
  int64_t int_value = 0;
  double float_value = 0;
  bool bool_value = false;
  int height = 1;  // levels of the subtree rooted here (a leaf is 1)
  std::vector<std::unique_ptr<Ast>> kids;
};

// An error at a source position, before it is rendered with the source snippet.
struct SourceError {
  std::string message;
  size_t pos = 0;
};

// "message (line:column)\n | <line>\n | ...^" with the column counted in characters from 1.
Error RenderError(std::string_view source, const SourceError& err);

// Parses `source`; on failure returns null and fills `err`.
std::unique_ptr<Ast> Parse(std::string_view source, SourceError& err);

bool IsPredicateBuiltin(std::string_view name);

}  // namespace drovo::expr
