/*
 * Holds named values for expressions and drives compiling and running. Compile parses to an AST,
 * lets CompileAst fill a fresh Program (checked against `types` when given) and renders any error
 * with the source. Run binds each of the program's names to its environment entry once, evaluates
 * the root node and turns a thrown EvalError into a rendered error. Eval is an unchecked Compile
 * followed by Run.
 */
#include "expr/expr.h"

#include "ast.h"
#include "compiler.h"
#include "program.h"

namespace drovo::expr {

// Lookup by string_view builds a key only when the name is new; a replaced entry keeps its node,
// so Find pointers stay valid.
void Env::Set(std::string_view name, Value v) {
  auto it = entries_.find(name);
  if (it != entries_.end()) {
    it->second = std::move(v);
  } else {
    entries_.emplace(std::string(name), std::move(v));
  }
}

void Env::SetStable(bool stable) { memo_ = stable ? std::make_shared<RunMemo>() : nullptr; }

Value& Env::Ref(std::string_view name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) it = entries_.emplace(std::string(name), Value()).first;
  return it->second;
}

const Value* Env::Find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

Result<std::shared_ptr<const Program>> Compile(std::string_view source, const Env* types) {
  SourceError err;
  auto ast = Parse(source, err);
  if (!ast) return RenderError(source, err);
  auto program = std::make_shared<Program>();
  program->source = std::string(source);
  if (!CompileAst(*ast, types, *program, err)) return RenderError(source, err);
  return std::shared_ptr<const Program>(std::move(program));
}

Result<Value> Run(const Program& program, const Env& env) {
  constexpr size_t kInline = 16;
  const Value* inline_vars[kInline];
  std::vector<const Value*> heap_vars;
  const Value** vars = inline_vars;
  // Up to 16 names use the stack array; a program with 20 names uses a 20-slot vector instead.
  if (program.names.size() > kInline) {
    heap_vars.resize(program.names.size());
    vars = heap_vars.data();
  }
  // Entries are never removed from an environment, so these stay valid during the run.
  for (size_t i = 0; i < program.names.size(); ++i) vars[i] = env.Find(program.names[i]);
  std::vector<Value> elements(program.max_depth);
  Frame frame{vars, elements.data(), env.memo()};
  try {
    return program.root->Eval(frame);
  } catch (const EvalError& e) {
    Error rendered = RenderError(program.source, SourceError{e.message, e.pos});
    if (e.cause) return Error::Wrap(rendered.message(), e.cause);
    return rendered;
  }
}

Result<Value> Eval(std::string_view source, const Env& env) {
  auto program = Compile(source);
  if (!program.ok()) return program.error();
  return Run(**program, env);
}

const std::string& SourceOf(const Program& program) { return program.source; }

}  // namespace drovo::expr
