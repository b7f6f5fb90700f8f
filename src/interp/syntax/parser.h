// The Go parser: the complete Go 1.19 grammar, type parameters included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"
#include "syntax/scanner.h"

namespace drovo::interp {

struct SyntaxError {
  Pos pos;
  std::string message;
};

// Parses one source file into `arena`. Always returns a File node (possibly partial); syntax
// errors are appended to `errors`. Never crashes or loops on any input: nesting is bounded.
// With `lazy_bodies` the bodies of functions and methods that are not generic are skipped (their
// braces matched token by token) and left `unparsed`, for ParseBody to fill in when needed, and
// so are the signatures of functions that are not methods, generic or init (ParseSignature) and
// the types and values of top-level const and var declaration items (ParseDeclItem).
// `file_index` registers the file names of line directives (none: directives are comments).
Node* ParseFile(std::string_view src, int32_t file_index, AstArena* arena,
                std::vector<SyntaxError>* errors, bool lazy_bodies = false,
                Scanner::FileIndex directive_files = nullptr);

// Parses the statements of a body ParseFile skipped into `body` (`src` is the whole file).
void ParseBody(std::string_view src, Node* body, AstArena* arena, std::vector<SyntaxError>* errors);

// Parses a top-level const or var declaration item ParseFile skipped (`item->unparsed`; its
// names are there, `item->b` is its declaration): a variable's item, or every skipped item of a
// constant's group. Nodes and positions are those an eager parse gives.
void ParseDeclItem(std::string_view src, Node* item, AstArena* arena,
                   std::vector<SyntaxError>* errors);

// Parses the signature of a function declaration ParseFile skipped (`decl->b` is `unparsed`;
// the body, if any, was skipped as usual).
void ParseSignature(std::string_view src, Node* decl, AstArena* arena,
                    std::vector<SyntaxError>* errors);

}  // namespace drovo::interp
