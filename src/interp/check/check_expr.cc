// Expressions.
#include <algorithm>

#include "check/checker_impl.h"

namespace drovo::interp {

namespace {
// Builds the operand wording used in error messages. A basic literal gives "1 (untyped int
// constant)". A named constant shows its value, as "k (untyped int constant 1)". An untyped nil
// gives just "nil". Anything else is "x (variable of type int)" or "(value of type T)". The
// identifier prefix appears only when the operand's node is a bare identifier.
std::string Describe(const Operand& x) {
  std::string what = x.node && x.node->kind == NodeKind::kIdent ? x.node->name + " " : "";
  if (x.mode == Mode::kConstant) {
    if (x.node && x.node->kind == NodeKind::kBasicLit)
      return x.node->name + " (" +
             (IsUntyped(x.type) ? TypeString(x.type) + " constant)"
                                : "constant of type " + TypeString(x.type) + ")");
    return what + "(" +
           (IsUntyped(x.type)
                ? TypeString(x.type) + " constant " + x.cv->String() + ")"
                : "constant " + x.cv->String() + " of type " + TypeString(x.type) + ")");
  }
  if (x.type && x.type->kind == Kind::kUntypedNil) return "nil";
  std::string kind = x.mode == Mode::kVariable ? "variable" : "value";
  return what + "(" + kind + " of type " + TypeString(x.type) + ")";
}

// Walks from an addressed expression down to the variable it ultimately names and sets captured on
// it, so the variable is kept where a pointer can reach it. The walk passes through parentheses,
// field selections and array indexes. It stops without marking at a field reached through a
// pointer, or at an index of a slice, map or pointer, because the element then lives outside the
// base variable.
void MarkAddressTaken(Node* n) {
  while (n && (n->kind == NodeKind::kParen || n->kind == NodeKind::kSelector ||
               n->kind == NodeKind::kIndex)) {
    if (n->kind == NodeKind::kSelector) {
      // Through a pointer the base variable itself need not live in a cell.
      if (n->selector == SelectorKind::kField && UKind(n->a->type) == Kind::kPointer) return;
    }
    if (n->kind == NodeKind::kIndex && UKind(n->a->type) != Kind::kArray) return;
    n = n->a;
  }
  // Only a variable object is marked. Constants, functions and unresolved names are left
  // untouched.
  if (n && n->kind == NodeKind::kIdent && n->obj && n->obj->kind == Object::K::kVar)
    n->obj->captured = true;
}
}  // namespace

// Single-value context. RawExpr may yield a type, a built-in, a package, no value or a tuple. Each
// of these is reported and turned invalid here. The tuple test skips invalid operands so an
// earlier failure is not reported twice.
void Checker::Expr(Node* n, Operand* x, Type* hint) {
  RawExpr(n, x, hint);
  if (x->mode == Mode::kType) {
    Error(n->pos, TypeString(x->type) + " (type) is not an expression");
    x->mode = Mode::kInvalid;
  } else if (x->mode == Mode::kBuiltin) {
    Error(n->pos, n->name + " (built-in function) must be called");
    x->mode = Mode::kInvalid;
  } else if (x->mode == Mode::kPackage) {
    Error(n->pos, "use of package " + n->name + " without selector");
    x->mode = Mode::kInvalid;
  } else if (x->mode == Mode::kNoValue) {
    Error(n->pos, "(no value) used as value");
    x->mode = Mode::kInvalid;
  } else if (x->type && x->type->kind == Kind::kTuple && x->mode != Mode::kInvalid) {
    Error(n->pos, "multiple-value in single-value context");
    x->mode = Mode::kInvalid;
  }
  // RawExpr already stored a mode on the node; this overwrites it so the node also records the
  // invalidation made above.
  n->mode = x->mode;
}

// Like Expr but lets type, built-in and package operands through unchanged. Selector, Index, Star
// and Call use it because their base may legitimately be a type or a package.
void Checker::ExprOrType(Node* n, Operand* x) {
  RawExpr(n, x, nullptr);
  n->mode = x->mode;
}

// Multi-valued expressions: calls returning several results, and comma-ok forms.
void Checker::MultiExpr(Node* n, std::vector<Operand>* out) {
  // A tuple result is expanded into one kValue operand per result, all pointing at n, so g()
  // returning (int, error) yields two operands. An invalid expression still yields a single
  // operand, so out is never left empty.
  Operand x;
  RawExpr(n, &x, nullptr);
  out->clear();
  if (x.invalid()) {
    out->push_back(x);
    return;
  }
  if (x.type && x.type->kind == Kind::kTuple) {
    for (auto& f : x.type->fields) {
      Operand y;
      y.mode = Mode::kValue;
      y.type = f.type;
      y.node = n;
      out->push_back(y);
    }
    return;
  }
  if (x.mode == Mode::kNoValue) {
    Error(n->pos, "(no value) used as value");
    x.mode = Mode::kInvalid;
  }
  out->push_back(x);
}

// Central dispatcher: resets x, hands off by node kind, then copies mode, type and constant value
// onto the node for later passes.
void Checker::RawExpr(Node* n, Operand* x, Type* hint) {
  *x = Operand{};
  x->node = n;
  switch (n->kind) {
    case NodeKind::kBad:
      x->mode = Mode::kInvalid;
      break;
    case NodeKind::kIdent:
      Ident(n, x);
      break;
    case NodeKind::kBasicLit:
      BasicLit(n, x);
      break;
    case NodeKind::kCompositeLit:
      CompositeLit(n, x, hint);
      break;
    case NodeKind::kFuncLit:
      FuncLit(n, x);
      break;
    case NodeKind::kParen: {
      // Parentheses are transparent. The inner mode, type and constant flow through, so (v) stays
      // a variable and (1) stays a constant. The node is then pointed back at the paren itself.
      RawExpr(n->a, x, hint);
      x->node = n;
      break;
    }
    case NodeKind::kSelector:
      Selector(n, x);
      break;
    case NodeKind::kIndex:
      Index(n, x);
      break;
    case NodeKind::kSliceExpr:
      SliceExpr(n, x);
      break;
    case NodeKind::kTypeAssert:
      TypeAssert(n, x);
      break;
    case NodeKind::kCall:
      Call(n, x);
      break;
    case NodeKind::kStar:
      Star(n, x);
      break;
    case NodeKind::kUnary:
      Unary(n, x, hint);
      break;
    case NodeKind::kBinary:
      Binary(n, x, hint);
      break;
    case NodeKind::kKeyValue:
      Error(n->pos, "unexpected key:value expression");
      x->mode = Mode::kInvalid;
      break;
    // Type literals used in expression position become type operands, which Expr rejects and
    // ExprOrType accepts, as in a conversion []byte(s).
    case NodeKind::kArrayType:
    case NodeKind::kStructType:
    case NodeKind::kFuncType:
    case NodeKind::kInterfaceType:
    case NodeKind::kMapType:
    case NodeKind::kChanType: {
      x->mode = Mode::kType;
      x->type = TypeExpr(n);
      break;
    }
    case NodeKind::kEllipsis:
      Error(n->pos, "invalid use of ...");
      x->mode = Mode::kInvalid;
      break;
    default:
      Error(n->pos, "expression expected");
      x->mode = Mode::kInvalid;
      break;
  }
  // Invalid operands always get the invalid basic type, so callers can read x->type without a null
  // check.
  if (x->mode == Mode::kInvalid) x->type = types_.Basic(Kind::kInvalid);
  n->mode = x->mode;
  n->type = x->type;
  n->cv = x->cv;
}

void Checker::Ident(Node* n, Operand* x) {
  // The blank identifier may only be assigned to, never read.
  if (n->name == "_") {
    Error(n->pos, "cannot use _ as value");
    x->mode = Mode::kInvalid;
    return;
  }
  Object* o = scope_->Lookup(n->name);
  if (!o) {
    Error(n->pos, "undefined: " + n->name);
    x->mode = Mode::kInvalid;
    return;
  }
  n->obj = o;
  // Reading a package-level variable or function while checking a declaration records it as a
  // dependency of that declaration.
  if (o->pkg == pkg_ && (o->kind == Object::K::kVar || o->kind == Object::K::kFunc) && o->global) {
    if (decl_obj_) decl_obj_->deps.push_back(o);
  }
  // Functions of this package are recorded as dependencies whether or not they are marked global.
  if (o->kind == Object::K::kFunc && o->pkg == pkg_ && decl_obj_) decl_obj_->deps.push_back(o);
  // Called before the switch reads o->type and o->cv, so that the object's type and constant value
  // are settled by the time they are read.
  ResolveObject(o);
  switch (o->kind) {
    case Object::K::kConst:
      // The universe iota, with a null package, takes the current value of iota_, which is
      // negative outside a constant declaration. In the third spec of a const block iota_ is 2, so
      // iota yields constant 2.
      if (o->name == "iota" && o->pkg == nullptr) {
        if (iota_ < 0) {
          Error(n->pos, "cannot use iota outside constant declaration");
          x->mode = Mode::kInvalid;
          return;
        }
        x->mode = Mode::kConstant;
        x->type = o->type;
        x->cv = std::make_shared<Constant>(Constant::Int64(iota_));
        return;
      }
      // A constant whose value or type failed to resolve becomes invalid instead of carrying a
      // null value.
      x->mode = o->cv ? Mode::kConstant : Mode::kInvalid;
      x->type = o->type;
      x->cv = o->cv;
      if (!o->type || o->type->kind == Kind::kInvalid) x->mode = Mode::kInvalid;
      return;
    case Object::K::kTypeName:
      if (o->generic) {
        Error(n->pos, "cannot use generic type " + o->name + " without instantiation");
        x->mode = Mode::kInvalid;
        return;
      }
      x->mode = Mode::kType;
      x->type = o->type;
      return;
    case Object::K::kVar:
      o->used = true;
      x->mode = Mode::kVariable;
      x->type = o->type;
      if (!o->type || o->type->kind == Kind::kInvalid) x->mode = Mode::kInvalid;
      // A local variable owned by another function is a free variable here. Each FuncInfo from the
      // current one up to, but not including, the owner lists it once. A variable of F used inside
      // F.func1.1 is added to F.func1.1 and to F.func1; std::find keeps the lists free of
      // duplicates.
      if (!o->global && func_ && o->owner && o->owner != func_) {
        o->captured = true;
        for (FuncInfo* fi = func_; fi && fi != o->owner; fi = fi->parent) {
          if (std::find(fi->free_vars.begin(), fi->free_vars.end(), o) == fi->free_vars.end()) {
            fi->free_vars.push_back(o);
          }
        }
      }
      return;
    case Object::K::kFunc:
      if (o->generic) {
        Error(n->pos, "cannot use generic function " + o->name + " without instantiation");
        x->mode = Mode::kInvalid;
        return;
      }
      x->mode = Mode::kValue;
      x->type = o->type;
      if (!o->type || o->type->kind == Kind::kInvalid) x->mode = Mode::kInvalid;
      return;
    // Built-ins and package names carry no type; Expr rejects them unless a call or selector
    // consumes them.
    case Object::K::kBuiltin:
      x->mode = Mode::kBuiltin;
      return;
    case Object::K::kPkgName:
      o->used = true;
      x->mode = Mode::kPackage;
      return;
    case Object::K::kNil:
      x->mode = Mode::kValue;
      x->type = types_.Basic(Kind::kUntypedNil);
      return;
  }
}

void Checker::BasicLit(Node* n, Operand* x) {
  // String literals are unquoted into their byte value and become untyped string constants; an
  // unquoting failure is reported.
  if (n->op == Tok::kString) {
    std::string s;
    if (!UnquoteLiteral(n->name, &s)) {
      Error(n->pos, "invalid string literal");
      x->mode = Mode::kInvalid;
      return;
    }
    x->mode = Mode::kConstant;
    x->type = types_.Basic(Kind::kUntypedString);
    x->cv = std::make_shared<Constant>(Constant::String(std::move(s)));
    return;
  }
  // Other literals are parsed by token kind; a null result covers malformed text and values too
  // large for the constant representation.
  auto c = Constant::FromLiteral(n->op, n->name);
  if (!c) {
    Error(n->pos, "invalid or too large literal " + n->name);
    x->mode = Mode::kInvalid;
    return;
  }
  x->mode = Mode::kConstant;
  x->cv = std::make_shared<Constant>(std::move(*c));
  // Each literal token maps to its untyped kind, for example 'a' to untyped rune and 1i to untyped
  // complex.
  switch (n->op) {
    case Tok::kInt:
      x->type = types_.Basic(Kind::kUntypedInt);
      break;
    case Tok::kFloat:
      x->type = types_.Basic(Kind::kUntypedFloat);
      break;
    case Tok::kImag:
      x->type = types_.Basic(Kind::kUntypedComplex);
      break;
    case Tok::kChar:
      x->type = types_.Basic(Kind::kUntypedRune);
      break;
    default:
      x->type = types_.Basic(Kind::kInvalid);
      break;
  }
}

void Checker::FuncLit(Node* n, Operand* x) {
  Type* sig = FuncTypeExpr(n->a, nullptr);
  FuncInfo* parent = func_;
  // Go's names: F.func1 for a literal in F, F.func1.1 for one inside that literal.
  bool in_literal = parent && parent->decl && parent->decl->kind == NodeKind::kFuncLit;
  // Top-level literals count per package, as in p.glob.func1. Nested ones count per enclosing
  // function: the second literal directly in F is F.func2, and the first literal inside F.func2 is
  // F.func2.1.
  std::string name = !parent      ? pkg_->name + ".glob.func" + std::to_string(++global_lits_)
                     : in_literal ? parent->name + "." + std::to_string(++parent->lit_count)
                                  : parent->name + ".func" + std::to_string(++parent->lit_count);
  FuncInfo* fi = NewFuncInfo(name, n, sig, parent);
  Scope* fscope = NewScope(scope_);
  fscope->is_func_scope = true;
  // Parameters are declared while func_ is the new literal, so they are owned by it. func_ is then
  // set back to the parent before the body is checked.
  func_ = fi;
  DeclareParams(fi, nullptr, n->a, fscope);
  func_ = parent;
  n->b->scope = fscope;
  // Loop and switch depth restart at zero so that break and continue inside the literal cannot
  // bind to statements of the enclosing function. Both are restored afterwards.
  int saved_loop = loop_depth_, saved_switch = switch_depth_;
  loop_depth_ = switch_depth_ = 0;
  CheckFuncBody(fi, n->b);
  loop_depth_ = saved_loop;
  switch_depth_ = saved_switch;
  // The literal's node records its FuncInfo and clears path and obj, which may still hold values
  // from a previous check.
  n->path.clear();
  n->obj = nullptr;
  n->func = fi;
  x->mode = Mode::kValue;
  x->type = sig;
}

void Checker::CompositeLit(Node* n, Operand* x, Type* hint) {
  // The literal's type comes from its explicit type, from a [...]T element type, or from the hint
  // given by an enclosing literal when the type is elided.
  Type* t = nullptr;
  bool open_array = false;
  if (n->a) {
    if (n->a->kind == NodeKind::kArrayType && n->a->a && n->a->a->kind == NodeKind::kEllipsis) {
      t = TypeExpr(n->a->b);
      open_array = true;
    } else {
      t = TypeExpr(n->a);
    }
  } else if (hint) {
    t = hint;
    // A pointer hint such as *T, as in []*T{{...}}, means the element is &T{...} written short.
    // The body is checked against T, elided_pointer is flagged and *T is returned at the end.
    if (UKind(t) == Kind::kPointer) {
      n->elided_pointer = true;
      t = Under(t)->elem;
    }
  } else {
    Error(n->pos, "invalid composite literal type: missing type");
    x->mode = Mode::kInvalid;
    return;
  }
  Type* u = open_array ? nullptr : Under(t);
  n->path.clear();
  if (open_array || (u && (u->kind == Kind::kArray || u->kind == Kind::kSlice))) {
    Type* elem = open_array ? t : u->elem;
    // idx is the position of the next element and max is one past the highest position seen. For
    // [...]int{5: 1, 2} the positions are 5 and 6, so max is 7, the type becomes [7]int and path
    // holds {5, 6}.
    int64_t idx = 0, max = 0;
    // Only fixed arrays have a bound; slices and open arrays use -1, which disables the bounds
    // check.
    int64_t limit = (!open_array && u->kind == Kind::kArray) ? u->len : -1;
    std::set<int64_t> seen;
    for (Node* e : n->list) {
      Node* v = e;
      // A key must be a non-negative integer constant that fits int64. It moves idx; a bad key is
      // reported and the element keeps the current position.
      if (e->kind == NodeKind::kKeyValue) {
        Operand k;
        Expr(e->a, &k);
        if (k.mode == Mode::kConstant && k.cv->IsIntegral() && k.cv->FitsInt64() &&
            k.cv->Int64() >= 0) {
          idx = k.cv->Int64();
        } else if (!k.invalid()) {
          Error(e->a->pos, "index must be non-negative integer constant");
        }
        v = e->b;
      }
      if (limit >= 0 && idx >= limit) {
        Error(v->pos,
              "index " + std::to_string(idx) + " out of bounds [0:" + std::to_string(limit) + "]");
      }
      // Duplicate positions are reported but still recorded in path.
      if (!seen.insert(idx).second)
        Error(e->pos, "duplicate index " + std::to_string(idx) + " in array or slice literal");
      n->path.push_back(static_cast<int>(idx));
      Operand y;
      Expr(v, &y, elem);
      if (!y.invalid()) Assign(&y, elem, "array or slice literal");
      ++idx;
      max = std::max(max, idx);
      // Stops after index 2^31 so positions stay within the int range used for path.
      if (idx > (int64_t{1} << 31)) break;
    }
    if (open_array) t = types_.Array(elem, max);
    n->elements = max;
  } else if (u && u->kind == Kind::kStruct) {
    // The first element decides between keyed and positional form. An empty literal takes the
    // positional branch and checks nothing.
    if (!n->list.empty() && n->list[0]->kind == NodeKind::kKeyValue) {
      std::set<int> seen;
      for (Node* e : n->list) {
        if (e->kind != NodeKind::kKeyValue || e->a->kind != NodeKind::kIdent) {
          Error(e->pos, "mixture of field:value and value elements in struct literal");
          continue;
        }
        int index = -1;
        // Field lookup is by exact name among the struct's own fields, and the last field with a
        // matching name wins. path receives field indices in source order, so S{b: 1, a: 2} gives
        // {1, 0} when a is field 0.
        for (size_t i = 0; i < u->fields.size(); ++i)
          if (u->fields[i].name == e->a->name) index = static_cast<int>(i);
        if (index < 0) {
          Error(e->a->pos,
                "unknown field " + e->a->name + " in struct literal of type " + TypeString(t));
          continue;
        }
        if (!seen.insert(index).second)
          Error(e->a->pos, "duplicate field name " + e->a->name + " in struct literal");
        n->path.push_back(index);
        Operand y;
        Expr(e->b, &y, u->fields[index].type);
        if (!y.invalid()) Assign(&y, u->fields[index].type, "struct literal");
      }
    } else {
      for (size_t i = 0; i < n->list.size(); ++i) {
        Node* e = n->list[i];
        if (e->kind == NodeKind::kKeyValue) {
          Error(e->pos, "mixture of field:value and value elements in struct literal");
          continue;
        }
        if (i >= u->fields.size()) {
          Error(e->pos, "too many values in struct literal of type " + TypeString(t));
          break;
        }
        n->path.push_back(static_cast<int>(i));
        Operand y;
        Expr(e, &y, u->fields[i].type);
        if (!y.invalid()) Assign(&y, u->fields[i].type, "struct literal");
      }
      // A non-empty positional literal must give every field; an empty T{} is allowed.
      if (!n->list.empty() && n->list.size() < u->fields.size()) {
        Error(n->list.back()->pos, "too few values in struct literal of type " + TypeString(t));
      }
    }
  } else if (u && u->kind == Kind::kMap) {
    // Map literals need a key on every element. Keys are checked against the key type and values
    // against the element type, each with its type as hint.
    for (Node* e : n->list) {
      if (e->kind != NodeKind::kKeyValue) {
        Error(e->pos, "missing key in map literal");
        continue;
      }
      Operand k, v;
      Expr(e->a, &k, u->key);
      if (!k.invalid()) Assign(&k, u->key, "map literal");
      Expr(e->b, &v, u->elem);
      if (!v.invalid()) Assign(&v, u->elem, "map literal");
    }
  } else {
    if (u && u->kind != Kind::kInvalid)
      Error(n->pos, "invalid composite literal type " + TypeString(t));
    x->mode = Mode::kInvalid;
    return;
  }
  x->mode = Mode::kValue;
  x->type = n->elided_pointer ? types_.Pointer(t) : t;
  n->obj = nullptr;
  // type2 keeps the literal's own type even when x->type is the pointer of an elided &T.
  n->type2 = t;
}

void Checker::Selector(Node* n, Operand* x) {
  const std::string& sel = n->b->name;
  // Qualified identifier.
  if (n->a->kind == NodeKind::kIdent) {
    // A base identifier that resolves to an imported package makes this a qualified name. Only
    // names whose first byte is upper case are reachable.
    Object* p = scope_->Lookup(n->a->name);
    if (p && p->kind == Object::K::kPkgName) {
      p->used = true;
      n->a->obj = p;
      n->a->mode = Mode::kPackage;
      Object* o = p->pkg->scope->LookupLocal(sel);
      if (!o || !std::isupper(static_cast<unsigned char>(sel[0]))) {
        Error(n->b->pos, o ? "name " + sel + " not exported by package " + p->pkg->name
                           : "undefined: " + n->a->name + "." + sel);
        x->mode = Mode::kInvalid;
        return;
      }
      if (o->generic) {
        Error(n->pos, std::string("cannot use generic ") +
                          (o->kind == Object::K::kFunc ? "function " : "type ") + n->a->name + "." +
                          sel + " without instantiation");
        x->mode = Mode::kInvalid;
        return;
      }
      n->selector = SelectorKind::kQualified;
      n->obj = o;
      n->b->obj = o;
      ResolveObject(o);
      // The mode follows the kind of the imported object; only constants carry a value.
      switch (o->kind) {
        case Object::K::kConst:
          x->mode = Mode::kConstant;
          x->cv = o->cv;
          break;
        case Object::K::kTypeName:
          x->mode = Mode::kType;
          break;
        case Object::K::kVar:
          x->mode = Mode::kVariable;
          break;
        case Object::K::kFunc:
          x->mode = Mode::kValue;
          break;
        case Object::K::kBuiltin:
          x->mode = Mode::kBuiltin;
          break;
        default:
          x->mode = Mode::kInvalid;
          break;
      }
      x->type = o->type;
      return;
    }
  }
  Operand base;
  ExprOrType(n->a, &base);
  if (base.invalid()) {
    x->mode = Mode::kInvalid;
    return;
  }
  if (base.mode == Mode::kType) {
    // Method expression T.m / (*T).m.
    Selection s = LookupFieldOrMethod(base.type, false, sel, pkg_->path);
    // Method expression: T.m becomes a function taking the receiver first. If m has signature
    // (int) string, the expression T.m has type func(T, int) string.
    if (s.kind != Selection::K::kMethod) {
      Error(n->b->pos, TypeString(base.type) + "." + sel + " undefined (type " +
                           TypeString(base.type) + " has no method " + sel + ")");
      x->mode = Mode::kInvalid;
      return;
    }
    // A pointer-receiver method reached without an embedded pointer must be named through (*T).m.
    if (s.pointer_recv && !s.indirect && base.type->kind != Kind::kPointer) {
      Error(n->pos, "invalid method expression " + TypeString(base.type) + "." + sel +
                        " (needs pointer receiver (*" + TypeString(base.type) + ")." + sel + ")");
      x->mode = Mode::kInvalid;
      return;
    }
    std::vector<Type*> params{base.type};
    for (auto& f : s.type->params->fields) params.push_back(f.type);
    x->mode = Mode::kValue;
    x->type = types_.Func(types_.Tuple(params), s.type->results, s.type->variadic);
    n->selector = SelectorKind::kMethodExpr;
    n->path = s.path;
    n->obj = s.method;
    if (s.method && decl_obj_) decl_obj_->deps.push_back(s.method);
    return;
  }
  if (base.mode == Mode::kPackage || base.mode == Mode::kBuiltin || base.mode == Mode::kNoValue) {
    Error(n->pos, "invalid use of selector");
    x->mode = Mode::kInvalid;
    return;
  }
  if (base.type->kind == Kind::kTuple) {
    Error(n->a->pos, "multiple-value in single-value context");
    x->mode = Mode::kInvalid;
    return;
  }
  // Field and method lookup starts from the base type. Whether the base is a variable tells the
  // lookup if its address may be taken.
  Selection s = LookupFieldOrMethod(base.type, base.mode == Mode::kVariable, sel, pkg_->path);
  if (s.kind == Selection::K::kNone || s.kind == Selection::K::kAmbiguous) {
    Error(n->b->pos, s.kind == Selection::K::kAmbiguous ? "ambiguous selector " + sel
                     : TypeString(base.type) == "<nil>"
                         ? "undefined: " + sel
                         : "x." + sel + " undefined (type " + TypeString(base.type) +
                               " has no field or method " + sel + ")");
    x->mode = Mode::kInvalid;
    return;
  }
  n->path = s.path;
  if (s.kind == Selection::K::kField) {
    n->path.push_back(s.index);
    n->selector = SelectorKind::kField;
    // A field is addressable when the base is a variable, when it is reached through an embedded
    // pointer, or when the base itself is a pointer. p.f is a variable even if p is a call result.
    bool addressable =
        base.mode == Mode::kVariable || s.indirect || UKind(base.type) == Kind::kPointer;
    x->mode = addressable ? Mode::kVariable : Mode::kValue;
    x->type = s.type;
    return;
  }
  // Method value or call.
  n->selector = SelectorKind::kMethod;
  // Method value or method call: the method object is stored on the node and recorded as a
  // dependency of the current declaration.
  n->obj = s.method;
  if (s.method && decl_obj_) decl_obj_->deps.push_back(s.method);
  // Calling a pointer method on a non-pointer needs &base. That works only for a variable, which
  // is then marked address-taken.
  if (s.pointer_recv && !s.indirect && UKind(base.type) != Kind::kPointer) {
    if (base.mode != Mode::kVariable) {
      Error(n->pos, "cannot call pointer method " + sel + " on " + TypeString(base.type));
      x->mode = Mode::kInvalid;
      return;
    }
    MarkAddressTaken(n->a);
  }
  x->mode = Mode::kValue;
  x->type = s.type;
}

// Checks an index expression against int. It returns the index when it is a valid constant and -1
// when it is not constant or is rejected. max is the exclusive bound for constant indexes, and -1
// means there is none.
int64_t Checker::IndexValue(Node* n, int64_t max, bool) {
  Operand x;
  Expr(n, &x, types_.Basic(Kind::kInt));
  if (x.invalid()) return -1;
  if (x.mode == Mode::kConstant) {
    // Constant checks run in order: integral, then non-negative, then fits int64, then within max.
    // An index of 3 on a length-3 array is reported as out of bounds [0:3] but still returns 3.
    if (!x.cv->IsIntegral() || (!IsInteger(x.type) && !IsUntyped(x.type))) {
      Error(n->pos, "invalid argument: index " + x.cv->String() + " must be integer");
      return -1;
    }
    if (x.cv->ToInt() < 0) {
      Error(n->pos, "invalid argument: index " + x.cv->String() +
                        " (constant of type int) must not be negative");
      return -1;
    }
    if (!x.cv->FitsInt64()) {
      Error(n->pos, "index " + x.cv->String() + " overflows int");
      return -1;
    }
    if (IsUntyped(x.type)) ConvertUntyped(&x, types_.Basic(Kind::kInt));
    int64_t v = x.cv->Int64();
    if (max >= 0 && v >= max) {
      Error(n->pos, "invalid argument: index " + std::to_string(v) +
                        " out of bounds [0:" + std::to_string(max) + "]");
    }
    return v;
  }
  if (!IsInteger(x.type)) {
    Error(n->pos, "invalid argument: index " + Describe(x) + " must be integer");
    return -1;
  }
  // Non-constant untyped operands, such as a shift result, are given type int here.
  if (IsUntyped(x.type)) ConvertUntyped(&x, types_.Basic(Kind::kInt));
  return -1;
}

void Checker::Index(Node* n, Operand* x) {
  // An indexed generic name is an instantiation and is handled separately.
  if (GenericInfo* g = GenericOf(n->a)) {
    GenericIndex(n, x, g);
    return;
  }
  Operand base;
  ExprOrType(n->a, &base);
  if (base.invalid()) {
    x->mode = Mode::kInvalid;
    // Index expressions are still checked so that their own errors are reported and the names in
    // them are marked used.
    for (Node* i : n->list) {
      Operand y;
      RawExpr(i, &y, nullptr);
    }
    return;
  }
  // A type base or several indexes would be an instantiation of a type, which this path does not
  // handle.
  if (base.mode == Mode::kType || n->list.size() != 1) {
    Error(n->pos, "generic instantiation is not supported yet");
    x->mode = Mode::kInvalid;
    return;
  }
  if (base.mode != Mode::kConstant && base.mode != Mode::kVariable && base.mode != Mode::kValue &&
      base.mode != Mode::kCommaOk && base.mode != Mode::kMapIndex) {
    Error(n->pos, "invalid operation: cannot index expression");
    x->mode = Mode::kInvalid;
    return;
  }
  Type* u = Under(base.type);
  Node* idx = n->list[0];
  switch (u->kind) {
    case Kind::kString:
    case Kind::kUntypedString: {
      // Only a constant string has a known length to bound the index.
      int64_t max = base.mode == Mode::kConstant ? static_cast<int64_t>(base.cv->s.size()) : -1;
      int64_t i = IndexValue(idx, max);
      if (base.mode == Mode::kConstant && i >= 0 && i < max) {
        x->mode = Mode::kConstant;
        x->cv =
            std::make_shared<Constant>(Constant::Int64(static_cast<unsigned char>(base.cv->s[i])));
      } else {
        x->mode = Mode::kValue;
      }
      if (IsUntyped(base.type)) ConvertUntyped(&base, types_.Basic(Kind::kString));
      x->type = types_.byte_type;
      // The result of indexing a string is always a non-constant byte value, even for a constant
      // string and index.
      if (x->mode == Mode::kConstant) x->mode = Mode::kValue, x->cv.reset();
      return;
    }
    case Kind::kArray:
      IndexValue(idx, u->len);
      // Indexing an array yields a variable only if the array itself is one, so f()[0] cannot be
      // assigned.
      x->mode = base.mode == Mode::kVariable ? Mode::kVariable : Mode::kValue;
      x->type = u->elem;
      return;
    case Kind::kPointer:
      // p[i] on a pointer to an array is (*p)[i]. It is always assignable and bounded by the array
      // length.
      if (UKind(u->elem) == Kind::kArray) {
        IndexValue(idx, Under(u->elem)->len);
        x->mode = Mode::kVariable;
        x->type = Under(u->elem)->elem;
        return;
      }
      break;
    case Kind::kSlice:
      IndexValue(idx, -1);
      x->mode = Mode::kVariable;
      x->type = u->elem;
      return;
    case Kind::kMap: {
      Operand k;
      Expr(idx, &k, u->key);
      if (!k.invalid()) Assign(&k, u->key, "map index");
      // kMapIndex lets the caller accept the v, ok := m[k] form; the key is checked against the
      // map's key type.
      x->mode = Mode::kMapIndex;
      x->type = u->elem;
      return;
    }
    default:
      break;
  }
  Error(n->pos, "invalid operation: cannot index " + Describe(base));
  x->mode = Mode::kInvalid;
}

void Checker::SliceExpr(Node* n, Operand* x) {
  Operand base;
  Expr(n->a, &base);
  if (base.invalid()) {
    x->mode = Mode::kInvalid;
    return;
  }
  Type* u = Under(base.type);
  int64_t length = -1;
  switch (u->kind) {
    case Kind::kString:
    case Kind::kUntypedString:
      // n->flag marks the three-index form a[lo:hi:max], which strings do not allow.
      if (n->flag) {
        Error(n->pos, "invalid operation: 3-index slice of string");
        x->mode = Mode::kInvalid;
        return;
      }
      if (base.mode == Mode::kConstant) length = static_cast<int64_t>(base.cv->s.size());
      if (IsUntyped(base.type)) ConvertUntyped(&base, types_.Basic(Kind::kString));
      x->type = IsUntyped(base.type) ? types_.Basic(Kind::kString) : base.type;
      break;
    case Kind::kArray:
      // Slicing an array needs its address, so the array must be a variable and is marked
      // address-taken.
      if (base.mode != Mode::kVariable) {
        Error(n->pos, "invalid operation: " + std::string("cannot slice unaddressable value"));
        x->mode = Mode::kInvalid;
        return;
      }
      MarkAddressTaken(n->a);
      length = u->len;
      x->type = types_.Slice(u->elem);
      break;
    case Kind::kPointer:
      if (UKind(u->elem) == Kind::kArray) {
        length = Under(u->elem)->len;
        x->type = types_.Slice(Under(u->elem)->elem);
        break;
      }
      [[fallthrough]];
    default:
      if (u->kind == Kind::kSlice) {
        x->type = base.type;
        break;
      }
      Error(n->pos, "cannot slice " + Describe(base));
      x->mode = Mode::kInvalid;
      return;
  }
  // Bounds are length + 1 because a slice index may equal the length: "abc"[1:4] fails since 4 >=
  // 4. prev tracks the last constant index, so a[3:1] reports "1 < 3"; non-constant indexes return
  // -1 and are skipped.
  int64_t prev = 0;
  for (Node* i : {n->b, n->c, n->d}) {
    if (!i) continue;
    int64_t v = IndexValue(i, length >= 0 ? length + 1 : -1);
    if (v >= 0) {
      if (v < prev)
        Error(i->pos, "invalid slice indices: " + std::to_string(v) + " < " + std::to_string(prev));
      prev = v;
    }
  }
  x->mode = Mode::kValue;
}

void Checker::TypeAssert(Node* n, Operand* x) {
  Operand base;
  Expr(n->a, &base);
  if (base.invalid()) {
    x->mode = Mode::kInvalid;
    return;
  }
  // A null type means the x.(type) form, which only a type switch may use.
  if (!n->b) {
    Error(n->pos, "invalid syntax tree: use of .(type) outside type switch");
    x->mode = Mode::kInvalid;
    return;
  }
  if (!IsInterface(base.type)) {
    Error(n->a->pos, "invalid operation: " + Describe(base) + " is not an interface");
    x->mode = Mode::kInvalid;
    return;
  }
  Type* t = TypeExpr(n->b);
  if (t->kind == Kind::kInvalid) {
    x->mode = Mode::kInvalid;
    return;
  }
  // A concrete target must implement the interface, or the assertion could never succeed. The
  // check is skipped when in_instance_ is set.
  if (!IsInterface(t) && !in_instance_) {
    std::string missing;
    bool wrong_ptr = false;
    if (!Implements(t, base.type, &missing, &wrong_ptr)) {
      Error(n->b->pos, "impossible type assertion: " + TypeString(t) + " does not implement " +
                           TypeString(base.type) + " (missing method " + missing + ")");
      x->mode = Mode::kInvalid;
      return;
    }
  }
  // kCommaOk lets v, ok := x.(T) take a second boolean result.
  x->mode = Mode::kCommaOk;
  x->type = t;
}

void Checker::Star(Node* n, Operand* x) {
  Operand base;
  ExprOrType(n->a, &base);
  if (base.invalid()) {
    x->mode = Mode::kInvalid;
    return;
  }
  // *T on a type is the pointer type; on a value it is a dereference, which yields an assignable
  // variable.
  if (base.mode == Mode::kType) {
    x->mode = Mode::kType;
    x->type = types_.Pointer(base.type);
    return;
  }
  if (base.type && base.type->kind == Kind::kUntypedNil) {
    Error(n->pos, "invalid operation: cannot indirect nil");
    x->mode = Mode::kInvalid;
    return;
  }
  if (UKind(base.type) != Kind::kPointer) {
    Error(n->pos, "invalid operation: cannot indirect " + Describe(base));
    x->mode = Mode::kInvalid;
    return;
  }
  x->mode = Mode::kVariable;
  x->type = Under(base.type)->elem;
}

void Checker::Call(Node* n, Operand* x) {
  {
    Node* fun = n->a;
    while (fun->kind == NodeKind::kParen) fun = fun->a;
    // Parentheses and an explicit instantiation such as f[int](...) are looked through to find a
    // generic function, which takes its own call path.
    GenericInfo* g = GenericOf(fun->kind == NodeKind::kIndex ? fun->a : fun);
    if (g && g->decl->kind == NodeKind::kFuncDecl) {
      GenericCall(n, x, g);
      return;
    }
  }
  Operand f;
  ExprOrType(n->a, &f);
  if (f.invalid()) {
    x->mode = Mode::kInvalid;
    // With an invalid callee the arguments are still checked for their own errors.
    for (Node* a : n->list) {
      Operand y;
      RawExpr(a, &y, nullptr);
    }
    return;
  }
  if (f.mode == Mode::kType) {
    n->call = CallKind::kConversion;
    // A conversion T(v) takes exactly one argument and no trailing "...".
    if (n->list.size() != 1 || n->flag) {
      Error(n->pos, n->list.empty() ? "missing argument in conversion to " + TypeString(f.type)
                                    : "too many arguments in conversion to " + TypeString(f.type));
      x->mode = Mode::kInvalid;
      return;
    }
    Conversion(n, x, f.type);
    return;
  }
  if (f.mode == Mode::kBuiltin) {
    Object* o = n->a->kind == NodeKind::kSelector ? n->a->obj : n->a->obj;
    n->call = CallKind::kBuiltin;
    BuiltinCall(n, x, o->builtin);
    return;
  }
  Type* sig = Under(f.type);
  if (!sig || sig->kind != Kind::kFunc) {
    Error(n->pos, "invalid operation: cannot call non-function " + Describe(f));
    x->mode = Mode::kInvalid;
    for (Node* a : n->list) {
      Operand y;
      RawExpr(a, &y, nullptr);
    }
    return;
  }
  // An ordinary call checks its arguments against the signature, then derives the result operand.
  n->call = CallKind::kCall;
  Arguments(n, sig, n->list, n->flag);
  CallResult(sig, x);
}

// The operand a call of a function with signature `sig` gives: nothing, one value, or a tuple.
void Checker::CallResult(Type* sig, Operand* x) {
  // Zero results give kNoValue, one result gives its type, and several give the results tuple.
  // Expr rejects that tuple in single-value context, while MultiExpr and Arguments expand it.
  size_t nres = sig->results->fields.size();
  x->mode = nres == 0 ? Mode::kNoValue : Mode::kValue;
  x->type = nres == 1 ? sig->results->fields[0].type : sig->results;
}

// Checks call arguments against sig. When pre is given it holds operands already checked, indexed
// like args, and no expression is checked again.
void Checker::Arguments(Node* call, Type* sig, std::vector<Node*>& args, bool has_ellipsis,
                        std::vector<Operand>* pre) {
  std::vector<Type*> params;
  for (auto& f : sig->params->fields) params.push_back(f.type);
  bool variadic = sig->variadic;
  // f(g()) with a multi-valued g.
  if (args.size() == 1 && !has_ellipsis) {
    // A sole argument is checked once as a probe. The parameter type is used as hint only when
    // there is exactly one parameter.
    Operand probe;
    if (pre)
      probe = (*pre)[0];
    else
      RawExpr(args[0], &probe, params.size() == 1 ? params[0] : nullptr);
    if (!probe.invalid() && probe.type && probe.type->kind == Kind::kTuple) {
      const auto& rs = probe.type->fields;
      call->spread = true;
      size_t np = params.size();
      // For f(g()) the results must match the parameters, and a variadic function needs at least
      // np - 1. With func(int, ...string) and g() returning (int, string, string), the two string
      // results are checked against the element type string.
      bool ok = variadic ? rs.size() >= np - 1 : rs.size() == np;
      if (!ok) {
        Error(call->pos,
              std::string(rs.size() < np ? "not enough" : "too many") + " arguments in call");
        return;
      }
      for (size_t i = 0; i < rs.size(); ++i) {
        Type* pt = (variadic && i >= np - 1) ? params[np - 1]->elem : params[i];
        Operand y;
        y.mode = Mode::kValue;
        y.type = rs[i].type;
        y.node = args[0];
        std::string reason;
        if (!AssignableTo(&y, pt, &reason)) {
          Error(args[0]->pos, "cannot use " + TypeString(rs[i].type) + " value as " +
                                  TypeString(pt) + " value in argument");
        }
      }
      return;
    }
    // Checked already: finish it as an ordinary single argument.
    if (probe.mode == Mode::kNoValue) {
      // A non-tuple probe is finished here as an ordinary argument instead of being checked again.
      Error(args[0]->pos, "(no value) used as value");
      return;
    }
    if (probe.invalid()) return;
    if (probe.mode == Mode::kType || probe.mode == Mode::kBuiltin || probe.mode == Mode::kPackage) {
      Error(args[0]->pos, "not an expression");
      return;
    }
    if (params.empty()) {
      Error(args[0]->pos, "too many arguments in call");
      return;
    }
    // With one variadic parameter the single argument is checked against the element type, so f(1)
    // matches func(...int).
    Type* pt = variadic && params.size() == 1 ? params[0]->elem : params[0];
    Assign(&probe, pt, "argument");
    return;
  }
  size_t np = params.size();
  // With "..." the argument count must equal the parameter count exactly, and the last argument is
  // checked against the slice type itself. f(xs...) with func(int, ...string) checks xs against
  // []string.
  if (has_ellipsis) {
    if (!variadic) {
      Error(call->pos, "have (...) used with non-variadic function");
    } else if (args.size() != np) {
      Error(call->pos,
            std::string(args.size() < np ? "not enough" : "too many") + " arguments in call");
    }
  } else if (variadic ? args.size() < np - 1 : args.size() != np) {
    Error(call->pos,
          std::string(args.size() < (variadic ? np - 1 : np) ? "not enough" : "too many") +
              " arguments in call");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    Type* pt = nullptr;
    // Without "...", each argument past the fixed parameters is checked against the variadic
    // element type.
    if (variadic && i >= np - 1) {
      pt = has_ellipsis ? params[np - 1] : params[np - 1]->elem;
    } else if (i < np) {
      pt = params[i];
    }
    Operand y;
    if (pre)
      y = (*pre)[i];
    else
      Expr(args[i], &y, pt);
    // Arguments beyond all parameters have no type. They are still checked for their own errors
    // but are not assigned.
    if (y.invalid() || !pt) continue;
    Assign(&y, pt, "argument");
  }
}

void Checker::Unary(Node* n, Operand* x, Type* hint) {
  if (n->op == Tok::kAnd) {
    Node* e = n->a;
    while (e->kind == NodeKind::kParen) e = e->a;
    // &T{...} takes the address of a fresh composite literal, so no variable is needed. A pointer
    // hint such as *T gives the literal its elided type T.
    if (e->kind == NodeKind::kCompositeLit) {
      Operand y;
      Type* h = hint && UKind(hint) == Kind::kPointer ? Under(hint)->elem : nullptr;
      Expr(e, &y, h);
      // The operand node, which may be a paren around the literal, is given the literal's type.
      n->a->type = y.type;
      if (y.invalid()) {
        x->mode = Mode::kInvalid;
        return;
      }
      x->mode = Mode::kValue;
      x->type = types_.Pointer(y.type);
      return;
    }
    Operand y;
    Expr(n->a, &y);
    if (y.invalid()) {
      x->mode = Mode::kInvalid;
      return;
    }
    // Taking an address needs an addressable variable. The named local is then marked so the
    // pointer stays valid.
    if (y.mode != Mode::kVariable) {
      Error(n->pos, "invalid operation: cannot take address of " + Describe(y));
      x->mode = Mode::kInvalid;
      return;
    }
    MarkAddressTaken(n->a);
    x->mode = Mode::kValue;
    x->type = types_.Pointer(y.type);
    return;
  }
  if (n->op == Tok::kArrow) {
    Operand y;
    Expr(n->a, &y);
    if (y.invalid()) {
      x->mode = Mode::kInvalid;
      return;
    }
    Type* u = Under(y.type);
    if (u->kind != Kind::kChan) {
      Error(n->pos, "invalid operation: cannot receive from non-channel " + Describe(y));
      x->mode = Mode::kInvalid;
      return;
    }
    if (u->dir == ChanDir::kSend) {
      Error(n->pos, "invalid operation: cannot receive from send-only channel " + Describe(y));
      x->mode = Mode::kInvalid;
      return;
    }
    // Receiving yields the element type; kCommaOk allows v, ok := <-ch.
    x->mode = Mode::kCommaOk;
    x->type = u->elem;
    return;
  }
  Operand y;
  Expr(n->a, &y, hint);
  if (y.invalid()) {
    x->mode = Mode::kInvalid;
    return;
  }
  bool ok = false;
  // Unary + and - need a numeric operand, ^ needs an integer and ! needs a boolean. Any other
  // operator is rejected.
  switch (n->op) {
    case Tok::kAdd:
    case Tok::kSub:
      ok = IsNumeric(y.type);
      break;
    case Tok::kXor:
      ok = IsInteger(y.type);
      break;
    case Tok::kNot:
      ok = IsBoolean(y.type);
      break;
    default:
      break;
  }
  if (!ok) {
    Error(n->pos, "invalid operation: operator " + std::string(TokString(n->op)) +
                      " not defined on " + Describe(y));
    x->mode = Mode::kInvalid;
    return;
  }
  x->type = y.type;
  if (y.mode == Mode::kConstant) {
    std::string err;
    // For unsigned operands ConstUnary gets the bit width, for example 8 for uint8; it gets 0
    // otherwise.
    int ubits = IsUnsigned(y.type) ? SizeOfBits(y.type) : 0;
    auto c = ConstUnary(n->op, *y.cv, ubits, &err);
    if (!c) {
      Error(n->pos, err.empty() ? "invalid constant operation" : err);
      x->mode = Mode::kInvalid;
      return;
    }
    x->mode = Mode::kConstant;
    x->cv = std::make_shared<Constant>(std::move(*c));
    // Typed results must fit their type: -uint(1) folds to -1, which uint cannot represent, so it
    // is reported as an overflow. Untyped results stay exact.
    if (!IsUntyped(y.type)) {
      Constant r;
      if (!Representable(*x->cv, y.type, &r)) {
        Error(n->pos, "constant " + x->cv->String() + " overflows " + TypeString(y.type));
        x->mode = Mode::kInvalid;
        return;
      }
      x->cv = std::make_shared<Constant>(r);
    }
    return;
  }
  x->mode = Mode::kValue;
}

}  // namespace drovo::interp
