// Type expressions.
#include <algorithm>

#include "check/checker_impl.h"

namespace drovo::interp {

// Resolves `n` through TypeExprOrNull, turning the "not a type" null result into a reported error
// and the invalid basic type. It also rejects constraint-only interfaces unless `constraint_ctx_`
// is non-zero, which InterfaceTypeExpr arranges while it resolves embedded elements. On success it
// records the mode and type on the node.
Type* Checker::TypeExpr(Node* n) {
  Type* t = TypeExprOrNull(n);
  if (!t) {
    // A node already marked bad or invalid has had its error reported (for example "undefined: x"
    // sets kInvalid), so a second message is suppressed here.
    if (n->kind != NodeKind::kBad && n->mode != Mode::kInvalid) {
      Error(n->pos,
            (n->kind == NodeKind::kIdent ? n->name : std::string("expression")) + " is not a type");
    }
    return types_.Basic(Kind::kInvalid);
  }
  // A type parameter is let through even when its underlying is such an interface; only the
  // interface type itself is refused.
  if (!constraint_ctx_ && t->kind != Kind::kTypeParam && UKind(t) == Kind::kInterface &&
      Under(t)->comparable_only) {
    Error(n->pos, "cannot use type " + TypeString(t) + " outside a type constraint: interface " +
                      (Under(t)->unions.empty() ? "is (or embeds) comparable"
                                                : "contains type constraints"));
    return types_.Basic(Kind::kInvalid);
  }
  n->mode = Mode::kType;
  n->type = t;
  return t;
}

// Returns nullptr when `n` is not a type expression at all (it names a variable, a function or a
// generic function), leaving the caller to decide. When it is a type but erroneous, it reports the
// error and returns the invalid basic type.
Type* Checker::TypeExprOrNull(Node* n) {
  switch (n->kind) {
    case NodeKind::kIdent: {
      Object* o = scope_->Lookup(n->name);
      if (!o) {
        Error(n->pos, "undefined: " + n->name);
        n->mode = Mode::kInvalid;
        return types_.Basic(Kind::kInvalid);
      }
      // A non-type name gives null rather than an error, so that TypeExpr can say "x is not a
      // type".
      if (o->kind != Object::K::kTypeName) return nullptr;
      n->obj = o;
      if (o->generic) {
        Error(n->pos, "cannot use generic type " + o->name + " without instantiation");
        n->mode = Mode::kInvalid;
        return types_.Basic(Kind::kInvalid);
      }
      // Resolves the declaration on demand, so a type declared later in the source is usable here;
      // a declaration left without a type yields the invalid type.
      ResolveObject(o);
      return o->type ? o->type : types_.Basic(Kind::kInvalid);
    }
    case NodeKind::kSelector: {
      // Only the `pkg.Name` form can denote a type; other selectors fall through as non-types.
      if (n->a->kind != NodeKind::kIdent) return nullptr;
      Object* p = scope_->Lookup(n->a->name);
      if (!p || p->kind != Object::K::kPkgName) return nullptr;
      p->used = true;
      Object* o = p->pkg->scope->LookupLocal(n->b->name);
      // An unexported name of another package is reported exactly like a missing one. Only the
      // first byte is tested: "Foo" passes, "foo" does not.
      if (!o || !std::isupper(static_cast<unsigned char>(n->b->name[0]))) {
        Error(n->b->pos, "undefined: " + n->a->name + "." + n->b->name);
        n->mode = Mode::kInvalid;
        return types_.Basic(Kind::kInvalid);
      }
      if (o->kind != Object::K::kTypeName) return nullptr;
      if (o->generic) {
        Error(n->pos,
              "cannot use generic type " + n->a->name + "." + o->name + " without instantiation");
        n->mode = Mode::kInvalid;
        return types_.Basic(Kind::kInvalid);
      }
      return o->type;
    }
    case NodeKind::kParen:
      return TypeExprOrNull(n->a);
    case NodeKind::kStar: {
      Type* e = TypeExprOrNull(n->a);
      // Propagates null, so `*x` over a value is not taken as a pointer type.
      if (!e) return nullptr;
      return types_.Pointer(e);
    }
    case NodeKind::kArrayType: {
      Type* e = TypeExpr(n->b);
      // A null length node is the slice form `[]T`.
      if (!n->a) return types_.Slice(e);
      if (n->a->kind == NodeKind::kEllipsis) {
        Error(n->a->pos, "invalid use of [...] array (outside a composite literal)");
        return types_.Basic(Kind::kInvalid);
      }
      // ArrayLength returns 0 after reporting a bad length, so the array type is still built; a
      // non-constant `n` in `[n]int` gives `[0]int`.
      return types_.Array(e, ArrayLength(n->a));
    }
    case NodeKind::kMapType: {
      Type* k = TypeExpr(n->a);
      Type* v = TypeExpr(n->b);
      // The key check is skipped when the key or its underlying type is invalid or unresolved, so
      // a bad key expression gets only its own error.
      if (Under(k) && !IsComparable(k) && k->kind != Kind::kInvalid && UKind(k) != Kind::kInvalid) {
        Error(n->a->pos, "invalid map key type " + TypeString(k));
      }
      return types_.Map(k, v);
    }
    case NodeKind::kChanType:
      return types_.Chan(TypeExpr(n->a), n->dir);
    case NodeKind::kFuncType:
      return FuncTypeExpr(n, nullptr);
    case NodeKind::kStructType:
      return StructTypeExpr(n);
    case NodeKind::kInterfaceType:
      return InterfaceTypeExpr(n, nullptr);
    // `G[T]` instantiates a generic type. A generic function's instance is a value, so it gives
    // null. Indexing a non-generic type is reported, and a non-type base such as `a[i]` stays
    // null.
    case NodeKind::kIndex: {
      if (GenericInfo* g = GenericOf(n->a)) {
        if (g->decl->kind != NodeKind::kTypeSpec) return nullptr;
        return GenericTypeExpr(n, g);
      }
      Type* t = TypeExprOrNull(n->a);
      if (t && t->kind != Kind::kInvalid) {
        Error(n->pos, TypeString(t) + " is not a generic type");
        return types_.Basic(Kind::kInvalid);
      }
      return t;
    }
    case NodeKind::kEllipsis: {
      Error(n->pos, "invalid use of ...");
      return types_.Basic(Kind::kInvalid);
    }
    default:
      return nullptr;
  }
}

// Evaluates `n` as a constant and returns 0 after reporting any problem. A typed integer, or an
// untyped constant with an integral value, is accepted: untyped 4.0 gives 4, while 4.5 is
// rejected.
int64_t Checker::ArrayLength(Node* n) {
  Operand x;
  Expr(n, &x);
  if (x.invalid()) return 0;
  if (x.mode != Mode::kConstant) {
    Error(n->pos, "array length " + std::string("must be constant"));
    return 0;
  }
  if (!IsInteger(x.type) && !(x.cv->IsIntegral() && IsUntyped(x.type))) {
    Error(n->pos, "array length must be integer");
    return 0;
  }
  // Negative values, values beyond int64, and values above 1<<40 (1099511627776) are all refused.
  if (x.cv->ToInt() < 0 || !x.cv->FitsInt64() || x.cv->Int64() > (int64_t{1} << 40)) {
    Error(n->pos, "invalid array length " + x.cv->String());
    return 0;
  }
  return x.cv->Int64();
}

// Each parameter group's type is repeated once per name, so `(a, b int, s string)` gives int, int,
// string, and an unnamed group counts once. Results in `list2` follow the same rule.
Type* Checker::FuncTypeExpr(Node* n, Node* recv) {
  (void)recv;
  if (!n->tparams.empty()) {
    Error(n->pos, "methods cannot have type parameters");
  }
  std::vector<Type*> params, results;
  bool variadic = false;
  for (size_t i = 0; i < n->list.size(); ++i) {
    Node* f = n->list[i];
    Node* tn = f->a;
    Type* t;
    if (tn->kind == NodeKind::kEllipsis) {
      // A misplaced `...` is reported, but the signature is still marked variadic and its
      // parameter type becomes `[]T`.
      if (i + 1 != n->list.size() || f->list.size() > 1) {
        Error(tn->pos, "can only use ... with final parameter in list");
      }
      variadic = true;
      t = types_.Slice(TypeExpr(tn->a));
    } else {
      t = TypeExpr(tn);
    }
    size_t count = f->list.empty() ? 1 : f->list.size();
    for (size_t k = 0; k < count; ++k) params.push_back(t);
  }
  for (Node* f : n->list2) {
    Type* t = TypeExpr(f->a);
    size_t count = f->list.empty() ? 1 : f->list.size();
    for (size_t k = 0; k < count; ++k) results.push_back(t);
  }
  return types_.Func(types_.Tuple(params), types_.Tuple(results), variadic);
}

// Builds struct fields in source order. `seen` catches repeated names, except `_`, which may
// repeat. Tags are unquoted from `f->name`. Unexported fields record the declaring package's path.
Type* Checker::StructTypeExpr(Node* n) {
  std::vector<Field> fields;
  std::set<std::string> seen;
  for (Node* f : n->list) {
    Type* t = TypeExpr(f->a);
    std::string tag;
    if (!f->name.empty()) UnquoteLiteral(f->name, &tag);
    if (f->list.empty()) {
      // Embedded: the field name is the type name.
      Node* tn = f->a;
      if (tn->kind == NodeKind::kStar) tn = tn->a;
      // Under this rule, `*pkg.T` is named "T" and `G[int]` is named "G"; any other form becomes
      // "?" and is therefore unexported.
      if (tn->kind == NodeKind::kIndex) tn = tn->a;  // an instance: named after its type
      std::string name = tn->kind == NodeKind::kSelector ? tn->b->name
                         : tn->kind == NodeKind::kIdent  ? tn->name
                                                         : "?";
      Type* base = t->kind == Kind::kPointer ? t->elem : t;
      // Embedding `*T` is refused when T's underlying type is a pointer or an interface.
      if (t->kind == Kind::kPointer &&
          (UKind(base) == Kind::kPointer || UKind(base) == Kind::kInterface)) {
        Error(f->a->pos, "embedded field type cannot be a pointer to an interface");
      }
      // A named type whose underlying type is a pointer, such as `type P *S`, cannot be embedded.
      if (UKind(t) == Kind::kPointer && t->kind == Kind::kNamed) {
        Error(f->a->pos, "embedded field type cannot be a pointer");
      }
      Field fd;
      fd.name = name;
      fd.type = t;
      fd.embedded = true;
      fd.exported = std::isupper(static_cast<unsigned char>(name[0])) != 0;
      fd.tag = tag;
      if (!fd.exported) fd.pkg = pkg_->path;
      if (!seen.insert(name).second && name != "_") Error(f->pos, name + " redeclared");
      fields.push_back(fd);
      continue;
    }
    for (Node* id : f->list) {
      Field fd;
      fd.name = id->name;
      fd.type = t;
      fd.exported = std::isupper(static_cast<unsigned char>(id->name[0])) != 0;
      fd.tag = tag;
      if (!fd.exported) fd.pkg = pkg_->path;
      if (!seen.insert(id->name).second && id->name != "_")
        Error(id->pos, id->name + " redeclared");
      fields.push_back(fd);
    }
  }
  return types_.Struct(std::move(fields));
}

// `add` keys methods by name: a repeat with an identical signature is merged silently, and one
// with a differing signature is reported. The provisional empty underlying lets method signatures
// mention `named` before the interface is complete.
Type* Checker::InterfaceTypeExpr(Node* n, Type* named) {
  std::vector<Method> methods;
  bool comparable_only = false;
  auto add = [&](const Method& m, Pos pos) {
    for (auto& e : methods) {
      if (e.name == m.name) {
        if (!Identical(e.sig, m.sig)) Error(pos, "duplicate method " + m.name);
        return;
      }
    }
    methods.push_back(m);
  };
  // Declared methods first so that a recursive reference through an embedded interface sees
  // them; embedded interfaces are resolved afterwards.
  if (named) {
    // Provisional underlying for self-references in method signatures.
    named->underlying = types_.Interface({});
  }
  for (Node* f : n->list) {
    if (f->list.empty()) continue;
    Method m;
    m.name = f->list[0]->name;
    m.sig = FuncTypeExpr(f->a, nullptr);
    add(m, f->list[0]->pos);
  }
  std::vector<std::vector<TypeTerm>> unions;
  bool needs_comparable = false;
  for (Node* f : n->list) {
    if (!f->list.empty()) continue;
    if (f->a->kind == NodeKind::kBinary || f->a->kind == NodeKind::kUnary) {
      // With `all` set, the union admits every type, so no term list is kept; the interface is
      // still constraint-only.
      comparable_only = true;  // a type-set constraint: only usable as a constraint
      std::vector<TypeTerm> terms;
      bool all = false;
      UnionTerms(f->a, &terms, &all);
      if (!all) unions.push_back(std::move(terms));
      continue;
    }
    ++constraint_ctx_;  // embedding a constraint interface is how constraints are built
    Type* t = TypeExpr(f->a);
    --constraint_ctx_;
    // An interface that directly embeds itself is refused.
    if (t == named) {
      Error(f->a->pos, "invalid recursive type " + named->name);
      continue;
    }
    Type* u = Under(t);
    // A null underlying type means the embedded type is still being resolved.
    if (!u) {
      Error(f->a->pos, "invalid recursive type: " + TypeString(t));
      continue;
    }
    // A non-interface embedded type T becomes the one-term union {T}. Invalid types add nothing,
    // since they have already been reported.
    if (u->kind != Kind::kInterface) {
      if (u->kind != Kind::kInvalid) {
        comparable_only = true;
        unions.push_back({TypeTerm{t, false}});
      }
      continue;
    }
    // The embedded interface's flags, term lists and methods are merged into this one. Each of its
    // term lists is kept as a separate entry.
    comparable_only |= u->comparable_only;
    needs_comparable |= u->needs_comparable;
    for (auto& un : u->unions) unions.push_back(un);
    for (auto& m : u->methods) add(m, f->a->pos);
  }
  return types_.Interface(std::move(methods), comparable_only, std::move(unions), needs_comparable);
}

}  // namespace drovo::interp
