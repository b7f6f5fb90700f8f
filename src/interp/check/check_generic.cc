// Generics: declarations with type parameters, instantiation, type inference and constraint
// satisfaction.
//
// Generic code is never checked or compiled as such. Each distinct list of type arguments gets
// an instance: a fresh copy of the declaration's syntax tree checked in a scope that binds every
// type parameter name to its (concrete) type argument. Instances are cached per declaration by
// type-argument list, so identical instantiations share one function or named type, and the
// compiler sees only ordinary, fully typed code.
#include <algorithm>
#include <functional>

#include "check/checker_impl.h"

namespace drovo::interp {

namespace {

// Bounds that keep endlessly growing instantiations (F[T] calling F[*T], List[T] holding
// List[[]T]) finite.
constexpr int kMaxInstantiationDepth = 32;
// Caps how many instances one generic declaration may cache. Instantiate reports an instantiation
// cycle once g->instances reaches this size, just as it does when kMaxInstantiationDepth nested
// instantiations are in progress.
constexpr size_t kMaxInstancesPerDecl = 2000;

// Deep-copies a syntax subtree into the arena: the scalar attributes listed here, plus every child
// slot and child list, recursively. Null in gives null out. Fields not copied here, such as a
// resolved type, object, mode or scope, stay as arena.New creates them. Each instance can
// therefore be checked and annotated without touching the generic declaration or any other
// instance.
Node* Clone(AstArena& arena, const Node* n) {
  if (!n) return nullptr;
  Node* c = arena.New(n->kind, n->pos);
  c->op = n->op;
  c->flag = n->flag;
  c->dir = n->dir;
  c->name = n->name;
  c->iota = n->iota;
  c->a = Clone(arena, n->a);
  c->b = Clone(arena, n->b);
  c->c = Clone(arena, n->c);
  c->d = Clone(arena, n->d);
  for (Node* x : n->list) c->list.push_back(Clone(arena, x));
  for (Node* x : n->list2) c->list2.push_back(Clone(arena, x));
  for (Node* x : n->tparams) c->tparams.push_back(Clone(arena, x));
  for (Node* x : n->recv) c->recv.push_back(Clone(arena, x));
  return c;
}

// Unwraps any number of nested parentheses. It yields null when given null or when a paren node
// has no inner expression.
Node* StripParens(Node* n) {
  while (n && n->kind == NodeKind::kParen) n = n->a;
  return n;
}

// The receiver's base type expression: T[P] in "func (r *T[P]) m()".
Node* ReceiverBase(Node* decl, bool* ptr) {
  // Expects decl->recv to hold at least one field, and reads that field's type expression. Only
  // one level of * is removed. For example, "func (r *(List[T]))" yields List[T] with *ptr set to
  // true.
  Node* rt = StripParens(decl->recv[0]->a);
  *ptr = false;
  if (rt && rt->kind == NodeKind::kStar) {
    *ptr = true;
    rt = StripParens(rt->a);
  }
  return rt;
}

// Reports whether t still mentions a type parameter anywhere. For a named type only the type
// arguments are inspected, never the underlying type, so a non-generic named type never counts as
// open. Example: map[string][]T gives true. The depth cap makes the walk give false rather than
// recurse forever.
bool ContainsTypeParam(Type* t, int depth = 0) {
  if (!t || depth > 100) return false;
  switch (t->kind) {
    case Kind::kTypeParam:
      return true;
    case Kind::kNamed:
      for (Type* a : t->targs)
        if (ContainsTypeParam(a, depth + 1)) return true;
      return false;
    case Kind::kArray:
    case Kind::kSlice:
    case Kind::kPointer:
    case Kind::kChan:
      return ContainsTypeParam(t->elem, depth + 1);
    case Kind::kMap:
      return ContainsTypeParam(t->key, depth + 1) || ContainsTypeParam(t->elem, depth + 1);
    case Kind::kFunc:
      return ContainsTypeParam(t->params, depth + 1) || ContainsTypeParam(t->results, depth + 1);
    case Kind::kTuple:
    case Kind::kStruct:
      for (auto& f : t->fields)
        if (ContainsTypeParam(f.type, depth + 1)) return true;
      return false;
    case Kind::kInterface:
      for (auto& m : t->methods)
        if (ContainsTypeParam(m.sig, depth + 1)) return true;
      for (auto& u : t->unions)
        for (auto& term : u)
          if (ContainsTypeParam(term.type, depth + 1)) return true;
      return false;
    default:
      return false;
  }
}

}  // namespace

// Registers the declaration's GenericInfo, owned by prog_->generics_. Names are flattened across
// fields in order, so [K comparable, V any] gives K, V. tparam_fields keeps the per-field grouping
// because one constraint expression serves every name in its field.
void Checker::DeclareGeneric(Object* obj, Node* decl, const std::vector<Node*>& tparams,
                             Scope* file_scope) {
  prog_->generics_.push_back(std::make_unique<GenericInfo>());
  GenericInfo* g = prog_->generics_.back().get();
  g->obj = obj;
  g->decl = decl;
  g->tparam_fields = tparams;
  g->scope = file_scope;
  g->pkg = pkg_;
  for (Node* f : tparams)
    for (Node* id : f->list) g->names.push_back(id->name);
  obj->generic = g;
}

// Methods whose receiver is a generic type (func (l *List[T]) Push(v T)) belong to the generic
// declaration: every instance of the type gets its own copy of them.
void Checker::CollectGenericMethods() {
  // Scans every top-level declaration of the package. Only function declarations with exactly one
  // receiver whose base is an index expression T[...] are taken, so methods on ordinary types are
  // skipped here.
  for (Node* file : pkg_->files) {
    for (Node* decl : file->list) {
      if (decl->kind != NodeKind::kFuncDecl || decl->recv.size() != 1) continue;
      bool ptr = false;
      Node* rt = ReceiverBase(decl, &ptr);
      if (!rt || rt->kind != NodeKind::kIndex) continue;
      // decl->b is the function type node. A method listing its own type parameters is rejected
      // rather than collected.
      if (!decl->b->tparams.empty()) {
        Error(decl->a->pos, "methods cannot have type parameters");
        continue;
      }
      Node* base = StripParens(rt->a);
      // The receiver base is looked up only in the package's own scope, so an unknown name, a
      // local name or a qualified name all end as "undefined".
      Object* o =
          base && base->kind == NodeKind::kIdent ? pkg_->scope->LookupLocal(base->name) : nullptr;
      if (!o || o->kind != Object::K::kTypeName || !o->generic) {
        Error(rt->pos, o ? base->name + " is not a generic type"
                         : "undefined: " + (base && base->kind == NodeKind::kIdent
                                                ? base->name
                                                : std::string("receiver type")));
        continue;
      }
      // The receiver must list exactly as many type parameters as the type declares. Their names
      // may differ from the declaration (func (l *List[E])), because InstantiateType binds them by
      // position.
      if (rt->list.size() != o->generic->names.size()) {
        Error(rt->pos, "got " + std::to_string(rt->list.size()) +
                           " type parameters, but receiver base type declares " +
                           std::to_string(o->generic->names.size()));
        continue;
      }
      bool names_ok = true;
      for (Node* p : rt->list) names_ok &= p->kind == NodeKind::kIdent;
      if (!names_ok) {
        Error(rt->pos, "receiver type parameter must be an identifier");
        continue;
      }
      bool dup = false;
      // A duplicate is detected by name among the methods already collected for this type. Blank
      // methods named "_" never clash. Clashes with struct fields can only be seen per instance,
      // in InstantiateType.
      for (Node* m : o->generic->methods) dup |= m->a->name == decl->a->name && m->a->name != "_";
      if (dup) {
        Error(decl->a->pos, "method " + base->name + "." + decl->a->name + " already declared");
        continue;
      }
      o->generic->methods.push_back(decl);
    }
  }
}

// Generic code is only checked per instance; imports it uses count as used even when nothing
// instantiates it.
void Checker::MarkImportsOfGenerics() {
  // Visits every child slot and list. A selector whose left operand is an identifier naming an
  // import in the declaring file's scope marks that import used. No type checking happens in this
  // walk.
  std::function<void(Node*, Scope*)> walk = [&](Node* n, Scope* fs) {
    if (!n) return;
    if (n->kind == NodeKind::kSelector && n->a && n->a->kind == NodeKind::kIdent) {
      Object* o = fs->LookupLocal(n->a->name);
      if (o && o->kind == Object::K::kPkgName) o->used = true;
    }
    for (Node* c : {n->a, n->b, n->c, n->d}) walk(c, fs);
    for (auto* l : {&n->list, &n->list2, &n->tparams, &n->recv})
      for (Node* c : *l) walk(c, fs);
  };
  for (auto& g : prog_->generics_) {
    // prog_->generics_ holds the generics of every package, so only those declared in the package
    // being checked are walked, each with its own file scope.
    if (g->pkg != pkg_) continue;
    walk(g->decl, g->scope);
    for (Node* m : g->methods) walk(m, g->scope);
  }
}

// Builds the inference view of a generic declaration: its type parameters as kTypeParam types
// with their constraints and, for functions, the signature over them.
void Checker::GenericParams(GenericInfo* g) {
  // sig_done is set before any work. A reentrant call for the same declaration, for instance from
  // its own constraint or signature, therefore returns at once instead of recursing.
  if (g->sig_done) return;
  g->sig_done = true;
  SavedContext saved(this);
  EnterGenericDecl(g);
  Scope* s = NewScope(g->scope);
  for (Node* f : g->tparam_fields) {
    for (Node* id : f->list) {
      // Every name, including "_", gets its own kTypeParam. This keeps g->tparams index-aligned
      // with g->names and with any type-argument list. Blank parameters simply get no scope entry.
      Type* tp = types_.NewTypeParam(id->name);
      g->tparams.push_back(tp);
      if (id->name == "_") continue;
      Object* o = prog_->NewObject(Object::K::kTypeName, id->name, id->pos);
      o->type = tp;
      o->color = 2;
      o->pkg = g->pkg;
      // Insert yields non-null when the name is already in s, as in [T, T any].
      if (s->Insert(o)) Error(id->pos, id->name + " redeclared");
    }
  }
  // Constraints are resolved only after all parameters are in scope, so a constraint may name any
  // parameter of the list, as in [S ~[]E, E any].
  scope_ = s;
  size_t k = 0;
  for (Node* f : g->tparam_fields) {
    // The constraint is resolved from a fresh clone because resolution annotates nodes. The
    // resulting type is then shared by each name of the field, with k walking the flat g->tparams
    // list.
    Type* c = ConstraintExpr(Clone(prog_->arena_, f->a));
    for (size_t i = 0; i < f->list.size(); ++i) g->tparams[k++]->constraint = c;
  }
  if (g->decl->kind == NodeKind::kFuncDecl) {
    // Only functions get a signature. It is resolved from a clone with its type-parameter list
    // cleared, so FuncTypeExpr sees an ordinary function type whose parameter names resolve to the
    // kTypeParam types bound in s. For type declarations, sig stays unset.
    Node* ft = Clone(prog_->arena_, g->decl->b);
    ft->tparams.clear();
    g->sig = FuncTypeExpr(ft, nullptr);
  }
}

// A type parameter's constraint: an interface, or the shorthand for interface{ E } when the
// constraint is a type, a ~term or a union.
Type* Checker::ConstraintExpr(Node* n) {
  // constraint_ctx_ is a nesting counter, nonzero while any constraint or union term is being
  // resolved.
  ++constraint_ctx_;
  Type* t = ConstraintExprIn(n);
  --constraint_ctx_;
  return t;
}

Type* Checker::ConstraintExprIn(Node* n) {
  // Only a top-level "|" or "~" needs term collection. Any other expression is either an interface
  // or a single type.
  bool is_union = (n->kind == NodeKind::kBinary && n->op == Tok::kOr) ||
                  (n->kind == NodeKind::kUnary && n->op == Tok::kTilde);
  if (!is_union) {
    Type* t = TypeExpr(n);
    // Interfaces and invalid types are returned as they are. Any other type T becomes an interface
    // whose only union is the single term T, so [T int] means interface{ int }.
    if (t->kind == Kind::kInvalid || IsInterface(t)) return t;
    return types_.Interface({}, true, {{TypeTerm{t, false}}});
  }
  std::vector<TypeTerm> terms;
  bool all = false;
  UnionTerms(n, &terms, &all);
  // A union containing a term such as any, an interface with neither methods nor unions, admits
  // every type. The whole constraint therefore collapses to the empty interface.
  if (all) return types_.empty_interface;
  return types_.Interface({}, true, {terms});
}

void Checker::UnionTerms(Node* n, std::vector<TypeTerm>* terms, bool* all) {
  ++constraint_ctx_;
  UnionTermsIn(n, terms, all);
  --constraint_ctx_;
}

void Checker::UnionTermsIn(Node* n, std::vector<TypeTerm>* terms, bool* all) {
  // A | B | C is a tree of binary nodes, flattened left to right into terms.
  if (n->kind == NodeKind::kBinary && n->op == Tok::kOr) {
    UnionTerms(n->a, terms, all);
    UnionTerms(n->b, terms, all);
    return;
  }
  if (n->kind == NodeKind::kUnary && n->op == Tok::kTilde) {
    Type* t = TypeExpr(n->a);
    if (t->kind == Kind::kInvalid) return;
    // ~T is accepted only when T is its own underlying type: ~int is allowed, but ~MyInt, with
    // underlying type int, is reported.
    if (Under(t) != t) {
      Error(n->pos, "invalid use of ~ (underlying type of " + TypeString(t) + " is " +
                        TypeString(Under(t)) + ")");
      return;
    }
    terms->push_back({t, true});
    return;
  }
  Type* t = TypeExpr(n);
  if (t->kind == Kind::kInvalid) return;
  Type* u = Under(t);
  // An interface used as a term must have no methods. One without unions sets *all. Otherwise only
  // its first union's terms are spliced in. For example, with Num = interface{ int | float64 },
  // "Num | string" gives int, float64, string.
  if (u && u->kind == Kind::kInterface) {
    if (!u->methods.empty()) {
      Error(n->pos,
            "cannot use " + TypeString(t) + " in union (" + TypeString(t) + " contains methods)");
      return;
    }
    if (u->unions.empty()) {
      *all = true;
      return;
    }
    for (auto& term : u->unions[0]) terms->push_back(term);
    return;
  }
  terms->push_back({t, false});
}

// Resolves F or pkg.F to its generic declaration, giving null for anything else, including
// non-generic objects. For pkg.F, only exported names (uppercase first letter) are accepted. In
// that case the import is marked used and the left identifier is annotated as a package reference.
GenericInfo* Checker::GenericOf(Node* e) {
  e = StripParens(e);
  if (!e) return nullptr;
  if (e->kind == NodeKind::kIdent) {
    Object* o = scope_->Lookup(e->name);
    return o ? o->generic : nullptr;
  }
  if (e->kind == NodeKind::kSelector && e->a->kind == NodeKind::kIdent) {
    Object* p = scope_->Lookup(e->a->name);
    if (!p || p->kind != Object::K::kPkgName) return nullptr;
    Object* o = p->pkg->scope->LookupLocal(e->b->name);
    if (!o || !o->generic || !std::isupper(static_cast<unsigned char>(e->b->name[0])))
      return nullptr;
    p->used = true;
    e->a->obj = p;
    e->a->mode = Mode::kPackage;
    return o->generic;
  }
  return nullptr;
}

Object* Checker::Instantiate(GenericInfo* g, const std::vector<Type*>& targs, Pos pos) {
  // The number of type arguments must match exactly here. Callers that allow partial lists fill
  // the rest by inference before calling.
  if (targs.size() != g->names.size()) {
    Error(pos, std::string(targs.size() < g->names.size() ? "not enough" : "too many") +
                   " type arguments for " + g->obj->name + ": have " +
                   std::to_string(targs.size()) + ", want " + std::to_string(g->names.size()));
    return nullptr;
  }
  // An absent or invalid argument yields null without any further error.
  for (Type* t : targs)
    if (!t || t->kind == Kind::kInvalid) return nullptr;
  // The cache key is the vector of Type pointers, so a hit needs the very same type objects.
  auto it = g->instances.find(targs);
  if (it != g->instances.end()) return it->second;
  // instantiation_depth_ counts instantiations currently in progress. Both this depth limit and
  // the per-declaration instance limit end the growth of F[T] calling F[*T].
  if (instantiation_depth_ >= kMaxInstantiationDepth ||
      g->instances.size() >= kMaxInstancesPerDecl) {
    Error(pos, "instantiation cycle: " + g->obj->name + " instantiated with ever larger types");
    return nullptr;
  }
  bool open = false;
  // The instance name spells out its arguments, for example Pair[int,string], and later serves as
  // the instance's object and function name.
  std::string name = g->obj->name + "[";
  for (size_t i = 0; i < targs.size(); ++i) {
    if (i) name += ",";
    name += TypeString(targs[i]);
    // open means some argument still mentions a type parameter, as happens while a generic
    // signature is itself being resolved.
    open |= ContainsTypeParam(targs[i]);
  }
  name += "]";
  // bind is a child of the declaring file's scope, not of the caller's scope. Each non-blank
  // parameter name becomes a type name for its argument. Blank parameters still consume their
  // argument through k.
  Scope* bind = NewScope(g->scope);
  size_t k = 0;
  for (Node* f : g->tparam_fields) {
    for (Node* id : f->list) {
      Type* t = targs[k++];
      if (id->name == "_") continue;
      Object* o = prog_->NewObject(Object::K::kTypeName, id->name, id->pos);
      o->type = t;
      o->color = 2;
      o->pkg = g->pkg;
      bind->Insert(o);
    }
  }
  SavedContext saved(this);
  EnterGenericDecl(g);
  ++instantiation_depth_;
  Object* inst = g->decl->kind == NodeKind::kTypeSpec ? InstantiateType(g, targs, name, bind, open)
                                                      : InstantiateFunc(g, targs, name, bind);
  --instantiation_depth_;
  // Constraint checks are not run now but queued for CheckConstraints. Open instances are never
  // checked, since their arguments are not concrete.
  if (!open) pending_constraints_.push_back({g, targs, bind, pos});
  return inst;
}

Object* Checker::InstantiateType(GenericInfo* g, const std::vector<Type*>& targs,
                                 const std::string& name, Scope* bind, bool open) {
  // The instance is cached before its right-hand side is resolved. A self-reference such as "next
  // *Node[T]" inside Node[T] therefore finds this object instead of instantiating again.
  Node* decl_item = Clone(prog_->arena_, g->decl);
  Object* tobj = prog_->NewObject(Object::K::kTypeName, name, g->obj->pos);
  tobj->pkg = g->pkg;
  tobj->color = 2;
  Type* named = types_.NewNamed(name, g->pkg->path, tobj);
  named->origin = g;
  named->targs = targs;
  tobj->type = named;
  g->instances[targs] = tobj;
  scope_ = bind;
  Type* u = decl_item->b->kind == NodeKind::kInterfaceType ? InterfaceTypeExpr(decl_item->b, named)
                                                           : TypeExpr(decl_item->b);
  Type* under = Under(u);
  // A null underlying type, or the named type itself, means the declaration only refers to itself
  // (type T[P any] T[P]). A type-parameter right-hand side (type T[P any] P) is reported
  // separately. Either way the instance gets an invalid underlying type so checking can continue.
  if (!under || under == named || under->kind == Kind::kTypeParam) {
    if (under && under->kind == Kind::kTypeParam)
      Error(decl_item->b->pos, "cannot use a type parameter as RHS in type declaration");
    else
      Error(decl_item->a->pos, "invalid recursive type " + g->obj->name);
    under = types_.Basic(Kind::kInvalid);
  }
  named->underlying = under;
  if (open) return tobj;  // only used to infer type arguments: needs no methods

  // Methods: attach them all first (signatures may refer to each other's receivers), then
  // resolve signatures and queue the bodies.
  struct Pending {
    Object* m;
    Node* decl;
    Scope* scope;
  };
  std::vector<Pending> pending;
  // Each generic method is cloned per instance so its body is checked with this instance's
  // concrete types.
  for (Node* md : g->methods) {
    Node* d = Clone(prog_->arena_, md);
    bool ptr = false;
    Node* rt = ReceiverBase(d, &ptr);
    Scope* ms = NewScope(g->scope);
    // ms is a child of the file scope, not of bind. The method therefore sees its receiver's own
    // parameter names, bound by position to this instance's arguments.
    for (size_t i = 0; i < rt->list.size() && i < targs.size(); ++i) {
      Node* id = rt->list[i];
      // A blank receiver type parameter still stands for its argument in the receiver type.
      if (id->name == "_") id->name = "_" + std::to_string(i) + "#";
      Object* o = prog_->NewObject(Object::K::kTypeName, id->name, id->pos);
      o->type = targs[i];
      o->color = 2;
      o->pkg = g->pkg;
      ms->Insert(o);
    }
    // Field/method clashes need the concrete underlying struct, so they are found per instance and
    // the clashing method is dropped.
    if (under->kind == Kind::kStruct) {
      bool clash = false;
      for (auto& f : under->fields) clash |= f.name == d->a->name;
      if (clash) {
        Error(d->a->pos, "field and method with the same name " + d->a->name);
        continue;
      }
    }
    // Methods cannot be attached when the underlying type is a pointer or an interface. Each such
    // method is reported and skipped.
    if (under->kind == Kind::kPointer || under->kind == Kind::kInterface) {
      Error(rt->pos, "invalid receiver type " + g->obj->name + " (pointer or interface type)");
      continue;
    }
    Object* m = prog_->NewObject(Object::K::kFunc, d->a->name, d->a->pos);
    m->decl = d;
    m->pkg = g->pkg;
    m->is_method = true;
    m->pointer_recv = ptr;
    m->color = 2;
    d->a->obj = m;
    Method meth;
    meth.name = m->name;
    meth.func = m;
    meth.pointer_recv = ptr;
    // This is a placeholder so every method is present on the named type before any signature is
    // resolved.
    meth.sig = types_.Func(types_.Tuple({}), types_.Tuple({}), false);  // until resolved
    named->methods.push_back(meth);
    pending.push_back({m, d, ms});
  }
  // Second pass: each signature is resolved in its method's scope and copied into the matching
  // entry of named->methods.
  for (auto& p : pending) {
    scope_ = p.scope;
    Type* sig = FuncTypeExpr(p.decl->b, nullptr);
    p.m->type = sig;
    for (auto& meth : named->methods)
      if (meth.func == p.m) meth.sig = sig;
    // This gives names like "main.(*List[int]).Push" for pointer receivers and
    // "main.List[int].Len" otherwise.
    std::string fname =
        g->pkg->name + "." + (p.m->pointer_recv ? "(*" + name + ")." : name + ".") + p.m->name;
    FuncInfo* fi = NewFuncInfo(fname, p.decl, sig, nullptr);
    p.m->func = fi;
    Scope* fscope = NewScope(p.scope);
    fscope->is_func_scope = true;
    func_ = fi;
    DeclareParams(fi, p.decl->recv[0], p.decl->b, fscope);
    func_ = nullptr;
    // A method without a body keeps its object and signature but has no body queued.
    if (!p.decl->c) {
      Error(p.decl->a->pos, "missing function body");
      continue;
    }
    p.decl->c->scope = fscope;
    QueueInstanceBody(fi, p.decl->c, p.m);
  }
  return tobj;
}

Object* Checker::InstantiateFunc(GenericInfo* g, const std::vector<Type*>& targs,
                                 const std::string& name, Scope* bind) {
  // The type-parameter list is cleared so the clone is an ordinary function. The object is cached
  // before the body is queued, so a recursive call to F with the same arguments inside the body
  // reuses this instance.
  Node* d = Clone(prog_->arena_, g->decl);
  d->b->tparams.clear();
  Object* f = prog_->NewObject(Object::K::kFunc, name, g->obj->pos);
  f->decl = d;
  f->pkg = g->pkg;
  f->color = 2;
  d->a->obj = f;
  g->instances[targs] = f;
  scope_ = bind;
  Type* sig = FuncTypeExpr(d->b, nullptr);
  f->type = sig;
  FuncInfo* fi = NewFuncInfo(g->pkg->name + "." + name, d, sig, nullptr);
  f->func = fi;
  // The function scope sits under bind, so the body sees each type-parameter name as its concrete
  // argument.
  Scope* fscope = NewScope(bind);
  fscope->is_func_scope = true;
  func_ = fi;
  DeclareParams(fi, nullptr, d->b, fscope);
  func_ = nullptr;
  if (!d->c) {
    Error(d->a->pos, "missing function body");
    return f;
  }
  d->c->scope = fscope;
  QueueInstanceBody(fi, d->c, f);
  return f;
}

// Bodies are checked later from bodies_. The owning object and the package current at queue time
// are recorded per FuncInfo for that later check.
void Checker::QueueInstanceBody(FuncInfo* fi, Node* body, Object* owner) {
  bodies_.push_back({fi, body});
  body_owner_[fi] = owner;
  body_pkg_[fi] = pkg_;
}

// Does type argument t satisfy constraint c?
bool Checker::Satisfies(Type* t, Type* c, std::string* why) {
  // A non-interface constraint demands identity. Otherwise t must implement the methods, be
  // comparable if required, and match at least one term of every union. A ~ term compares
  // underlying types, so MyInt satisfies ~int but not int. A term with no type matches anything.
  Type* cu = Under(c);
  if (!cu || cu->kind != Kind::kInterface) return Identical(t, c);
  if (!cu->methods.empty()) {
    std::string missing;
    bool wrong_ptr = false;
    if (!Implements(t, cu, &missing, &wrong_ptr)) {
      *why = wrong_ptr ? " (method " + missing + " has pointer receiver)"
                       : " (missing method " + missing + ")";
      return false;
    }
  }
  // A comparability failure leaves *why empty, so the message carries no detail.
  if (cu->needs_comparable && !IsComparable(t)) return false;
  for (auto& u : cu->unions) {
    bool ok = false;
    for (auto& term : u) {
      if (!term.type)
        ok = true;
      else if (term.tilde ? Identical(Under(t), Under(term.type)) : Identical(t, term.type))
        ok = true;
    }
    if (!ok) {
      *why = " (" + TypeString(t) + " missing in ";
      for (size_t i = 0; i < u.size(); ++i)
        *why += (i ? " | " : "") + std::string(u[i].tilde ? "~" : "") + TypeString(u[i].type);
      *why += ")";
      return false;
    }
  }
  return true;
}

// Resolves each constraint again in the instance's bind scope, so parameters it mentions become
// concrete. For [S ~[]E, E any] with S=[]int and E=int, S is checked against ~[]int.
void Checker::CheckConstraints(const PendingConstraint& pc) {
  SavedContext saved(this);
  scope_ = pc.bind;
  pkg_ = pc.g->pkg;
  func_ = nullptr;
  size_t k = 0;
  for (Node* f : pc.g->tparam_fields) {
    Type* c = ConstraintExpr(Clone(prog_->arena_, f->a));
    for (size_t i = 0; i < f->list.size(); ++i, ++k) {
      if (c->kind == Kind::kInvalid || k >= pc.targs.size()) continue;
      std::string why;
      if (!Satisfies(pc.targs[k], c, &why)) {
        Type* cu = Under(c);
        // Constraints with methods, or that require comparability, are reported as "does not
        // implement". Pure type-set constraints are reported as "does not satisfy".
        bool has_methods = cu && cu->kind == Kind::kInterface && !cu->methods.empty();
        Error(pc.pos,
              TypeString(pc.targs[k]) + " does not " +
                  (has_methods || (cu && cu->needs_comparable) ? "implement " : "satisfy ") +
                  TypeString(c) + why);
      }
    }
  }
}

// Unifies a parameter type over the type parameters `tps` with an argument type, recording
// bindings in `bound`. Inexact: a named argument type matches a type literal by its underlying
// type (assignability is checked once the instance exists).
bool Checker::Unify(Type* p, Type* a, const std::vector<Type*>& tps, std::vector<Type*>* bound,
                    int depth) {
  // A type parameter outside tps matches only itself. The first binding wins. A later argument
  // with the same underlying type is still accepted and replaces an unnamed binding with the named
  // one. Example: T bound to []int, then MySlice, gives T=MySlice.
  if (!p || !a || depth > 64) return false;
  if (p->kind == Kind::kTypeParam) {
    auto it = std::find(tps.begin(), tps.end(), p);
    if (it == tps.end()) return p == a;
    Type*& b = (*bound)[static_cast<size_t>(it - tps.begin())];
    if (!b) {
      b = a;
      return true;
    }
    if (Identical(b, a)) return true;
    if (Identical(Under(b), Under(a))) {
      if (!b->IsNamed() && a->IsNamed()) b = a;
      return true;
    }
    return false;
  }
  // A parameter type free of type parameters has nothing to bind, so any argument passes here.
  if (!ContainsTypeParam(p)) return true;
  // An interface parameter accepts any implementation: nothing to learn from a non-matching
  // argument (assignability is checked once the instance exists).
  if (UKind(p) == Kind::kInterface && !(a->kind == Kind::kNamed && a->origin == p->origin))
    return true;
  // Instances of the same generic type unify argument by argument, so List[T] against List[int]
  // binds T=int. A named parameter type against an unnamed argument falls back to its underlying
  // type. Two unrelated named types do not match.
  if (p->kind == Kind::kNamed) {
    if (a->kind == Kind::kNamed && p->origin && a->origin == p->origin &&
        a->targs.size() == p->targs.size()) {
      for (size_t i = 0; i < p->targs.size(); ++i)
        if (!Unify(p->targs[i], a->targs[i], tps, bound, depth + 1)) return false;
      return true;
    }
    if (a->kind != Kind::kNamed && p->underlying)
      return Unify(p->underlying, a, tps, bound, depth + 1);
    return false;
  }
  // A named argument is compared by its underlying type, and the kinds must then agree.
  Type* au = a->kind == Kind::kNamed ? a->underlying : a;
  if (!au || au->kind != p->kind) return false;
  switch (p->kind) {
    case Kind::kSlice:
    case Kind::kPointer:
      return Unify(p->elem, au->elem, tps, bound, depth + 1);
    case Kind::kArray:
      return p->len == au->len && Unify(p->elem, au->elem, tps, bound, depth + 1);
    case Kind::kChan:
      // A bidirectional channel argument matches a parameter of any direction.
      return (p->dir == au->dir || au->dir == ChanDir::kBoth) &&
             Unify(p->elem, au->elem, tps, bound, depth + 1);
    case Kind::kMap:
      return Unify(p->key, au->key, tps, bound, depth + 1) &&
             Unify(p->elem, au->elem, tps, bound, depth + 1);
    case Kind::kFunc:
      return p->variadic == au->variadic && Unify(p->params, au->params, tps, bound, depth + 1) &&
             Unify(p->results, au->results, tps, bound, depth + 1);
    case Kind::kTuple:
    case Kind::kStruct:
      // Tuples and structs must have equal field counts. Struct fields must also agree in name and
      // in embedding, position by position.
      if (p->fields.size() != au->fields.size()) return false;
      for (size_t i = 0; i < p->fields.size(); ++i) {
        if (p->kind == Kind::kStruct && (p->fields[i].name != au->fields[i].name ||
                                         p->fields[i].embedded != au->fields[i].embedded))
          return false;
        if (!Unify(p->fields[i].type, au->fields[i].type, tps, bound, depth + 1)) return false;
      }
      return true;
    case Kind::kInterface:
      return true;
    default:
      return false;
  }
}

// Replaces the type parameters `tps` in t by their bindings; nullptr when one is unbound.
Type* Checker::Subst(Type* t, const std::vector<Type*>& tps, const std::vector<Type*>& bound,
                     Pos pos, int depth) {
  // Any failure anywhere gives null, and types without type parameters are returned unchanged. A
  // named type is rebuilt by instantiating its origin with substituted arguments, so List[T] with
  // T=int becomes the List[int] instance, and errors are reported at pos. Interfaces and other
  // kinds not listed give null.
  if (!t || depth > 64) return nullptr;
  if (!ContainsTypeParam(t)) return t;
  auto sub = [&](Type* x) { return Subst(x, tps, bound, pos, depth + 1); };
  switch (t->kind) {
    case Kind::kTypeParam: {
      auto it = std::find(tps.begin(), tps.end(), t);
      if (it == tps.end()) return nullptr;
      // The binding itself may still be null when that parameter is unbound.
      return bound[static_cast<size_t>(it - tps.begin())];
    }
    case Kind::kNamed: {
      std::vector<Type*> args;
      for (Type* a : t->targs) {
        Type* s = sub(a);
        if (!s) return nullptr;
        args.push_back(s);
      }
      Object* inst = t->origin ? Instantiate(t->origin, args, pos) : nullptr;
      return inst ? inst->type : nullptr;
    }
    case Kind::kSlice:
    case Kind::kPointer:
    case Kind::kArray:
    case Kind::kChan: {
      Type* e = sub(t->elem);
      if (!e) return nullptr;
      if (t->kind == Kind::kSlice) return types_.Slice(e);
      if (t->kind == Kind::kPointer) return types_.Pointer(e);
      if (t->kind == Kind::kArray) return types_.Array(e, t->len);
      return types_.Chan(e, t->dir);
    }
    case Kind::kMap: {
      Type* k = sub(t->key);
      Type* e = sub(t->elem);
      return k && e ? types_.Map(k, e) : nullptr;
    }
    case Kind::kFunc: {
      Type* ps = sub(t->params);
      Type* rs = sub(t->results);
      return ps && rs ? types_.Func(ps, rs, t->variadic) : nullptr;
    }
    case Kind::kTuple: {
      std::vector<Type*> ms;
      for (auto& f : t->fields) {
        Type* s = sub(f.type);
        if (!s) return nullptr;
        ms.push_back(s);
      }
      return types_.Tuple(ms);
    }
    case Kind::kStruct: {
      std::vector<Field> fs = t->fields;
      for (auto& f : fs) {
        f.type = sub(f.type);
        if (!f.type) return nullptr;
      }
      return types_.Struct(std::move(fs));
    }
    default:
      return nullptr;
  }
}

// Infers the missing type arguments of a call from its arguments: function argument
// inference (typed arguments first), then constraint inference from core types, then the
// default types of untyped constant arguments.
bool Checker::Infer(GenericInfo* g, std::vector<Type*>* bound, const std::vector<Operand>& args,
                    bool has_ellipsis, Pos pos) {
  const std::vector<Type*>& tps = g->tparams;
  std::vector<Type*> params;
  for (auto& f : g->sig->params->fields) params.push_back(f.type);
  size_t np = params.size();
  // Maps an argument index to its parameter type. For func F[T any](s string, xs ...T), with np=2:
  // argument 0 gets string and arguments 1, 2 and so on get T. With "...", argument 1 gets []T and
  // any later one gets null.
  auto param_for = [&](size_t i) -> Type* {
    if (g->sig->variadic && i + 1 >= np) {
      if (has_ellipsis) return i + 1 == np ? params[np - 1] : nullptr;
      return np ? params[np - 1]->elem : nullptr;
    }
    return i < np ? params[i] : nullptr;
  };
  // Untyped arguments are set aside only when their parameter is a bare type parameter, and
  // untyped nil never is. Untyped arguments to any other parameter type teach nothing here.
  std::vector<std::pair<size_t, const Operand*>> untyped;
  for (size_t i = 0; i < args.size(); ++i) {
    Type* pt = param_for(i);
    const Operand& x = args[i];
    if (!pt || x.invalid() || !x.type) continue;
    if (IsUntyped(x.type)) {
      if (pt->kind == Kind::kTypeParam) {
        auto it = std::find(tps.begin(), tps.end(), pt);
        if (it != tps.end() && x.type->kind != Kind::kUntypedNil)
          untyped.push_back({static_cast<size_t>(it - tps.begin()), &x});
      }
      continue;
    }
    // Typed arguments are unified first, and the first mismatch ends inference with an error.
    if (!Unify(pt, x.type, tps, bound)) {
      Error(x.node ? x.node->pos : pos,
            "type " + TypeString(x.type) + " of " +
                (x.node && x.node->kind == NodeKind::kIdent ? x.node->name
                                                            : std::string("argument")) +
                " does not match " + TypeString(pt));
      return false;
    }
  }
  // Uses single-term unions (core types), taking the last one found per constraint. A bound
  // parameter unifies its core with its binding to learn others: for [S ~[]E, E any] with S=[]int,
  // E becomes int. An unbound one without ~ takes its substituted core. Rounds repeat, at most 16,
  // while bindings change.
  auto core_pass = [&]() {
    bool progress = true;
    for (int round = 0; progress && round < 16; ++round) {
      progress = false;
      for (size_t i = 0; i < tps.size(); ++i) {
        Type* c = tps[i]->constraint ? Under(tps[i]->constraint) : nullptr;
        if (!c || c->kind != Kind::kInterface) continue;
        const TypeTerm* core = nullptr;
        for (auto& u : c->unions)
          if (u.size() == 1) core = &u[0];
        if (!core || !core->type) continue;
        Type*& b = (*bound)[i];
        if (b) {
          std::vector<Type*> before = *bound;
          // Progress is detected by comparing the whole binding vector before and after, since
          // Unify reports success even when it learned nothing.
          if (Unify(core->type, core->tilde ? Under(b) : b, tps, bound) && before != *bound)
            progress = true;
        } else if (core->tilde) {
          continue;  // ~T admits many types: nothing to infer from it alone
        } else if (Type* s = Subst(core->type, tps, *bound, pos)) {
          b = s;
          progress = true;
        }
      }
    }
  };
  core_pass();
  bool defaulted = false;
  for (size_t i = 0; i < tps.size(); ++i) {
    if ((*bound)[i]) continue;
    Type* best = nullptr;
    // Among the untyped arguments of one parameter, the one with the highest UntypedRank wins.
    // Different kinds are an error when either has rank 0. The winner's default type becomes the
    // binding.
    for (auto& [idx, x] : untyped) {
      if (idx != i) continue;
      if (best && best->kind != x->type->kind &&
          (UntypedRank(best) == 0 || UntypedRank(x->type) == 0)) {
        Error(x->node ? x->node->pos : pos, "mismatched types " + TypeString(best) + " and " +
                                                TypeString(x->type) + " (cannot infer " +
                                                g->names[i] + ")");
        return false;
      }
      if (!best || UntypedRank(x->type) > UntypedRank(best)) best = x->type;
    }
    if (best) {
      (*bound)[i] = types_.Default(best);
      defaulted = true;
    }
  }
  // Defaulted bindings may determine further parameters through their cores.
  if (defaulted) core_pass();
  for (size_t i = 0; i < tps.size(); ++i) {
    if (!(*bound)[i]) {
      Error(pos, "cannot infer " + g->names[i]);
      return false;
    }
  }
  return true;
}

// A call of a generic function: F(args), F[T](args) or pkg.F(args).
void Checker::GenericCall(Node* n, Operand* x, GenericInfo* g) {
  Node* fun = StripParens(n->a);
  GenericParams(g);
  std::vector<Operand> args(n->list.size());
  bool bad = !g->sig;
  for (size_t i = 0; i < n->list.size(); ++i) {
    // A lone argument is checked with RawExpr, so a multi-valued call passes through as a tuple,
    // to be spread below. Types, builtins and package names are rejected as arguments.
    if (n->list.size() == 1) {
      RawExpr(n->list[i], &args[i], nullptr);
      if (args[i].mode == Mode::kType || args[i].mode == Mode::kBuiltin ||
          args[i].mode == Mode::kPackage) {
        Error(n->list[i]->pos, "not an expression");
        args[i].mode = Mode::kInvalid;
      }
    } else {
      Expr(n->list[i], &args[i]);
    }
    bad |= args[i].invalid();
  }
  std::vector<Type*> bound(g->names.size(), nullptr);
  if (fun->kind == NodeKind::kIndex) {
    // Supplying fewer explicit type arguments than parameters is allowed: the rest are inferred.
    // Supplying more is reported.
    if (fun->list.size() > bound.size()) {
      Error(fun->pos, "got " + std::to_string(fun->list.size()) + " type arguments but " +
                          g->obj->name + " has " + std::to_string(bound.size()) +
                          " type parameters");
      bad = true;
    }
    for (size_t i = 0; i < fun->list.size() && i < bound.size(); ++i) {
      bound[i] = TypeExpr(fun->list[i]);
      bad |= bound[i]->kind == Kind::kInvalid;
    }
  }
  if (bad) {
    x->mode = Mode::kInvalid;
    return;
  }
  // f(g()) with a multi-valued g: infer from the results.
  std::vector<Operand> spread;
  const std::vector<Operand>* infer_from = &args;
  if (args.size() == 1 && args[0].type && args[0].type->kind == Kind::kTuple) {
    for (auto& f : args[0].type->fields) {
      Operand y;
      y.mode = Mode::kValue;
      y.type = f.type;
      y.node = n->list[0];
      spread.push_back(y);
    }
    infer_from = &spread;
  }
  // Inference is skipped only when every type argument is written out.
  bool all_given = fun->kind == NodeKind::kIndex && fun->list.size() == bound.size();
  if (!all_given && !Infer(g, &bound, *infer_from, n->flag, n->pos)) {
    x->mode = Mode::kInvalid;
    return;
  }
  Object* inst = Instantiate(g, bound, n->pos);
  if (!inst || !inst->type || inst->type->kind != Kind::kFunc) {
    x->mode = Mode::kInvalid;
    return;
  }
  UseInstance(fun, inst);
  // Parenthesis nodes between n->a and fun take the instance's type too.
  for (Node* p = n->a; p && p != fun; p = p->a) {
    p->type = inst->type;
    p->mode = Mode::kValue;
  }
  Type* sig = inst->type;
  n->call = CallKind::kCall;
  // Argument assignability is checked against the concrete instance signature, which Unify's
  // inexact matching leaves to this step.
  Arguments(n, sig, n->list, n->flag, &args);
  CallResult(sig, x);
}

// Makes the function expression `fun` (F, pkg.F or F[...]) denote the instance.
void Checker::UseInstance(Node* fun, Object* inst) {
  // A qualified pkg.F keeps its selector form but now resolves to the instance. F[...] is
  // rewritten into a plain identifier naming the instance. Same-package instances are recorded as
  // dependencies of the declaration being checked.
  if (fun->kind == NodeKind::kSelector) {
    fun->selector = SelectorKind::kQualified;
    fun->b->obj = inst;
  } else if (fun->kind == NodeKind::kIndex) {
    // The compiler sees a plain reference to the instance.
    fun->kind = NodeKind::kIdent;
    fun->name = inst->name;
    fun->a = nullptr;
    fun->list.clear();
  }
  fun->obj = inst;
  fun->type = inst->type;
  fun->mode = Mode::kValue;
  if (decl_obj_ && inst->pkg == pkg_) decl_obj_->deps.push_back(inst);
}

// F[T1, T2] used as a value or type outside a call.
void Checker::GenericIndex(Node* n, Operand* x, GenericInfo* g) {
  // A generic type written with arguments is handled entirely by TypeExpr.
  if (g->decl->kind == NodeKind::kTypeSpec) {
    x->mode = Mode::kType;
    x->type = TypeExpr(n);
    if (x->type->kind == Kind::kInvalid) x->mode = Mode::kInvalid;
    return;
  }
  std::vector<Type*> targs;
  for (Node* i : n->list) {
    Type* t = TypeExpr(i);
    if (t->kind == Kind::kInvalid) {
      x->mode = Mode::kInvalid;
      return;
    }
    targs.push_back(t);
  }
  GenericParams(g);
  // A partial type-argument list is completed by Infer with no call arguments, so only core types
  // can supply the missing ones.
  if (targs.size() < g->names.size()) {
    // Go 1.19 infers nothing outside calls; core types may still determine the rest.
    std::vector<Type*> bound(g->names.size(), nullptr);
    std::copy(targs.begin(), targs.end(), bound.begin());
    if (!g->sig || !Infer(g, &bound, {}, false, n->pos)) {
      x->mode = Mode::kInvalid;
      return;
    }
    targs = bound;
  }
  Object* inst = Instantiate(g, targs, n->pos);
  if (!inst || !inst->type || inst->type->kind != Kind::kFunc) {
    x->mode = Mode::kInvalid;
    return;
  }
  UseInstance(n, inst);
  x->mode = Mode::kValue;
  x->type = inst->type;
}

// A generic type instantiated in a type expression: List[int].
Type* Checker::GenericTypeExpr(Node* n, GenericInfo* g) {
  // Type expressions get no inference: Instantiate reports any count mismatch, and an invalid
  // argument makes the whole expression invalid.
  if (g->decl->kind != NodeKind::kTypeSpec) {
    Error(n->pos, g->obj->name + " is not a type");
    return types_.Basic(Kind::kInvalid);
  }
  std::vector<Type*> targs;
  bool bad = false;
  for (Node* i : n->list) {
    targs.push_back(TypeExpr(i));
    bad |= targs.back()->kind == Kind::kInvalid;
  }
  if (bad) return types_.Basic(Kind::kInvalid);
  Object* inst = Instantiate(g, targs, n->pos);
  return inst ? inst->type : types_.Basic(Kind::kInvalid);
}

}  // namespace drovo::interp
