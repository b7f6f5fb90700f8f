// Library variables initialised when something first refers to them.
//
// A program uses few of the tables its library imports declare (unicode's range tables, the
// normalisation and IDNA tables, HTML entities): Go's linker drops the others. A variable of an
// embedded library package whose initialiser can be evaluated at any moment with the same
// result and no effect is therefore resolved, checked, compiled and initialised only when code
// (a function body, an eager initialiser, the host) first refers to it. Such an initialiser names
// only constants, types, functions and other such variables of its own package, each variable
// as a whole value, its address or an array's full slice (no field, index or operator over one
// that could panic or read what changes), and calls only as conversions of constants, so its
// value depends on nothing but the initial values of those variables. They are initialised in
// one group with every variable whose initialiser names one of them, before any code that can
// change one runs, so each sees the initial values as Go's order gives them.
#include <memory>
#include <unordered_set>

#include "check/checker_impl.h"

namespace drovo::interp {

namespace {

// Decides from the syntax alone (nothing of an initialiser is checked at load).
class LazyInitTest {
 public:
  LazyInitTest(Package* pkg, Scope* scope, std::vector<Object*>* names,
               std::vector<Object*>* aliased)
      : pkg_(pkg), scope_(scope), names_(names), aliased_(aliased) {}

  // Where an expression stands: what it may be without panicking or aliasing a variable.
  enum class At { kValue, kOperand, kKey, kType };

  bool Walk(Node* n, At at) {
    if (!n) return true;
    switch (n->kind) {
      case NodeKind::kParen:
        return Walk(n->a, at);
      case NodeKind::kBasicLit:
        return true;
      case NodeKind::kIdent:
        return Name(n, at);
      case NodeKind::kCompositeLit:
        // A literal as an operand may hold what compares or hashes with a panic.
        if (at == At::kOperand || at == At::kKey) return false;
        if (!Walk(n->a, At::kType)) return false;
        for (Node* el : n->list) {
          if (el->kind == NodeKind::kKeyValue) {
            // A struct literal's keys are field names, not expressions.
            bool field_name = el->a && el->a->kind == NodeKind::kIdent && IsStructType(n->a);
            if ((!field_name && !Walk(el->a, At::kKey)) || !Walk(el->b, At::kValue)) return false;
          } else if (!Walk(el, At::kValue)) {
            return false;
          }
        }
        return true;
      case NodeKind::kSelector:
        return Qualified(n, at);
      case NodeKind::kIndex: {
        // Only an instantiation: indexing may panic.
        Object* base = Resolve(n->a);
        if (!base || (base->kind != Object::K::kTypeName && base->kind != Object::K::kFunc))
          return false;
        for (Node* t : n->list)
          if (!Walk(t, At::kType)) return false;
        return Walk(n->b, At::kType);
      }
      case NodeKind::kCall: {
        // Only a conversion of constants to a boolean, numeric or string type (unitMap's
        // uint64(Nanosecond)): any other call may have an effect or panic.
        Object* t = Resolve(n->a);
        if (!t || t->kind != Object::K::kTypeName || !t->type || !IsConstType(t->type) ||
            n->list.size() != 1 || n->flag)
          return false;
        return Walk(n->list[0], At::kOperand);
      }
      case NodeKind::kSliceExpr: {
        // arr[:] of an array variable: an alias, as &v is (never panics).
        Object* v = at == At::kValue && !n->b && !n->c && !n->d ? OwnVar(n->a) : nullptr;
        if (!v || !IsArrayVar(v)) return false;
        names_->push_back(v);
        aliased_->push_back(v);
        return true;
      }
      case NodeKind::kUnary: {
        if (n->op == Tok::kAnd) {
          Node* x = n->a;
          while (x && x->kind == NodeKind::kParen) x = x->a;
          if (at == At::kValue && OwnVar(x)) {
            names_->push_back(OwnVar(x));
            aliased_->push_back(OwnVar(x));
            return true;
          }
          return x && x->kind == NodeKind::kCompositeLit && Walk(x, At::kValue);
        }
        if (n->op == Tok::kArrow) return false;
        return Walk(n->a, At::kOperand);
      }
      case NodeKind::kStar:
        return Walk(n->a, at == At::kType ? At::kType : At::kOperand);
      case NodeKind::kBinary:
        return Walk(n->a, At::kOperand) && Walk(n->b, At::kOperand);
      case NodeKind::kArrayType:
      case NodeKind::kStructType:
      case NodeKind::kField:
      case NodeKind::kFuncType:
      case NodeKind::kInterfaceType:
      case NodeKind::kMapType:
      case NodeKind::kChanType:
      case NodeKind::kEllipsis:
        return Children(n, At::kType);
      default:
        // Function literals, type assertions, anything unforeseen.
        return false;
    }
  }

 private:
  bool Children(Node* n, At at) {
    for (Node* c : {n->a, n->b, n->c, n->d})
      if (!Walk(c, at)) return false;
    for (Node* c : n->list)
      if (!Walk(c, at)) return false;
    for (Node* c : n->list2)
      if (!Walk(c, at)) return false;
    return true;
  }

  Object* Resolve(Node* n) {
    while (n && n->kind == NodeKind::kParen) n = n->a;
    if (!n) return nullptr;
    if (n->kind == NodeKind::kIdent) return scope_->Lookup(n->name);
    if (n->kind == NodeKind::kSelector && n->a && n->a->kind == NodeKind::kIdent) {
      Object* p = scope_->Lookup(n->a->name);
      if (p && p->kind == Object::K::kPkgName && p->pkg && p->pkg->scope)
        return p->pkg->scope->LookupLocal(n->b->name);
    }
    return nullptr;
  }

  // A package-level variable of this package named by `n`, else null.
  Object* OwnVar(Node* n) {
    while (n && n->kind == NodeKind::kParen) n = n->a;
    if (!n || n->kind != NodeKind::kIdent) return nullptr;
    Object* o = scope_->Lookup(n->name);
    return o && o->kind == Object::K::kVar && o->global && o->pkg == pkg_ ? o : nullptr;
  }

  // Declared with an array type or an array literal (slicing it cannot fail).
  static bool IsArrayVar(Object* v) {
    auto array = [](Node* t) { return t && t->kind == NodeKind::kArrayType && t->a; };
    Node* spec = v->decl;
    if (spec->a) return array(spec->a);
    if (spec->list2.size() != spec->list.size()) return false;
    Node* e = spec->list2[static_cast<size_t>(v->spec_index)];
    return e->kind == NodeKind::kCompositeLit && array(e->a);
  }

  // Types are resolved before variables, so a named type's structure is known.
  bool IsStructType(Node* t) {
    if (!t) return false;
    if (t->kind == NodeKind::kStructType) return true;
    Object* o = Resolve(t);
    if (!o || o->kind != Object::K::kTypeName || !o->type) return false;
    Type* u = Under(o->type);
    return u && u->kind == Kind::kStruct;
  }

  bool Name(Node* n, At at) {
    Object* o = scope_->Lookup(n->name);
    if (!o) return true;  // a field name in a literal's key
    switch (o->kind) {
      case Object::K::kVar:
        // A variable only as a whole value of its own package: a key may be a field name
        // that happens to match (given up, rarely).
        if (at != At::kValue || o->pkg != pkg_ || !o->global) return false;
        names_->push_back(o);
        return true;
      case Object::K::kFunc:
        return at != At::kKey;  // func values do not hash
      case Object::K::kPkgName:
        return false;
      default:
        return true;  // constants, types, nil, built-ins (uncalled)
    }
  }

  // pkg.Name (not a variable) or a method expression T.M.
  bool Qualified(Node* n, At at) {
    Node* base = n->a;
    while (base && base->kind == NodeKind::kParen) base = base->a;
    if (!base || base->kind != NodeKind::kIdent) return false;
    Object* o = scope_->Lookup(base->name);
    if (!o) return false;
    if (o->kind == Object::K::kPkgName) {
      Object* m = o->pkg && o->pkg->scope ? o->pkg->scope->LookupLocal(n->b->name) : nullptr;
      if (!m || m->kind == Object::K::kVar || m->kind == Object::K::kPkgName) return false;
      return m->kind != Object::K::kFunc || at != At::kKey;
    }
    return o->kind == Object::K::kTypeName && at != At::kKey;
  }

  Package* pkg_;
  Scope* scope_;
  std::vector<Object*>* names_;
  std::vector<Object*>* aliased_;
};

}  // namespace

void Checker::MarkLazyVars() {
  std::unordered_map<int, Scope*> file_scope;
  for (auto& [file, fs] : pkg_->file_scopes) file_scope[file->pos.file] = fs;
  std::unordered_map<Object*, std::vector<Object*>> names;
  std::unordered_map<Object*, std::vector<Object*>> aliases;
  std::vector<Object*> lazy;
  // An item the parser skipped is judged on a parse into a scratch arena, then skipped again:
  // it is parsed for good when resolved, so the tables nothing names never hold syntax nodes
  // (the scratch blocks are freed and reused, item after item).
  Node* scratch_item = nullptr;
  Node* scratch_decl = nullptr;
  std::unique_ptr<AstArena> scratch;
  auto unparse_scratch = [&] {
    if (!scratch_item) return;
    scratch_item->a = nullptr;
    scratch_item->list2.clear();
    scratch_item->b = scratch_decl;
    scratch_item->unparsed = true;
    scratch_item = nullptr;
    scratch.reset();
  };
  for (Object* v : pkg_vars_) {
    Node* spec = v->decl;
    // Blank variables are in no scope: nothing refers to them, so they run at init.
    if (v->name == "_" || !spec) continue;
    if (spec != scratch_item) {
      unparse_scratch();
      if (spec->unparsed) {
        scratch_item = spec;
        scratch_decl = spec->b;
        scratch = std::make_unique<AstArena>();
        std::vector<SyntaxError> syntax;
        ParseDeclItem(prog_->file_texts_[static_cast<size_t>(spec->pos.file)], spec, scratch.get(),
                      &syntax);
        if (!syntax.empty()) continue;  // stays eager: its resolution reports the error
      }
    }
    bool one_to_one = spec->list2.size() == spec->list.size();
    if (!one_to_one && !(spec->list2.empty() && spec->a)) continue;
    auto fs = file_scope.find(v->pos.file);
    if (fs == file_scope.end()) continue;
    std::vector<Object*> named;
    std::vector<Object*> aliased;
    LazyInitTest test(pkg_, fs->second, &named, &aliased);
    if (!test.Walk(spec->a, LazyInitTest::At::kType)) continue;
    if (one_to_one &&
        !test.Walk(spec->list2[static_cast<size_t>(v->spec_index)], LazyInitTest::At::kValue))
      continue;
    v->lazy_var = true;
    lazy.push_back(v);
    names[v] = std::move(named);
    aliases[v] = std::move(aliased);
  }
  unparse_scratch();
  // A variable naming one that stays eager stays eager too, and so on.
  for (bool changed = true; changed;) {
    changed = false;
    for (Object* v : lazy) {
      if (!v->lazy_var) continue;
      for (Object* n : names[v]) {
        if (n->lazy_var) continue;
        v->lazy_var = false;
        changed = true;
        break;
      }
    }
  }
  for (Object* v : lazy) {
    if (!v->lazy_var) continue;
    for (Object* n : names[v]) pkg_->lazy_users[n].push_back(v);
    if (!aliases[v].empty()) pkg_->lazy_aliases[v] = std::move(aliases[v]);
  }
}

void Checker::DemandVar(Object* var) {
  if (!var->lazy_var || var->exposed) return;
  // Code names `var`: it is initialised, with what its initialiser names, and so is every lazy
  // variable whose initialiser copies it or anything code reaches through it (an address or
  // full slice the initialiser took), before that code can change them. What is only copied
  // from needs no more: code cannot name a variable through a copy of its value.
  std::vector<Object*> group;
  std::vector<Object*> work;
  auto demand = [&](Object* o) {
    if (o->kind != Object::K::kVar || !o->lazy_var || o->demanded) return;
    o->demanded = true;
    work.push_back(o);
  };
  std::vector<Object*> exposing{var};
  while (!exposing.empty()) {
    Object* e = exposing.back();
    exposing.pop_back();
    if (e->exposed) continue;
    e->exposed = true;
    demand(e);
    auto users = e->pkg->lazy_users.find(e);
    if (users != e->pkg->lazy_users.end())
      for (Object* u : users->second) demand(u);
    auto aliased = e->pkg->lazy_aliases.find(e);
    if (aliased != e->pkg->lazy_aliases.end())
      for (Object* a : aliased->second) exposing.push_back(a);
  }
  while (!work.empty()) {
    Object* v = work.back();
    work.pop_back();
    group.push_back(v);
    demanded_now_ = v;  // resolved here, not demanded again
    ResolveObject(v);
    demanded_now_ = nullptr;
    for (Object* d : v->deps) demand(d);
  }
  // Demanded while their package is checked (by its own eager initialisers and init
  // functions, and what they call), they take their places in Go's order among the eager ones
  // (ComputeInitOrder): an eager initialiser may change a variable another one copies later.
  if (!var->pkg->checked) {
    CheckQueuedBodies({});
    return;
  }
  // Each after the variables its initialiser names.
  std::unordered_set<Object*> members(group.begin(), group.end());
  std::unordered_set<Object*> placed;
  std::function<void(Object*)> place = [&](Object* v) {
    if (!placed.insert(v).second) return;
    for (Object* d : v->deps)
      if (members.count(d)) place(d);
    prog_->demanded_vars_.push_back(v);
  };
  for (Object* v : group) place(v);
  CheckQueuedBodies({});  // generic instances the initialisers made
}

bool Program::DemandVar(Object* var, std::vector<CheckError>* errors) {
  if (!var->lazy_var || var->exposed) return true;
  static const PackageResolver kNoImports = [](const std::string&, const Package&) {
    return ResolvedImport{};
  };
  Checker checker(this, var->pkg, &kNoImports, errors);
  checker.DemandVar(var);
  if (demand_hook_) demand_hook_();
  return !checker.failed();
}

}  // namespace drovo::interp
