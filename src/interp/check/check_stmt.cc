// Statements and local declarations.
#include "check/checker_impl.h"

namespace drovo::interp {

namespace {
Node* StripParens(Node* n) {
  while (n && n->kind == NodeKind::kParen) n = n->a;
  return n;
}
bool IsCommaOkExpr(Node* n) {
  n = StripParens(n);
  if (!n) return false;
  return (n->kind == NodeKind::kIndex && n->mode == Mode::kMapIndex) ||
         n->kind == NodeKind::kTypeAssert || (n->kind == NodeKind::kUnary && n->op == Tok::kArrow);
}
}  // namespace

void Checker::Labels(Node*) {}

// Statements are checked in list order, so a declaration earlier in the list is already in scope
// for the statements after it.
void Checker::Stmts(const std::vector<Node*>& list) {
  for (Node* s : list) Stmt(s);
}

// Opens a child scope for the block's statements and restores the previous scope afterwards, so
// names declared inside the block are gone once it ends.
void Checker::Block(Node* n) {
  Scope* saved = scope_;
  scope_ = NewScope(scope_);
  Stmts(n->list);
  scope_ = saved;
}

// Dispatches on the statement kind; any kind not listed is reported as an invalid statement.
void Checker::Stmt(Node* n) {
  switch (n->kind) {
    case NodeKind::kDeclStmt:
      LocalDecl(n->a);
      break;
    case NodeKind::kEmptyStmt:
      break;
    // Only the inner statement is checked; the label itself is not recorded here.
    case NodeKind::kLabeledStmt:
      Stmt(n->a);
      break;
    // RawExpr with no hint accepts calls with zero or several results. Afterwards only
    // non-conversion calls and receive expressions count as used.
    case NodeKind::kExprStmt: {
      Operand x;
      RawExpr(n->a, &x, nullptr);
      if (x.invalid()) break;
      Node* e = StripParens(n->a);
      bool ok = (e->kind == NodeKind::kCall && e->call != CallKind::kConversion) ||
                (e->kind == NodeKind::kUnary && e->op == Tok::kArrow);
      // For builtin calls this replaces the result above: only builtins in this set may stand
      // alone. For example, `len(s)` as a statement is a builtin call outside the set and gets
      // "expression is not used".
      if (e->kind == NodeKind::kCall && e->call == CallKind::kBuiltin) {
        Builtin b = e->builtin;
        ok = b == Builtin::kPanic || b == Builtin::kPrint || b == Builtin::kPrintln ||
             b == Builtin::kClose || b == Builtin::kDelete || b == Builtin::kCopy ||
             b == Builtin::kRecover;
      }
      if (!ok) Error(n->a->pos, "expression is not used");
      break;
    }
    // The channel operand is checked first. Its element type is then passed as a hint, so an
    // untyped constant value is typed as the element before Assign checks it under the "send"
    // context.
    case NodeKind::kSendStmt: {
      Operand c, v;
      Expr(n->a, &c);
      if (c.invalid()) break;
      Type* u = Under(c.type);
      if (u->kind != Kind::kChan) {
        Error(n->pos, "invalid operation: cannot send to non-channel");
        break;
      }
      // Only receive-only channels are rejected; send-only and bidirectional channels accept a
      // send.
      if (u->dir == ChanDir::kRecv) {
        Error(n->pos, "invalid operation: cannot send to receive-only channel");
        break;
      }
      Expr(n->b, &v, u->elem);
      if (!v.invalid()) Assign(&v, u->elem, "send");
      break;
    }
    case NodeKind::kIncDecStmt: {
      Operand x;
      Expr(n->a, &x);
      if (x.invalid()) break;
      if (!IsNumeric(x.type)) {
        Error(n->pos, "invalid operation: " + std::string(TokString(n->op)) +
                          " (non-numeric type " + TypeString(x.type) + ")");
        break;
      }
      // The target must be a variable or a map index. The message always says "expression",
      // whatever the target was.
      if (x.mode != Mode::kVariable && x.mode != Mode::kMapIndex) {
        Error(n->pos, "cannot assign to " + std::string("expression"));
      }
      break;
    }
    case NodeKind::kAssignStmt:
      AssignStmt(n);
      break;
    case NodeKind::kGoStmt:
    case NodeKind::kDeferStmt:
      GoDefer(n);
      break;
    case NodeKind::kReturnStmt:
      ReturnStmt(n);
      break;
    case NodeKind::kBranchStmt:
      BranchStmt(n);
      break;
    case NodeKind::kBlockStmt:
      Block(n);
      break;
    case NodeKind::kIfStmt:
      IfStmt(n);
      break;
    case NodeKind::kSwitchStmt:
      SwitchStmt(n);
      break;
    case NodeKind::kTypeSwitch:
      TypeSwitch(n);
      break;
    case NodeKind::kSelectStmt:
      SelectStmt(n);
      break;
    case NodeKind::kForStmt:
      ForStmt(n);
      break;
    case NodeKind::kRangeStmt:
      RangeStmt(n);
      break;
    default:
      Error(n->pos, "invalid statement");
      break;
  }
}

// Only unlabeled break and continue are checked, using the depth counters. Labeled forms and other
// branch tokens pass. switch_depth_ is also raised by select and type switches, so break is
// accepted there, while continue needs a loop.
void Checker::BranchStmt(Node* n) {
  if (n->op == Tok::kBreak && n->name.empty() && loop_depth_ == 0 && switch_depth_ == 0) {
    Error(n->pos, "break is not in a loop, switch, or select");
  } else if (n->op == Tok::kContinue && n->name.empty() && loop_depth_ == 0) {
    Error(n->pos, "continue is not in a loop");
  }
}

void Checker::GoDefer(Node* n) {
  Node* call = StripParens(n->a);
  // has_defer is set before the call-shape check, so even a defer of a non-call marks the
  // function.
  if (n->kind == NodeKind::kDeferStmt && func_) func_->has_defer = true;
  if (call->kind != NodeKind::kCall) {
    Error(n->pos, "expression in go/defer must be function call");
    return;
  }
  Operand x;
  // No hint is given, so calls returning any number of results are accepted.
  RawExpr(call, &x, nullptr);
  if (x.invalid()) return;
  if (call->call == CallKind::kConversion) {
    Error(n->pos, std::string(n->kind == NodeKind::kGoStmt ? "go" : "defer") +
                      " requires function call, not conversion");
  } else if (call->call == CallKind::kBuiltin) {
    Builtin b = call->builtin;
    // These builtins are rejected because the statement would throw their result away. Others,
    // such as panic, print, close, copy, delete and recover, are accepted.
    if (b == Builtin::kLen || b == Builtin::kCap || b == Builtin::kAppend || b == Builtin::kMake ||
        b == Builtin::kNew || b == Builtin::kComplex || b == Builtin::kReal ||
        b == Builtin::kImag || b == Builtin::kAdd || b == Builtin::kSlice) {
      Error(n->pos, std::string(n->kind == NodeKind::kGoStmt ? "go" : "defer") +
                        " discards result of builtin");
    }
  }
}

// Outside a function nothing is checked. Three shapes follow: a bare return, one multi-valued
// expression spread over several results, and one expression per result.
void Checker::ReturnStmt(Node* n) {
  if (!func_) return;
  const auto& res = func_->sig->results->fields;
  if (n->list.empty()) {
    // A bare return is accepted when there are no results or the results are named.
    if (!res.empty() && !func_->named_results) Error(n->pos, "not enough return values\n\thave ()");
    return;
  }
  if (res.empty()) {
    Error(n->list[0]->pos, "too many return values");
    return;
  }
  // MultiExpr expands a tuple-valued call. For example, `return f()` with f returning two values,
  // in a function with two results, yields two operands that are checked pairwise. A lone invalid
  // operand means an error was already reported.
  if (n->list.size() == 1 && res.size() > 1) {
    std::vector<Operand> xs;
    MultiExpr(n->list[0], &xs);
    if (xs.size() == 1 && xs[0].invalid()) return;
    if (xs.size() != res.size()) {
      Error(n->list[0]->pos,
            std::string(xs.size() < res.size() ? "not enough" : "too many") + " return values");
      return;
    }
    // The tuple form is recorded on the return node so later stages know to spread the single
    // expression's values.
    n->multi = MultiForm::kTuple;
    for (size_t i = 0; i < xs.size(); ++i) {
      std::string reason;
      if (!AssignableTo(&xs[i], res[i].type, &reason)) {
        Error(n->list[0]->pos, "cannot use " + TypeString(xs[i].type) + " value as " +
                                   TypeString(res[i].type) + " value in return statement");
      }
    }
    return;
  }
  // On a count mismatch each expression is still checked, so errors inside them are reported and
  // their nodes get types.
  if (n->list.size() != res.size()) {
    Error(n->list[0]->pos,
          std::string(n->list.size() < res.size() ? "not enough" : "too many") + " return values");
    for (Node* e : n->list) {
      Operand x;
      RawExpr(e, &x, nullptr);
    }
    return;
  }
  // Each result type is passed as a hint, so, for example, `return 1` in a function returning
  // float64 types the constant as float64 before Assign checks it.
  for (size_t i = 0; i < res.size(); ++i) {
    Operand x;
    Expr(n->list[i], &x, res[i].type);
    if (!x.invalid()) Assign(&x, res[i].type, "return statement");
  }
}

// Checks the left side of an assignment of x.
void Checker::AssignVar(Node* lhs, Operand* x) {
  Node* l = StripParens(lhs);
  // The blank identifier needs no target type. Untyped nil is rejected because it has no default
  // type, and other untyped values take their default type (an untyped 1 becomes int), which is
  // stored on the node.
  if (l->kind == NodeKind::kIdent && l->name == "_") {
    l->mode = Mode::kVariable;
    if (x->invalid()) return;
    if (x->type && x->type->kind == Kind::kUntypedNil) {
      Error(x->node ? x->node->pos : lhs->pos, "use of untyped nil in assignment");
      return;
    }
    DefaultType(x);
    l->type = x->type;
    return;
  }
  Operand y;
  Expr(lhs, &y);
  if (y.invalid()) return;
  // The wording depends on the target's shape: an identifier uses its own name, any selector says
  // "struct field in map", and an index into a string says "string element".
  if (y.mode != Mode::kVariable && y.mode != Mode::kMapIndex) {
    std::string what = l->kind == NodeKind::kSelector ? "struct field in map" : "expression";
    if (l->kind == NodeKind::kIndex && IsString(l->a->type)) what = "string element";
    Error(lhs->pos, "cannot assign to " + (l->kind == NodeKind::kIdent ? l->name : what) +
                        " (neither addressable nor a map index expression)");
    return;
  }
  // The left side is checked before x's validity is tested, so errors on the target are reported
  // even when the value is already invalid.
  if (x->invalid()) return;
  Assign(x, y.type, "assignment");
}

void Checker::AssignStmt(Node* n) {
  if (n->op == Tok::kDefine) {
    ShortVarDecl(n);
    return;
  }
  // Compound operator form. If the left side is invalid, the right side is still checked for its
  // own errors before returning.
  if (n->op != Tok::kAssign) {
    // x op= y
    Operand l;
    Expr(n->list[0], &l);
    if (l.invalid()) {
      Operand r;
      RawExpr(n->list2[0], &r, nullptr);
      return;
    }
    if (l.mode != Mode::kVariable && l.mode != Mode::kMapIndex) {
      Error(n->pos, "cannot assign to expression");
      return;
    }
    // A temporary binary node on the stack joins both sides, so Binary applies the operator's
    // usual rules, with the left type as a hint. The node only lives for this call.
    Node fake;
    fake.kind = NodeKind::kBinary;
    fake.op = AssignOpBase(n->op);
    fake.pos = n->pos;
    fake.a = n->list[0];
    fake.b = n->list2[0];
    Operand x;
    Binary(&fake, &x, l.type);
    if (x.invalid()) return;
    x.node = n->list2[0];
    // For shifts the right side is a count and is not tied to the left type, so nothing more is
    // done.
    if (fake.op == Tok::kShl || fake.op == Tok::kShr) return;
    // An untyped right side is converted to the left operand's type. For example, in `x += 1` with
    // x of type float64, the 1 is converted to float64. The operand is rebuilt from the node, with
    // constant mode when the node carries a constant value.
    if (IsUntyped(n->list2[0]->type)) {
      Operand r;
      r.mode = n->list2[0]->cv ? Mode::kConstant : Mode::kValue;
      r.type = n->list2[0]->type;
      r.cv = n->list2[0]->cv;
      r.node = n->list2[0];
      ConvertUntyped(&r, l.type);
    }
    return;
  }
  auto& lhs = n->list;
  auto& rhs = n->list2;
  // With equal counts, each pair is handled in turn. A non-blank left side is probed first to get
  // a type hint for the right side, and AssignVar then checks that left side again.
  if (lhs.size() == rhs.size()) {
    for (size_t i = 0; i < lhs.size(); ++i) {
      Node* l = StripParens(lhs[i]);
      Type* hint = nullptr;
      if (!(l->kind == NodeKind::kIdent && l->name == "_")) {
        Operand probe;
        RawExpr(lhs[i], &probe, nullptr);
        hint = probe.invalid() ? nullptr : probe.type;
      }
      Operand x;
      Expr(rhs[i], &x, hint);
      AssignVar(lhs[i], &x);
    }
    return;
  }
  if (rhs.size() == 1) {
    std::vector<Operand> xs;
    MultiExpr(rhs[0], &xs);
    if (xs.size() == 1 && xs[0].invalid()) return;
    // Comma-ok form: one value but two targets. The second target gets an untyped bool. This
    // defaults to bool for a blank target and is accepted by any boolean-typed variable. Its null
    // node makes AssignVar fall back to the target's position for errors.
    if (lhs.size() == 2 && xs.size() == 1 && IsCommaOkExpr(rhs[0])) {
      n->multi = MultiForm::kCommaOk;
      AssignVar(lhs[0], &xs[0]);
      Operand ok;
      ok.mode = Mode::kValue;
      ok.type = types_.Basic(Kind::kUntypedBool);
      ok.node = nullptr;
      AssignVar(lhs[1], &ok);
      return;
    }
    if (xs.size() == lhs.size()) {
      n->multi = MultiForm::kTuple;
      for (size_t i = 0; i < lhs.size(); ++i) AssignVar(lhs[i], &xs[i]);
      return;
    }
    // The word "value" is pluralized unless exactly one value was produced.
    Error(n->pos, "assignment mismatch: " + std::to_string(lhs.size()) + " variables but " +
                      std::to_string(xs.size()) + " value" + (xs.size() == 1 ? "" : "s"));
    return;
  }
  Error(n->pos, "assignment mismatch: " + std::to_string(lhs.size()) + " variables but " +
                    std::to_string(rhs.size()) + " values");
}

// The right sides are checked first, without hints. Each left name is then either reused, when it
// is already a variable in the current scope (LookupLocal only, so a name from an outer scope is
// shadowed), or declared new. At least one new non-blank name is required.
void Checker::ShortVarDecl(Node* n) {
  auto& lhs = n->list;
  auto& rhs = n->list2;
  std::vector<Operand> xs;
  if (lhs.size() == rhs.size()) {
    for (Node* r : rhs) {
      Operand x;
      Expr(r, &x);
      xs.push_back(x);
    }
  } else if (rhs.size() == 1) {
    MultiExpr(rhs[0], &xs);
    // Unlike plain assignment, the extra value here is a typed bool, because it becomes the new
    // variable's type.
    if (lhs.size() == 2 && xs.size() == 1 && !xs[0].invalid() && IsCommaOkExpr(rhs[0])) {
      n->multi = MultiForm::kCommaOk;
      Operand ok;
      ok.mode = Mode::kValue;
      ok.type = types_.Basic(Kind::kBool);
      xs.push_back(ok);
    } else if (xs.size() == lhs.size()) {
      n->multi = MultiForm::kTuple;
    } else if (!(xs.size() == 1 && xs[0].invalid())) {
      Error(n->pos, "assignment mismatch: " + std::to_string(lhs.size()) + " variables but " +
                        std::to_string(xs.size()) + " value" + (xs.size() == 1 ? "" : "s"));
    }
  } else {
    Error(n->pos, "assignment mismatch: " + std::to_string(lhs.size()) + " variables but " +
                      std::to_string(rhs.size()) + " values");
  }
  bool any_new = false;
  std::set<std::string> seen;
  for (size_t i = 0; i < lhs.size(); ++i) {
    Node* l = lhs[i];
    // When the counts did not match, targets with no value of their own get a default-constructed
    // Operand.
    Operand x = i < xs.size() ? xs[i] : Operand{};
    if (l->kind != NodeKind::kIdent) {
      Error(l->pos, "non-name on left side of :=");
      continue;
    }
    // The blank identifier is never added to seen, so `_, _ := f()` is accepted, while `a, a := 1,
    // 2` is flagged at the second a.
    if (l->name != "_" && !seen.insert(l->name).second) {
      Error(l->pos, l->name + " repeated on left side of :=");
      continue;
    }
    Object* existing = l->name == "_" ? nullptr : scope_->LookupLocal(l->name);
    // An existing variable in this scope turns this target into a plain assignment. An existing
    // non-variable with the same name falls through to DeclareVar.
    if (existing && existing->kind == Object::K::kVar) {
      l->obj = existing;
      existing->used = true;
      l->mode = Mode::kVariable;
      l->type = existing->type;
      if (!x.invalid()) Assign(&x, existing->type, "assignment");
      continue;
    }
    if (l->name != "_") any_new = true;
    // The type stays invalid for untyped nil, for an invalid value, and for a tuple (a
    // multi-valued call bound to one name).
    Type* t = types_.Basic(Kind::kInvalid);
    if (!x.invalid() && x.type) {
      if (x.type->kind == Kind::kUntypedNil) {
        Error(x.node ? x.node->pos : l->pos, "use of untyped nil in assignment");
      } else {
        DefaultType(&x);
        t = x.type;
        if (t->kind == Kind::kTuple) t = types_.Basic(Kind::kInvalid);
      }
    }
    DeclareVar(scope_, l, t);
    l->mode = Mode::kVariable;
  }
  if (!any_new) Error(n->pos, "no new variables on left side of :=");
}

void Checker::LocalDecl(Node* decl) {
  // For var declarations, the optional declared type is resolved once per spec and shared by all
  // of its names.
  if (decl->op == Tok::kVar) {
    for (Node* decl_item : decl->list) {
      Type* t = decl_item->a ? TypeExpr(decl_item->a) : nullptr;
      std::vector<Operand> xs;
      if (decl_item->list2.size() == decl_item->list.size()) {
        for (Node* e : decl_item->list2) {
          Operand x;
          Expr(e, &x, t);
          if (!x.invalid()) {
            if (t) {
              Assign(&x, t, "variable declaration");
            } else if (x.type->kind == Kind::kUntypedNil) {
              Error(e->pos, "use of untyped nil in variable declaration");
              // Marking the operand invalid makes the variable's type invalid when it is declared
              // below.
              x.mode = Mode::kInvalid;
            } else {
              DefaultType(&x);
            }
          }
          xs.push_back(x);
        }
      } else if (decl_item->list2.size() == 1) {
        MultiExpr(decl_item->list2[0], &xs);
        if (decl_item->list.size() == 2 && xs.size() == 1 && !xs[0].invalid() &&
            IsCommaOkExpr(decl_item->list2[0])) {
          decl_item->multi = MultiForm::kCommaOk;
          Operand ok;
          ok.mode = Mode::kValue;
          ok.type = types_.Basic(Kind::kBool);
          xs.push_back(ok);
        } else if (xs.size() != decl_item->list.size()) {
          Error(decl_item->pos, "assignment mismatch: " + std::to_string(decl_item->list.size()) +
                                    " variables but " + std::to_string(xs.size()) + " values");
        } else {
          decl_item->multi = MultiForm::kTuple;
        }
        // When a declared type exists, each expanded value must be assignable to it. In the
        // comma-ok case this includes the extra bool.
        if (t) {
          for (auto& x : xs) {
            std::string reason;
            if (!x.invalid() && !AssignableTo(&x, t, &reason))
              Error(decl_item->pos,
                    "cannot use value of type " + TypeString(x.type) + " as " + TypeString(t));
          }
        }
      } else if (!decl_item->list2.empty()) {
        Error(decl_item->pos, "assignment mismatch: " + std::to_string(decl_item->list.size()) +
                                  " variables but " + std::to_string(decl_item->list2.size()) +
                                  " values");
      }
      // Variables are declared only after all initializers are checked, so in `var x = x` the
      // right-hand x refers to an outer x. The declared type wins; otherwise the initializer's
      // type is used, and invalid when there is none or it is a tuple.
      for (size_t i = 0; i < decl_item->list.size(); ++i) {
        Type* vt = t;
        if (!vt) vt = i < xs.size() && !xs[i].invalid() ? xs[i].type : types_.Basic(Kind::kInvalid);
        if (vt->kind == Kind::kTuple) vt = types_.Basic(Kind::kInvalid);
        DeclareVar(scope_, decl_item->list[i], vt);
      }
    }
    return;
  }
  if (decl->op == Tok::kConst) {
    for (Node* decl_item : decl->list) DeclareLocalConst(decl_item, scope_);
    return;
  }
  if (decl->op == Tok::kType) {
    for (Node* decl_item : decl->list) DeclareLocalType(decl_item, scope_);
  }
}

// Objects for every name in the spec are created first and resolved next. Only then are they
// inserted into the scope. spec_index records each name's position within the spec.
void Checker::DeclareLocalConst(Node* decl_item, Scope* scope) {
  std::vector<Object*> objs;
  for (size_t i = 0; i < decl_item->list.size(); ++i) {
    Object* o =
        prog_->NewObject(Object::K::kConst, decl_item->list[i]->name, decl_item->list[i]->pos);
    o->decl = decl_item;
    o->spec_index = static_cast<int>(i);
    o->pkg = pkg_;
    objs.push_back(o);
  }
  Scope* saved = scope_;
  for (Object* o : objs) {
    // The constant's own name is not in scope in its initializer.
    ResolveConstSpec(o);
    // color 2 is the same value DeclareLocalType sets once resolution is finished.
    o->color = 2;
  }
  scope_ = saved;
  for (size_t i = 0; i < objs.size(); ++i) {
    decl_item->list[i]->obj = objs[i];
    // The blank name is never inserted. A true result from Insert is reported as a redeclaration.
    if (objs[i]->name != "_" && scope->Insert(objs[i]))
      Error(objs[i]->pos, objs[i]->name + " redeclared in this block");
  }
}

// The type name is inserted before it is resolved, so its own definition can refer to it. color is
// 1 while ResolveTypeDecl runs and 2 afterwards.
void Checker::DeclareLocalType(Node* decl_item, Scope* scope) {
  Object* o = prog_->NewObject(Object::K::kTypeName, decl_item->a->name, decl_item->a->pos);
  o->decl = decl_item;
  o->pkg = pkg_;
  decl_item->a->obj = o;
  if (o->name != "_" && scope->Insert(o)) Error(o->pos, o->name + " redeclared in this block");
  // Type parameters are rejected here, and the object is finished as an invalid type so later uses
  // do not resolve it again.
  if (!decl_item->tparams.empty()) {
    Error(o->pos, "generic type cannot be declared inside a function");
    o->type = types_.Basic(Kind::kInvalid);
    o->color = 2;
    return;
  }
  o->color = 1;
  ResolveTypeDecl(o);
  o->color = 2;
}

// One scope wraps the init statement, the condition, the then-block and the else part, so
// variables from the init statement are visible in both branches. An untyped boolean condition is
// converted to bool.
void Checker::IfStmt(Node* n) {
  Scope* saved = scope_;
  scope_ = NewScope(scope_);
  if (n->a) Stmt(n->a);
  if (n->b) {
    Operand c;
    Expr(n->b, &c);
    if (!c.invalid() && !IsBoolean(c.type)) {
      Error(n->b->pos, "non-boolean condition in if statement");
    } else if (!c.invalid() && IsUntyped(c.type)) {
      ConvertUntyped(&c, types_.Basic(Kind::kBool));
    }
  }
  Block(n->c);
  // The else part is checked as a statement, so it may be a block or a nested if.
  if (n->d) Stmt(n->d);
  scope_ = saved;
}

// The init, condition and post statements share one scope. loop_depth_ is raised only around the
// body, so break or continue counts as inside the loop only there.
void Checker::ForStmt(Node* n) {
  Scope* saved = scope_;
  scope_ = NewScope(scope_);
  if (n->a) Stmt(n->a);
  if (n->b) {
    Operand c;
    Expr(n->b, &c);
    if (!c.invalid() && !IsBoolean(c.type)) {
      Error(n->b->pos, "non-boolean condition in for statement");
    } else if (!c.invalid() && IsUntyped(c.type)) {
      ConvertUntyped(&c, types_.Basic(Kind::kBool));
    }
  }
  if (n->c) Stmt(n->c);
  ++loop_depth_;
  Block(n->d);
  --loop_depth_;
  scope_ = saved;
}

// The range expression fixes the key and value types. An untyped string is converted to string
// first, and a pointer to an array ranges like the array itself.
void Checker::RangeStmt(Node* n) {
  Scope* saved = scope_;
  scope_ = NewScope(scope_);
  Operand x;
  Expr(n->c, &x);
  Type* kt = nullptr;
  Type* vt = nullptr;
  if (!x.invalid()) {
    if (IsUntyped(x.type) && IsString(x.type)) ConvertUntyped(&x, types_.Basic(Kind::kString));
    Type* u = Under(x.type);
    if (u->kind == Kind::kPointer && UKind(u->elem) == Kind::kArray) u = Under(u->elem);
    switch (u->kind) {
      case Kind::kString:
        kt = types_.Basic(Kind::kInt);
        // A string yields int indexes and rune values.
        vt = types_.rune_type;
        break;
      case Kind::kArray:
      case Kind::kSlice:
        kt = types_.Basic(Kind::kInt);
        vt = u->elem;
        break;
      case Kind::kMap:
        kt = u->key;
        vt = u->elem;
        break;
      // A channel gives only its element, as the first variable; a second variable is an error,
      // and send-only channels are rejected.
      case Kind::kChan:
        kt = u->elem;
        if (u->dir == ChanDir::kSend)
          Error(n->c->pos, "invalid operation: range over send-only channel");
        if (n->b)
          Error(n->b->pos,
                "range over " + TypeString(x.type) + " permits only one iteration variable");
        break;
      default:
        Error(n->c->pos, "cannot range over " + TypeString(x.type));
        break;
    }
  }
  // Each present variable gets its slot's type, or invalid when none was found. With `:=` it is
  // declared in the loop scope; otherwise it is assigned a value operand through AssignVar.
  Node* vars[2] = {n->a, n->b};
  Type* types[2] = {kt, vt};
  for (int i = 0; i < 2; ++i) {
    Node* v = vars[i];
    if (!v) continue;
    Type* t = types[i] ? types[i] : types_.Basic(Kind::kInvalid);
    if (n->op == Tok::kDefine) {
      if (v->kind != NodeKind::kIdent) {
        Error(v->pos, "non-name on left side of :=");
        continue;
      }
      DeclareVar(scope_, v, t);
      v->mode = Mode::kVariable;
    } else {
      Operand y;
      y.mode = Mode::kValue;
      y.type = t;
      y.node = nullptr;
      AssignVar(v, &y);
    }
  }
  ++loop_depth_;
  Block(n->d);
  --loop_depth_;
  scope_ = saved;
}

// A missing tag makes the tag type bool. A present tag is defaulted, so `switch 1` compares its
// cases as int. The tag type is stored in type2, and each case expression gets it as a hint.
void Checker::SwitchStmt(Node* n) {
  Scope* saved = scope_;
  scope_ = NewScope(scope_);
  if (n->a) Stmt(n->a);
  Operand tag;
  Type* tag_type = types_.Basic(Kind::kBool);
  if (n->b) {
    Expr(n->b, &tag);
    if (!tag.invalid()) {
      if (tag.type->kind == Kind::kUntypedNil) {
        Error(n->b->pos, "use of untyped nil in switch expression");
      }
      DefaultType(&tag);
      tag_type = tag.type;
    }
  }
  n->type2 = tag_type;
  ++switch_depth_;
  bool seen_default = false;
  for (size_t ci = 0; ci < n->c->list.size(); ++ci) {
    Node* cc = n->c->list[ci];
    if (cc->flag) {
      if (seen_default) Error(cc->pos, "multiple defaults in switch");
      seen_default = true;
    }
    for (Node* e : cc->list) {
      Operand x;
      Expr(e, &x, n->b ? tag_type : nullptr);
      // Cases are skipped when either the case or the tag is invalid, so an error is not reported
      // twice.
      if (x.invalid() || (n->b && tag.invalid())) continue;
      // In a tagless switch a non-interface case must be boolean. An interface case falls through
      // to the comparison below, against a bool.
      if (!n->b && !IsInterface(x.type)) {
        if (!IsBoolean(x.type))
          Error(e->pos,
                "invalid case in switch (mismatched types " + TypeString(x.type) + " and bool)");
        else
          ConvertUntyped(&x, types_.Basic(Kind::kBool));
        continue;
      }
      // Compare like tag == x (a missing tag is the bool true, which an interface case takes).
      Operand t = tag;
      if (!n->b) {
        t.mode = Mode::kValue;
        t.type = types_.Basic(Kind::kBool);
        t.cv = nullptr;
        t.node = nullptr;
      }
      // A temporary equality node lets Comparison check that the case and tag can be compared.
      Node cmp;
      cmp.kind = NodeKind::kBinary;
      cmp.op = Tok::kEql;
      cmp.pos = e->pos;
      Comparison(&cmp, &x, &t);
      (void)t;
    }
    Scope* cs = scope_;
    // Each clause body gets its own scope. A fallthrough as the last statement of the final clause
    // is rejected.
    scope_ = NewScope(scope_);
    Stmts(cc->list2);
    if (!cc->list2.empty()) {
      Node* last = cc->list2.back();
      if (last->kind == NodeKind::kBranchStmt && last->op == Tok::kFallthrough &&
          ci + 1 == n->c->list.size()) {
        Error(last->pos, "cannot fallthrough final case in switch");
      }
    }
    scope_ = cs;
  }
  --switch_depth_;
  scope_ = saved;
}

// The guard is either an assignment that binds a variable or a bare type-assertion expression. The
// asserted operand must be an interface; otherwise xt is cleared, which turns off the
// implementation checks and types the clause variables as invalid.
void Checker::TypeSwitch(Node* n) {
  Scope* saved = scope_;
  scope_ = NewScope(scope_);
  if (n->a) Stmt(n->a);
  Node* guard = n->b;
  Node* lhs = nullptr;
  Node* ta = nullptr;
  if (guard->kind == NodeKind::kAssignStmt) {
    lhs = guard->list[0];
    ta = guard->list2[0];
  } else {
    ta = guard->a;
  }
  Operand x;
  Expr(ta->a, &x);
  Type* xt = x.invalid() ? nullptr : x.type;
  if (xt && !IsInterface(xt)) {
    Error(ta->a->pos, TypeString(xt) + " is not an interface");
    xt = nullptr;
  }
  ta->type = xt;
  ++switch_depth_;
  bool seen_default = false;
  for (Node* cc : n->c->list) {
    if (cc->flag) {
      if (seen_default) Error(cc->pos, "multiple defaults in switch");
      seen_default = true;
    }
    Type* single = nullptr;
    for (Node* e : cc->list) {
      Node* s = StripParens(e);
      // nil counts as a case only when the name resolves to the predeclared nil object. It gives
      // the clause variable the switch's own type.
      if (s->kind == NodeKind::kIdent && s->name == "nil" && scope_->Lookup("nil") &&
          scope_->Lookup("nil")->kind == Object::K::kNil) {
        s->type = types_.Basic(Kind::kUntypedNil);
        e->type = s->type;
        single = xt;
        continue;
      }
      Type* t = TypeExpr(e);
      single = t;
      // Concrete case types must implement the switch type. This check is skipped for interface
      // case types, invalid types, and while in_instance_ is set.
      if (xt && t->kind != Kind::kInvalid && !IsInterface(t) && !in_instance_) {
        std::string missing;
        bool wrong_ptr = false;
        if (!Implements(t, xt, &missing, &wrong_ptr)) {
          Error(e->pos, "impossible type switch case: " + TypeString(t) + " does not implement " +
                            TypeString(xt) + " (missing method " + missing + ")");
        }
      }
    }
    Scope* cs = scope_;
    scope_ = NewScope(scope_);
    if (lhs) {
      // With exactly one listed type the variable takes that type. For example, `case int:` gives
      // int, while `case int, string:` or a default clause gives xt.
      Type* vt = (cc->list.size() == 1 && single) ? single : xt;
      if (!vt) vt = types_.Basic(Kind::kInvalid);
      // A copy of the guard's left node is declared in each clause scope, so every clause gets its
      // own object. The object is marked used up front and stored on the clause.
      Node fake_ident = *lhs;
      Object* o = DeclareVar(scope_, &fake_ident, vt);
      o->used = true;
      cc->obj = o;
    }
    Stmts(cc->list2);
    scope_ = cs;
  }
  --switch_depth_;
  scope_ = saved;
}

// switch_depth_ is raised so break is accepted inside select clauses. Each clause gets one scope
// that covers its communication statement and body, so a variable bound by `v := <-ch` is visible
// in the body.
void Checker::SelectStmt(Node* n) {
  ++switch_depth_;
  for (Node* cc : n->c->list) {
    Scope* saved = scope_;
    scope_ = NewScope(scope_);
    Node* s = cc->a;
    // A clause without a statement skips the check. Otherwise only a send, a bare receive, or an
    // `=` / `:=` assignment with one receive on the right and at most two targets is accepted.
    if (s) {
      bool ok = false;
      if (s->kind == NodeKind::kSendStmt) {
        ok = true;
        Stmt(s);
      } else if (s->kind == NodeKind::kExprStmt) {
        Node* e = StripParens(s->a);
        ok = e->kind == NodeKind::kUnary && e->op == Tok::kArrow;
        if (ok) Stmt(s);
      } else if (s->kind == NodeKind::kAssignStmt &&
                 (s->op == Tok::kAssign || s->op == Tok::kDefine) && s->list2.size() == 1 &&
                 s->list.size() <= 2) {
        Node* e = StripParens(s->list2[0]);
        ok = e->kind == NodeKind::kUnary && e->op == Tok::kArrow;
        if (ok) Stmt(s);
      }
      if (!ok) Error(s->pos, "select case must be receive, send or assign recv");
    }
    Stmts(cc->list2);
    scope_ = saved;
  }
  --switch_depth_;
}

}  // namespace drovo::interp
