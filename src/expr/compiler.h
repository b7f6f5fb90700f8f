#pragma once

#include "ast.h"
#include "program.h"

namespace drovo::expr {

// Fills `program` from `ast`; with `types`, names and operand types are checked against it.
bool CompileAst(const Ast& ast, const Env* types, Program& program, SourceError& err);

}  // namespace drovo::expr
