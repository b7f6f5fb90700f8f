// Tokens of the expression language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ast.h"

namespace drovo::expr {

enum class TokenKind { kEOF, kIdentifier, kNumber, kString, kOperator, kBracket };

struct Token {
  TokenKind kind;
  size_t pos;
  std::string text;  // identifier, operator, number as written; unquoted text of strings
};

// Splits `source` into tokens ending with kEOF; false with `err` on bad input.
bool Lex(std::string_view source, std::vector<Token>& out, SourceError& err);

// `Operator("&&")`, `EOF`, ... as shown in "unexpected token" messages.
std::string Describe(const Token& t);

}  // namespace drovo::expr
