// The parser's lazy mode (library function bodies skipped by brace matching, parsed on first
// call; plain functions' signatures skipped too, parsed on first use; the types and values of
// const and var declaration items stepped over by bytes, parsed on first use): on any text
// neither the skip nor the later parse may crash or hang, and a file that parses cleanly in one
// pass must parse cleanly when they are skipped and parsed later, with every top-level
// declaration where the one-pass parse puts it, every signature of the same shape and every
// const and var declaration the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "syntax/parser.h"

namespace {

using drovo::interp::Node;

bool SameTree(const Node* a, const Node* b) {
  if (!a || !b) return a == b;
  if (a->kind != b->kind || a->op != b->op || a->name != b->name || a->flag != b->flag ||
      a->iota != b->iota || a->unparsed || b->unparsed || a->pos.file != b->pos.file ||
      a->pos.line != b->pos.line || a->pos.col != b->pos.col || a->list.size() != b->list.size() ||
      a->list2.size() != b->list2.size())
    return false;
  if (a->kind == drovo::interp::NodeKind::kBlockStmt) return true;  // bodies: compared elsewhere
  for (size_t i = 0; i < a->list.size(); ++i)
    if (!SameTree(a->list[i], b->list[i])) return false;
  for (size_t i = 0; i < a->list2.size(); ++i)
    if (!SameTree(a->list2[i], b->list2[i])) return false;
  return SameTree(a->a, b->a) && SameTree(a->b, b->b) && SameTree(a->c, b->c) &&
         SameTree(a->d, b->d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace drovo::interp;
  std::string_view src(reinterpret_cast<const char*>(data), size);
  AstArena eager_arena, lazy_arena;
  std::vector<SyntaxError> eager_errors, lazy_errors;
  Node* eager = ParseFile(src, 0, &eager_arena, &eager_errors);
  Node* lazy = ParseFile(src, 0, &lazy_arena, &lazy_errors, true);
  for (Node* d : lazy->list) {
    if (d->kind == NodeKind::kGenDecl)
      for (Node* item : d->list)
        if (item->kind == NodeKind::kValueSpec) ParseDeclItem(src, item, &lazy_arena, &lazy_errors);
    if (d->kind == NodeKind::kFuncDecl && d->b && d->b->unparsed)
      ParseSignature(src, d, &lazy_arena, &lazy_errors);
    if (d->kind == NodeKind::kFuncDecl && d->c && d->c->unparsed)
      ParseBody(src, d->c, &lazy_arena, &lazy_errors);
  }
  if (eager_errors.empty() && !lazy_errors.empty()) std::abort();
  if (eager_errors.empty()) {
    if (eager->list.size() != lazy->list.size()) std::abort();
    for (size_t i = 0; i < eager->list.size(); ++i) {
      const Node* ed = eager->list[i];
      const Node* ld = lazy->list[i];
      Pos e = ed->pos, l = ld->pos;
      if (e.file != l.file || e.line != l.line || e.col != l.col) std::abort();
      if (ed->kind == NodeKind::kFuncDecl &&
          (ed->b->list.size() != ld->b->list.size() || ed->b->list2.size() != ld->b->list2.size() ||
           (ed->c == nullptr) != (ld->c == nullptr)))
        std::abort();
      if (ed->kind == NodeKind::kGenDecl && !SameTree(ed, ld)) std::abort();
    }
  }
  return 0;
}
