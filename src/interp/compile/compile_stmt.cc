// Statements.
#include <unordered_map>

#include "base/utf8.h"
#include "compile/compiler.h"

namespace drovo::interp {

namespace {
// Strips any number of enclosing parentheses; a null node stays null.
Node* Strip(Node* n) {
  while (n && n->kind == NodeKind::kParen) n = n->a;
  return n;
}
// Matches a blank identifier `_` seen through parentheses; n must not be null.
bool IsBlank(Node* n) {
  n = Strip(n);
  return n->kind == NodeKind::kIdent && n->name == "_";
}
// Handles a break/continue aimed at a loop or switch with label `label`. Returns true when the
// loop must stop (break), false to go on; `*pass` is set when the control leaves further out.
inline bool Mine(Frame& f, int label) {
  // An unlabeled break or continue (label 0) belongs to the innermost construct, and so does one
  // naming this construct's label. Either way the label is cleared so outer loops do not see it
  // again. A false result tells the caller to pass the control on outward.
  if (f.label == 0 || f.label == label) {
    f.label = 0;
    return true;
  }
  return false;
}
}  // namespace

// Numbers labels per compiler from 1 upward and reuses the id of a name already seen, so 0 can
// mean "no label". For example, the first label gets 1 and the next new one gets 2.
int Compiler::LabelId(const std::string& name) {
  auto it = labels_.find(name);
  if (it != labels_.end()) return it->second;
  int id = static_cast<int>(labels_.size()) + 1;
  labels_[name] = id;
  return id;
}

// Compiles a statement list into one closure. It runs the statements in order, sets the thread's
// position before each one, and handles a goto whose label stands in this list by jumping to that
// statement's index.
Exec Compiler::Block(const std::vector<Node*>& list) {
  std::vector<Exec> stmts;
  std::vector<Pos> positions;  // kept in the thread for runtime.Caller
  std::unordered_map<int, size_t> label_at;
  for (Node* s : list) {
    // The index is recorded before the labeled statement is pushed, so label_at maps the label to
    // that statement's own place in stmts.
    if (s->kind == NodeKind::kLabeledStmt) label_at[LabelId(s->name)] = stmts.size();
    stmts.push_back(Stmt(s));
    positions.push_back(s->pos);
  }
  // A single unlabeled statement needs neither the loop nor the goto table.
  if (stmts.size() == 1 && label_at.empty()) {
    Exec only = stmts[0];
    Pos pos = positions[0];
    return [only, pos](Frame& f) {
      f.th->pos = pos;
      return only(f);
    };
  }
  return [stmts, positions, label_at](Frame& f) {
    size_t i = 0;
    while (i < stmts.size()) {
      f.th->pos = positions[i];
      Ctl c = stmts[i](f);
      if (c == Ctl::kNormal) {
        ++i;
        continue;
      }
      // A goto whose label is not in this list is returned with f.label still set, so an enclosing
      // block can look for it. Break, continue, return and fallthrough also leave the list here.
      if (c == Ctl::kGoto) {
        auto it = label_at.find(f.label);
        if (it != label_at.end()) {
          f.label = 0;
          i = it->second;
          continue;
        }
      }
      return c;
    }
    return Ctl::kNormal;
  };
}

// Splits an assignment target into prepare, which evaluates the target's operands into held[0] and
// held[1], and store, which checks and writes. A tuple assignment can then evaluate every left
// side before any right side and store afterwards. A null prepare means there is nothing to
// evaluate early.
AssignTarget Compiler::TargetOf(Node* lhs) {
  lhs = Strip(lhs);
  // The blank identifier discards the value.
  if (IsBlank(lhs)) return {nullptr, [](Frame&, Value*, Value) {}};
  if (lhs->kind == NodeKind::kIndex && UKind(lhs->a->type) == Kind::kMap) {
    Eval m = Expr(lhs->a);
    Eval k = ExprTo(lhs->list[0], Under(lhs->a->type)->key);
    return {[m, k](Frame& f, Value* held) {
              held[0] = m(f);
              held[1] = k(f);
            },
            [](Frame& f, Value* held, Value v) {
              // The nil-map check happens in store, after the right side has been evaluated.
              if (!held[0].o) f.th->PlainError("assignment to entry in nil map");
              *static_cast<MapObj*>(held[0].o)->Insert(held[1]) = std::move(v);
            }};
  }
  if (lhs->kind == NodeKind::kIndex && UKind(lhs->a->type) == Kind::kSlice) {
    Eval s = Expr(lhs->a);
    Eval i = Expr(lhs->list[0]);
    bool uns = IsUnsigned64(lhs->list[0]->type);
    return {[s, i](Frame& f, Value* held) {
              held[0] = s(f);
              held[1] = i(f);
            },
            [uns](Frame& f, Value* held, Value v) {
              // The bounds check also waits until store time; uns marks an index of a 64-bit
              // unsigned type for CheckIndex.
              f.th->CheckIndex(held[1].a.i, SliceLen(held[0]), uns);
              SliceData(held[0])[held[1].a.i] = std::move(v);
            }};
  }
  // *p and p.f: the pointer is evaluated first, its nil check is part of the store.
  if (lhs->kind == NodeKind::kStar) {
    Eval p = Expr(lhs->a);
    return {[p](Frame& f, Value* held) { held[0] = p(f); },
            [](Frame& f, Value* held, Value v) {
              if (!held[0].o) f.th->NilDereference();
              *Deref(held[0]) = std::move(v);
            }};
  }
  // An element or field of a variable holding an array or struct is located at store time:
  // assigning the whole variable meanwhile (in a call on the right) gives it new storage.
  Node* base =
      lhs->kind == NodeKind::kIndex || lhs->kind == NodeKind::kSelector ? Strip(lhs->a) : nullptr;
  if (base && base->kind == NodeKind::kIdent) {
    if (lhs->kind == NodeKind::kIndex && UKind(base->type) == Kind::kArray) {
      Addr a = AddrOf(base);
      Eval i = Expr(lhs->list[0]);
      bool uns = IsUnsigned64(lhs->list[0]->type);
      // Only the index is evaluated in prepare; the array itself is located in store.
      return {[i](Frame& f, Value* held) { held[1] = i(f); },
              [a, uns](Frame& f, Value* held, Value v) {
                Value keep;
                ArrObj* arr = Arr(*a(f, keep));
                f.th->CheckIndex(held[1].a.i, static_cast<int64_t>(arr->v.size()), uns);
                arr->v[static_cast<size_t>(held[1].a.i)] = std::move(v);
              }};
    }
    if (lhs->selector == SelectorKind::kField && UKind(base->type) == Kind::kStruct) {
      Addr a = AddrOf(lhs);
      return {nullptr, [a](Frame& f, Value*, Value v) {
                Value keep;
                *a(f, keep) = std::move(v);
              }};
    }
  }
  // Any other field selection goes through the holder's pointer. path.back() is the index of the
  // final field in the struct's storage, and a nil holder faults at store time.
  if (lhs->selector == SelectorKind::kField) {
    Eval holder = FieldHolder(lhs);
    auto field = static_cast<size_t>(lhs->path.back());
    return {[holder](Frame& f, Value* held) { held[0] = holder(f); },
            [field](Frame& f, Value* held, Value v) {
              if (!held[0].o) f.th->NilDereference();
              Arr(*Deref(held[0]))->v[field] = std::move(v);
            }};
  }
  if (lhs->kind == NodeKind::kIdent) {
    Addr a = AddrOf(lhs);
    return {nullptr, [a](Frame& f, Value*, Value v) {
              Value keep;
              *a(f, keep) = std::move(v);
            }};
  }
  // The remaining targets get a pointer in prepare and write through it in store, with no nil
  // check of their own.
  Eval p = PtrOf(lhs);
  return {[p](Frame& f, Value* held) { held[0] = p(f); },
          [](Frame&, Value* held, Value v) { *Deref(held[0]) = std::move(v); }};
}

// A function that stores a value into the location denoted by lhs.
std::function<void(Frame&, Value)> Compiler::Storer(Node* lhs) {
  AssignTarget t = TargetOf(lhs);
  // Without a prepare step the held array is skipped. Otherwise prepare and store run back to
  // back, since a single target has nothing to interleave.
  if (!t.prepare) return [store = t.store](Frame& f, Value v) { store(f, nullptr, std::move(v)); };
  return [t](Frame& f, Value v) {
    Value held[2];
    t.prepare(f, held);
    t.store(f, held, std::move(v));
  };
}

// Dispatches on the statement kind. label is the id of a label written directly on this statement;
// it reaches only loops, switches and selects, which use it to claim labeled break and continue.
Exec Compiler::Stmt(Node* n, int label) {
  switch (n->kind) {
    case NodeKind::kEmptyStmt:
      return [](Frame&) { return Ctl::kNormal; };
    case NodeKind::kLabeledStmt:
      return Stmt(n->a, LabelId(n->name));
    case NodeKind::kExprStmt: {
      Node* e = Strip(n->a);
      // A plain call used as a statement writes its results into a buffer that is then dropped. Up
      // to four results use a stack array; more get a vector sized from the function type.
      if (e->kind == NodeKind::kCall && e->call == CallKind::kCall) {
        auto into = CallInto(e);
        int nr = static_cast<int>(Under(Strip(e->a)->type)->results->fields.size());
        if (nr <= 4) {
          return [into](Frame& f) {
            Value out[4];
            into(f, out);
            return Ctl::kNormal;
          };
        }
        return [into, nr](Frame& f) {
          std::vector<Value> out(static_cast<size_t>(nr));
          into(f, out.data());
          return Ctl::kNormal;
        };
      }
      Eval v = Expr(n->a);
      return [v](Frame& f) {
        v(f);
        return Ctl::kNormal;
      };
    }
    case NodeKind::kSendStmt: {
      // The channel is evaluated before the value, and then ChanSend performs the send.
      Eval c = Expr(n->a);
      Eval v = ExprTo(n->b, Under(n->a->type)->elem);
      return [c, v](Frame& f) {
        Value ch = c(f);
        Value val = v(f);
        ChanSend(*f.th, ch, std::move(val));
        return Ctl::kNormal;
      };
    }
    case NodeKind::kIncDecStmt:
      return IncDec(n);
    case NodeKind::kAssignStmt:
      if (n->op == Tok::kDefine) return Define(n);
      if (n->op != Tok::kAssign) return OpAssign(n);
      return Assign(n);
    case NodeKind::kDeclStmt:
      // Only var declarations do work at run time; other declarations compile to a no-op.
      if (n->a->op == Tok::kVar) return VarDecl(n->a);
      return [](Frame&) { return Ctl::kNormal; };
    case NodeKind::kGoStmt:
    case NodeKind::kDeferStmt:
      return GoDefer(n);
    case NodeKind::kReturnStmt:
      return Return(n);
    case NodeKind::kBranchStmt: {
      // Unlabeled branches carry target 0. An op other than break, continue or goto gives
      // kFallthrough.
      int target = n->name.empty() ? 0 : LabelId(n->name);
      Ctl c = n->op == Tok::kBreak      ? Ctl::kBreak
              : n->op == Tok::kContinue ? Ctl::kContinue
              : n->op == Tok::kGoto     ? Ctl::kGoto
                                        : Ctl::kFallthrough;
      return [c, target](Frame& f) {
        f.label = target;
        return c;
      };
    }
    case NodeKind::kBlockStmt:
      return Block(n->list);
    case NodeKind::kIfStmt:
      return If(n);
    case NodeKind::kForStmt:
      return For(n, label);
    case NodeKind::kRangeStmt:
      return Range(n, label);
    case NodeKind::kSwitchStmt:
      return Switch(n, label);
    case NodeKind::kTypeSwitch:
      return TypeSwitch(n, label);
    case NodeKind::kSelectStmt:
      return Select(n, label);
    default:
      return [](Frame& f) -> Ctl { f.th->RuntimeError("unsupported statement"); };
  }
}

// Stores `init` into a newly declared variable (a fresh cell when it is captured).
Exec Compiler::DeclareStore(Object* o, Eval init) {
  // A non-captured `_` only runs its initializer, for side effects. A missing initializer becomes
  // the type's zero value.
  int slot = o->slot;
  if (o->name == "_" && !o->captured) {
    return [init](Frame& f) {
      if (init) init(f);
      return Ctl::kNormal;
    };
  }
  Type* t = o->type;
  if (!init) {
    init = [t](Frame&) { return Zero(t); };
  }
  // A captured variable gets a new one-element cell each time the declaration runs, so closures
  // made on different runs hold different variables; the slot keeps a pointer to the cell.
  if (o->captured) {
    return [slot, init](Frame& f) {
      Value v = init(f);
      ArrObj* cell = NewArr(1);
      cell->v[0] = std::move(v);
      f.slots[slot] = MakePointer(cell, 0);
      return Ctl::kNormal;
    };
  }
  return [slot, init](Frame& f) {
    f.slots[slot] = init(f);
    return Ctl::kNormal;
  };
}

// Handles each declaration item in one of three shapes. Names with no values take zero values; one
// value per name is stored name by name; fewer values than names means one multi-valued expression
// spread over the names.
Exec Compiler::VarDecl(Node* decl) {
  std::vector<Exec> parts;
  for (Node* decl_item : decl->list) {
    size_t nv = decl_item->list.size();
    if (decl_item->list2.empty()) {
      for (Node* id : decl_item->list) parts.push_back(DeclareStore(id->obj, nullptr));
    } else if (decl_item->list2.size() == nv) {
      // A single name stores its converted value directly.
      if (nv == 1) {
        parts.push_back(DeclareStore(decl_item->list[0]->obj,
                                     ExprTo(decl_item->list2[0], decl_item->list[0]->obj->type)));
      } else {
        std::vector<Eval> vals;
        for (size_t i = 0; i < nv; ++i)
          vals.push_back(ExprTo(decl_item->list2[i], decl_item->list[i]->obj->type));
        std::vector<Object*> objs;
        for (Node* id : decl_item->list) objs.push_back(id->obj);
        // Evaluate all values first, then declare.
        std::vector<Object*> o2 = objs;
        // All values are evaluated left to right before any slot is written. `_` names have their
        // values evaluated but not stored.
        parts.push_back([this_vals = vals, o2, this_ptr = this](Frame& f) {
          std::vector<Value> tmp;
          for (auto& e : this_vals) tmp.push_back(e(f));
          for (size_t i = 0; i < o2.size(); ++i) {
            Object* o = o2[i];
            if (o->name == "_") continue;
            if (o->captured) {
              ArrObj* cell = NewArr(1);
              cell->v[0] = std::move(tmp[i]);
              f.slots[o->slot] = MakePointer(cell, 0);
            } else {
              f.slots[o->slot] = std::move(tmp[i]);
            }
          }
          (void)this_ptr;
          return Ctl::kNormal;
        });
      }
    } else {
      // src_types holds the type of each result: a call's result list, or for other multi-valued
      // forms the operand's type followed by bool. ConvertValue then fits each value to the
      // declared type, boxing it into an interface when needed.
      MultiEval m = Multi(decl_item->list2[0], static_cast<int>(nv));
      std::vector<Object*> objs;
      for (Node* id : decl_item->list) objs.push_back(id->obj);
      std::vector<Type*> src_types;
      Node* rhs = Strip(decl_item->list2[0]);
      if (rhs->kind == NodeKind::kCall) {
        for (auto& fl : Under(Strip(rhs->a)->type)->results->fields) src_types.push_back(fl.type);
      } else {
        src_types = {rhs->type, prog_->types().Basic(Kind::kBool)};
      }
      parts.push_back([m, objs, src_types, nv](Frame& f) {
        std::vector<Value> tmp(nv);
        m(f, tmp.data());
        for (size_t i = 0; i < objs.size(); ++i) {
          Object* o = objs[i];
          if (o->name == "_") continue;
          Value v = ConvertValue(*f.th, tmp[i], src_types[i], o->type);
          if (o->captured) {
            ArrObj* cell = NewArr(1);
            cell->v[0] = std::move(v);
            f.slots[o->slot] = MakePointer(cell, 0);
          } else {
            f.slots[o->slot] = std::move(v);
          }
        }
        return Ctl::kNormal;
      });
    }
  }
  // A single item needs no wrapper closure.
  if (parts.size() == 1) return parts[0];
  return [parts](Frame& f) {
    for (auto& p : parts) p(f);
    return Ctl::kNormal;
  };
}

// Compiles `:=`. A left name is new when its object belongs to this function and was declared at
// this very position, and `_` always counts as new. Redeclared names are assigned through Storer
// instead.
Exec Compiler::Define(Node* n) {
  auto& lhs = n->list;
  auto& rhs = n->list2;
  // Which names are new.
  std::vector<bool> fresh;
  for (Node* l : lhs) {
    Object* o = l->obj;
    bool is_new = o && o->owner == fi_ && l->pos.line == o->pos.line && l->pos.col == o->pos.col;
    fresh.push_back(is_new || l->name == "_");
  }
  // One name and one value: a new `_` is evaluated for effect only, a new name is declared, and an
  // existing name is stored.
  if (lhs.size() == 1 && rhs.size() == 1) {
    Object* o = lhs[0]->obj;
    if (fresh[0]) {
      if (lhs[0]->name == "_") {
        Eval v = Expr(rhs[0]);
        return [v](Frame& f) {
          v(f);
          return Ctl::kNormal;
        };
      }
      return DeclareStore(o, ExprTo(rhs[0], o->type));
    }
    auto store = Storer(lhs[0]);
    Eval v = ExprTo(rhs[0], o->type);
    return [store, v](Frame& f) {
      store(f, v(f));
      return Ctl::kNormal;
    };
  }
  std::vector<Eval> vals;
  MultiEval multi;
  std::vector<Type*> src_types;
  size_t nv = lhs.size();
  // With as many values as names, ExprTo converts each value, using the value's own type for `_`.
  // Otherwise one multi-valued expression fills all the names, and the stores convert the values
  // later.
  if (rhs.size() == lhs.size()) {
    for (size_t i = 0; i < nv; ++i) {
      Type* t = lhs[i]->name == "_" ? rhs[i]->type : lhs[i]->obj->type;
      vals.push_back(ExprTo(rhs[i], t));
    }
  } else {
    multi = Multi(rhs[0], static_cast<int>(nv));
    Node* r = Strip(rhs[0]);
    if (r->kind == NodeKind::kCall) {
      for (auto& fl : Under(Strip(r->a)->type)->results->fields) src_types.push_back(fl.type);
    } else {
      src_types = {r->type, prog_->types().Basic(Kind::kBool)};
    }
  }
  std::vector<std::function<void(Frame&, Value)>> stores;
  for (size_t i = 0; i < nv; ++i) {
    Node* l = lhs[i];
    if (l->name == "_") {
      stores.push_back([](Frame&, Value) {});
      continue;
    }
    Object* o = l->obj;
    Type* dst = o->type;
    Type* src = src_types.empty() ? nullptr : src_types[i];
    // src is set only in the multi-valued form, so only there do the stores convert.
    bool convert = src && src != dst;
    if (fresh[i]) {
      int slot = o->slot;
      bool cell = o->captured;
      stores.push_back([slot, cell, convert, src, dst](Frame& f, Value v) {
        if (convert) v = ConvertValue(*f.th, v, src, dst);
        if (cell) {
          ArrObj* c = NewArr(1);
          c->v[0] = std::move(v);
          f.slots[slot] = MakePointer(c, 0);
        } else {
          f.slots[slot] = std::move(v);
        }
      });
    } else {
      auto st = Storer(l);
      stores.push_back([st, convert, src, dst](Frame& f, Value v) {
        if (convert) v = ConvertValue(*f.th, v, src, dst);
        st(f, std::move(v));
      });
    }
  }
  // All values are computed before the first store. Up to eight go in a stack array; more go in a
  // vector.
  return [vals, multi, stores, nv](Frame& f) {
    Value tmp[8];
    std::vector<Value> big;
    Value* t = tmp;
    if (nv > 8) {
      big.resize(nv);
      t = big.data();
    }
    if (multi) {
      multi(f, t);
    } else {
      for (size_t i = 0; i < nv; ++i) t[i] = vals[i](f);
    }
    for (size_t i = 0; i < nv; ++i) stores[i](f, std::move(t[i]));
    return Ctl::kNormal;
  };
}

// Compiles `=`. A single assignment tries a plain local slot, then FastIndexAssign, then the
// general two-phase target; a tuple assignment runs in three phases.
Exec Compiler::Assign(Node* n) {
  auto& lhs = n->list;
  auto& rhs = n->list2;
  if (lhs.size() == 1 && rhs.size() == 1) {
    Node* l = Strip(lhs[0]);
    Type* t = IsBlank(l) ? rhs[0]->type : l->type;
    Eval v = ExprTo(rhs[0], t);
    // A non-global, non-captured variable of this function is written straight into its slot.
    if (l->kind == NodeKind::kIdent && l->obj && l->obj->kind == Object::K::kVar &&
        !l->obj->global && l->obj->owner == fi_ && !l->obj->captured) {
      int slot = l->obj->slot;
      return [slot, v](Frame& f) {
        f.slots[slot] = v(f);
        return Ctl::kNormal;
      };
    }
    if (Exec fast = FastIndexAssign(l, v)) return fast;
    AssignTarget target = TargetOf(l);
    if (!target.prepare) {
      return [store = target.store, v](Frame& f) {
        store(f, nullptr, v(f));
        return Ctl::kNormal;
      };
    }
    // The target's operands are prepared before v runs, so in `a[i()] = g()` the call i() comes
    // before g().
    return [target, v](Frame& f) {
      Value held[2];
      target.prepare(f, held);
      target.store(f, held, v(f));
      return Ctl::kNormal;
    };
  }
  size_t nv = lhs.size();
  std::vector<Eval> vals;
  MultiEval multi;
  std::vector<Type*> src_types;
  if (rhs.size() == nv) {
    for (size_t i = 0; i < nv; ++i)
      vals.push_back(ExprTo(rhs[i], IsBlank(lhs[i]) ? rhs[i]->type : lhs[i]->type));
  } else {
    multi = Multi(rhs[0], static_cast<int>(nv));
    Node* r = Strip(rhs[0]);
    if (r->kind == NodeKind::kCall) {
      for (auto& fl : Under(Strip(r->a)->type)->results->fields) src_types.push_back(fl.type);
    } else {
      src_types = {r->type, prog_->types().Basic(Kind::kBool)};
    }
  }
  std::vector<AssignTarget> targets;
  for (size_t i = 0; i < nv; ++i) {
    AssignTarget t = TargetOf(lhs[i]);
    Type* src = src_types.empty() ? nullptr : src_types[i];
    Type* dst = IsBlank(lhs[i]) ? src : Strip(lhs[i])->type;
    if (src && dst && src != dst) {
      // In the multi-valued form, a value whose source type differs from the target's type is
      // converted inside store.
      t.store = [store = std::move(t.store), src, dst](Frame& f, Value* held, Value v) {
        store(f, held, ConvertValue(*f.th, v, src, dst));
      };
    }
    targets.push_back(std::move(t));
  }
  // First every target's operands are prepared, then every value is evaluated, then the stores run
  // left to right. No store happens before all the values exist, so `a, b = b, a` swaps.
  return [vals, multi, targets, nv](Frame& f) {
    std::vector<Value> t(nv * 3);  // nv values, then two held operands per target
    // For nv = 2, t[0] and t[1] take the values, t[2..3] the first target's operands and t[4..5]
    // the second target's.
    Value* held = t.data() + nv;
    for (size_t i = 0; i < nv; ++i)
      if (targets[i].prepare) targets[i].prepare(f, held + 2 * i);
    if (multi) {
      multi(f, t.data());
    } else {
      for (size_t i = 0; i < nv; ++i) t[i] = vals[i](f);
    }
    for (size_t i = 0; i < nv; ++i) targets[i].store(f, held + 2 * i, std::move(t[i]));
    return Ctl::kNormal;
  };
}

// Compiles `l op= r` with the base operator. The local-integer fast path is tried first, then a
// general update; a shift count is passed through ShiftCount.
Exec Compiler::OpAssign(Node* n) {
  Tok op = AssignOpBase(n->op);
  if (Exec fast = FastOpAssign(Strip(n->list[0]), op, n->list2[0])) return fast;
  Eval r = Expr(n->list2[0]);
  if (op == Tok::kShl || op == Tok::kShr) r = ShiftCount(r, n->list2[0]);
  return Update(Strip(n->list[0]), op, r);
}

Exec Compiler::IncDec(Node* n) {
  Node* l = Strip(n->a);
  Type* t = l->type;
  // A non-captured local int or int64 is stepped in place. d is 1 or -1, and adding -1 cast to
  // uint64 (all bits set) wraps to a subtraction.
  if (l->kind == NodeKind::kIdent && l->obj && !l->obj->global && l->obj->owner == fi_ &&
      !l->obj->captured && (UKind(t) == Kind::kInt || UKind(t) == Kind::kInt64)) {
    int slot = l->obj->slot;
    int64_t d = n->op == Tok::kInc ? 1 : -1;
    return [slot, d](Frame& f) {
      f.slots[slot].a.u += static_cast<uint64_t>(d);
      return Ctl::kNormal;
    };
  }
  // Other types add or subtract a constant one in their own representation through Update.
  Value one = IsFloat(t) ? Value::Float(1) : IsComplex(t) ? Value::Complex(1, 0) : Value::Int(1);
  return Update(l, n->op == Tok::kInc ? Tok::kAdd : Tok::kSub, [one](Frame&) { return one; });
}

// `l op= r` and `l++`: the operands of l are evaluated once, then r, then l is updated.
Exec Compiler::Update(Node* l, Tok op, Eval r) {
  auto kernel = BinaryKernel(op, l->type);
  // A map element is read and written by key. The map, the key and then r are all evaluated before
  // the nil-map check.
  if (l->kind == NodeKind::kIndex && UKind(l->a->type) == Kind::kMap) {
    Eval m = Expr(l->a);
    Eval k = ExprTo(l->list[0], Under(l->a->type)->key);
    Type* elem = Under(l->a->type)->elem;
    // For operations other than division, remainder and shifts, Insert creates a missing key with
    // its zero value and the kernel updates it in place.
    if (op != Tok::kQuo && op != Tok::kRem && op != Tok::kShl && op != Tok::kShr) {
      return [m, k, r, kernel](Frame& f) {
        Value mv = m(f);
        Value key = k(f);
        Value rv = r(f);
        if (!mv.o) f.th->PlainError("assignment to entry in nil map");
        Value* slot = static_cast<MapObj*>(mv.o)->Insert(key);
        *slot = kernel(*f.th, *slot, rv);
        return Ctl::kNormal;
      };
    }
    return [m, k, r, kernel, elem](Frame& f) {
      Value mv = m(f);
      Value key = k(f);
      Value rv = r(f);
      if (!mv.o) f.th->PlainError("assignment to entry in nil map");
      auto* map = static_cast<MapObj*>(mv.o);
      // The new value first: an operation that may panic (m[k] /= 0) must not insert k.
      Value* old = map->Find(key);
      Value nv = kernel(*f.th, old ? *old : Zero(elem), rv);
      *map->Insert(key) = std::move(nv);
      return Ctl::kNormal;
    };
  }
  // The slot stays valid while r runs: `keep` holds its container, whose size never changes.
  Addr a = AddrOf(l);
  // The address is taken before r runs, so the left side's operands are evaluated first, as in
  // `a[i()] += g()`.
  return [a, r, kernel](Frame& f) {
    Value keep;
    Value* p = a(f, keep);
    Value rv = r(f);
    *p = kernel(*f.th, *p, rv);
    return Ctl::kNormal;
  };
}

// Compiles if. The init statement runs each time, before the condition; the else part may be a
// block or another if.
Exec Compiler::If(Node* n) {
  Exec init = n->a ? Stmt(n->a) : Exec();
  Cond cond = CondExpr(n->b);
  Exec then = Block(n->c->list);
  Exec els = n->d ? Stmt(n->d) : Exec();
  return [init, cond, then, els](Frame& f) {
    if (init) init(f);
    if (cond(f)) return then(f);
    if (els) return els(f);
    return Ctl::kNormal;
  };
}

// Compiles for. A missing condition loops until the body leaves.
Exec Compiler::For(Node* n, int label) {
  Exec init = n->a ? Stmt(n->a) : Exec();
  Cond cond = n->b ? CondExpr(n->b) : Cond();
  Exec post = n->c ? Stmt(n->c) : Exec();
  Exec body = Block(n->d->list);
  return [init, cond, post, body, label](Frame& f) {
    if (init) init(f);
    while (true) {
      if (cond && !cond(f)) break;
      Ctl c = body(f);
      // A break stops this loop if it is unlabeled or names this loop; otherwise it passes
      // outward, as do return, goto and fallthrough. A continue for this loop goes on to post; one
      // for an outer loop passes outward.
      if (c != Ctl::kNormal) {
        if (c == Ctl::kBreak) {
          if (Mine(f, label)) break;
          return c;
        }
        if (c == Ctl::kContinue) {
          if (!Mine(f, label)) return c;
        } else {
          return c;
        }
      }
      if (post) post(f);
      // MaybeYield runs after every completed iteration, including those ended by continue.
      f.th->MaybeYield();
    }
    return Ctl::kNormal;
  };
}

// Compiles range over strings, arrays, slices, pointers to arrays, maps and channels. The
// iteration variables are set before each run of the body, and run_body turns this loop's own
// break and continue into a stop flag.
Exec Compiler::Range(Node* n, int label) {
  Node* x = n->c;
  Type* xt = Under(x->type);
  Exec body = Block(n->d->list);
  std::function<void(Frame&, Value)> set_key, set_val;
  auto setter = [&](Node* v) -> std::function<void(Frame&, Value)> {
    if (!v || IsBlank(v)) return nullptr;
    // For `:=` the setter writes the variable's slot, or writes through its cell when the variable
    // is captured; the cell comes from declare.
    if (n->op == Tok::kDefine) {
      Object* o = v->obj;
      int slot = o->slot;
      if (o->captured) {
        return [slot](Frame& f, Value val) { *Deref(f.slots[slot]) = std::move(val); };
      }
      return [slot](Frame& f, Value val) { f.slots[slot] = std::move(val); };
    }
    return Storer(v);
  };
  std::vector<Exec> decls;
  // declare runs once each time the range statement executes, before the first iteration, so every
  // iteration writes into the same slot or cell.
  if (n->op == Tok::kDefine) {
    for (Node* v : {n->a, n->b})
      if (v && v->obj && !IsBlank(v)) decls.push_back(DeclareStore(v->obj, nullptr));
  }
  set_key = setter(n->a);
  set_val = setter(n->b);
  // `k, v = range x` with both sides assigned: like a tuple assignment, both left sides are
  // resolved before either is stored (`for i, a[i] = range x` indexes with the old i).
  std::function<void(Frame&, Value, Value)> set_both;
  if (set_key && set_val && n->op != Tok::kDefine) {
    AssignTarget kt = TargetOf(n->a), vt = TargetOf(n->b);
    set_both = [kt, vt](Frame& f, Value k, Value v) {
      Value held[4];
      if (kt.prepare) kt.prepare(f, held);
      if (vt.prepare) vt.prepare(f, held + 2);
      kt.store(f, held, std::move(k));
      vt.store(f, held + 2, std::move(v));
    };
  }
  auto run_body = [body, label](Frame& f, bool* stop) -> Ctl {
    Ctl c = body(f);
    *stop = false;
    if (c == Ctl::kNormal) return c;
    if (c == Ctl::kBreak) {
      if (Mine(f, label)) {
        *stop = true;
        return Ctl::kNormal;
      }
      return c;
    }
    if (c == Ctl::kContinue) {
      if (Mine(f, label)) return Ctl::kNormal;
      return c;
    }
    return c;
  };
  auto declare = [decls](Frame& f) {
    for (auto& d : decls) d(f);
  };
  // A pointer to an array ranges over the array; ptr_to_array is taken from the operand's own
  // type.
  if (xt->kind == Kind::kPointer) xt = Under(xt->elem);
  Eval xe = Expr(x);
  bool ptr_to_array = UKind(x->type) == Kind::kPointer;
  switch (xt->kind) {
    case Kind::kString:
      return [xe, declare, set_key, set_val, set_both, run_body](Frame& f) {
        Value s = xe(f);
        declare(f);
        std::string_view sv = StrView(s);
        for (size_t i = 0; i < sv.size();) {
          auto [r, w] = utf8::Decode(sv.substr(i));
          // Keys are byte offsets and values are runes. A width of 0 is stepped as 1, so the loop
          // always advances. Example: for "aé" the keys are 0 and 1.
          if (w == 0) w = 1;
          if (set_both) {
            set_both(f, Value::Int(static_cast<int64_t>(i)), Value::Int(r));
          } else {
            if (set_key) set_key(f, Value::Int(static_cast<int64_t>(i)));
            if (set_val) set_val(f, Value::Int(r));
          }
          bool stop;
          Ctl c = run_body(f, &stop);
          if (c != Ctl::kNormal) return c;
          if (stop) break;
          i += w;
          f.th->MaybeYield();
        }
        return Ctl::kNormal;
      };
    case Kind::kArray:
    case Kind::kSlice: {
      bool is_slice = xt->kind == Kind::kSlice;
      int64_t alen = xt->len;
      Type* elem = xt->elem;
      bool copy = NeedsCopy(elem);
      bool need_value = static_cast<bool>(set_val);
      Type* arr_type = x->type;
      return [xe, declare, set_key, set_val, set_both, run_body, is_slice, alen, ptr_to_array, elem,
              copy, need_value, arr_type](Frame& f) {
        Value coll = xe(f);
        if (ptr_to_array) {
          // A nil pointer to an array faults only when values are needed; with only a key, the
          // loop still counts through the array's length.
          if (!coll.o) {
            if (need_value) f.th->NilDereference();
          } else {
            coll = *Deref(coll);
          }
        } else if (!is_slice && need_value) {
          coll = CopyValue(arr_type, coll);  // arrays are ranged over a copy
        }
        // The length is read once, so elements appended by the body are not visited. Elements
        // whose type needs it are copied before they are handed to the variable.
        int64_t len = is_slice ? SliceLen(coll) : alen;
        declare(f);
        for (int64_t i = 0; i < len; ++i) {
          Value v;
          if (need_value) {
            v = is_slice ? SliceData(coll)[i] : Arr(coll)->v[static_cast<size_t>(i)];
            if (copy) v = CopyValue(elem, v);
          }
          if (set_both) {
            set_both(f, Value::Int(i), std::move(v));
          } else {
            if (set_key) set_key(f, Value::Int(i));
            if (set_val) set_val(f, std::move(v));
          }
          bool stop;
          Ctl c = run_body(f, &stop);
          if (c != Ctl::kNormal) return c;
          if (stop) break;
          f.th->MaybeYield();
        }
        return Ctl::kNormal;
      };
    }
    case Kind::kMap:
      return [xe, declare, set_key, set_val, set_both, run_body](Frame& f) {
        Value m = xe(f);
        declare(f);
        // A nil map runs no iterations, but the variables are still declared first.
        if (!m.o) return Ctl::kNormal;
        auto* map = static_cast<MapObj*>(m.o);
        // iterating counts the active ranges over this map; Done lowers it again on every exit,
        // including returns and breaks.
        ++map->iterating;
        struct Done {
          MapObj* m;
          ~Done() { --m->iterating; }
        } done{map};
        // n is the entry count at the start, so entries added during the loop are not visited; the
        // bound on entries.size() stops early if the table shrinks.
        size_t n = map->entries.size();
        // Deleted entries before the first live one are skipped once, not at every range (a
        // loop that deletes the first key it sees stays linear).
        size_t k0 = map->head;
        while (k0 < n && !map->entries[k0].live) ++k0;
        map->head = k0;
        for (size_t k = k0; k < n && k < map->entries.size(); ++k) {
          // Deleted entries stay in place, marked not live, and are passed over.
          if (!map->entries[k].live) continue;
          if (set_both) {
            set_both(f, map->entries[k].key, map->entries[k].val);
          } else {
            if (set_key) set_key(f, map->entries[k].key);
            if (set_val) set_val(f, map->entries[k].val);
          }
          bool stop;
          Ctl c = run_body(f, &stop);
          if (c != Ctl::kNormal) return c;
          if (stop) break;
        }
        return Ctl::kNormal;
      };
    case Kind::kChan:
      // A channel range sets only the key variable, with each received value, and stops once
      // ChanRecv reports ok as false.
      return [xe, declare, set_key, run_body](Frame& f) {
        Value ch = xe(f);
        declare(f);
        while (true) {
          bool ok;
          Value v = ChanRecv(*f.th, ch, &ok);
          if (!ok) break;
          if (set_key) set_key(f, std::move(v));
          bool stop;
          Ctl c = run_body(f, &stop);
          if (c != Ctl::kNormal) return c;
          if (stop) break;
        }
        return Ctl::kNormal;
      };
    default:
      return [](Frame& f) -> Ctl { f.th->RuntimeError("cannot range"); };
  }
}

// Compiles switch. Each clause keeps its tests in source order; at run time the first clause with
// a matching test wins, the default clause is used only when none matches, and fallthrough
// continues into the next clause's body.
Exec Compiler::Switch(Node* n, int label) {
  Exec init = n->a ? Stmt(n->a) : Exec();
  Type* tag_type = n->type2;
  Eval tag = n->b ? Expr(n->b) : Eval();
  // A case matches when its value equals the tag; an interface-typed case value against a
  // non-interface tag compares as interfaces (the tag converted to the case's type).
  using Test = std::function<bool(Frame&, const Value& tag)>;
  struct Clause {
    std::vector<Test> tests;
    Exec body;
  };
  std::vector<Clause> clauses;
  int def = -1;
  for (size_t i = 0; i < n->c->list.size(); ++i) {
    Node* cc = n->c->list[i];
    Clause c;
    if (cc->flag) def = static_cast<int>(i);
    for (Node* e : cc->list) {
      // Without a tag, each case is a boolean expression tested for truth against an implicit true
      // tag.
      if (!tag && !IsInterface(e->type)) {
        Eval ev = Expr(e);
        c.tests.push_back([ev](Frame& f, const Value&) { return ev(f).a.i != 0; });
      } else if (IsInterface(e->type) && !IsInterface(tag_type)) {
        Eval ev = Expr(e);
        Type* et = e->type;
        c.tests.push_back([ev, et, tag_type](Frame& f, const Value& t) {
          Value v = ev(f);
          return ValuesEqual(*f.th, et, ConvertValue(*f.th, t, tag_type, et), v);
        });
      } else {
        // Otherwise the case value is converted to the tag's type and compared with ValuesEqual.
        Eval ev = ExprTo(e, tag_type);
        c.tests.push_back([ev, tag_type](Frame& f, const Value& t) {
          return ValuesEqual(*f.th, tag_type, t, ev(f));
        });
      }
    }
    c.body = Block(cc->list2);
    clauses.push_back(std::move(c));
  }
  bool has_tag = static_cast<bool>(tag);
  return [init, tag, clauses, def, label, has_tag](Frame& f) {
    if (init) init(f);
    Value t = has_tag ? tag(f) : Value::Bool(true);
    int chosen = -1;
    for (size_t i = 0; i < clauses.size() && chosen < 0; ++i) {
      for (auto& test : clauses[i].tests) {
        if (test(f, t)) {
          chosen = static_cast<int>(i);
          break;
        }
      }
    }
    if (chosen < 0) chosen = def;
    if (chosen < 0) return Ctl::kNormal;
    for (size_t i = static_cast<size_t>(chosen); i < clauses.size(); ++i) {
      Ctl c = clauses[i].body(f);
      // kFallthrough moves on to the body that follows in source order, whether or not its tests
      // matched.
      if (c == Ctl::kFallthrough) continue;
      if (c == Ctl::kBreak && Mine(f, label)) return Ctl::kNormal;
      return c;
    }
    return Ctl::kNormal;
  };
}

// Compiles a type switch. The guard is either `v := x.(type)` or a bare `x.(type)`, and the clause
// variable is bound only in the chosen clause.
Exec Compiler::TypeSwitch(Node* n, int label) {
  Exec init = n->a ? Stmt(n->a) : Exec();
  Node* guard = n->b;
  Node* ta = guard->kind == NodeKind::kAssignStmt ? guard->list2[0] : guard->a;
  ta = Strip(ta);
  Eval x = Expr(ta->a);
  struct Clause {
    std::vector<Type*> types;  // nullptr: the nil case
    Exec body;
    Object* var = nullptr;
    Type* single = nullptr;
  };
  std::vector<Clause> clauses;
  int def = -1;
  for (size_t i = 0; i < n->c->list.size(); ++i) {
    Node* cc = n->c->list[i];
    Clause c;
    if (cc->flag) def = static_cast<int>(i);
    for (Node* e : cc->list) {
      // A `nil` case is stored as nullptr and matches only a nil interface, whose dynamic type is
      // null.
      Type* t = (e->type && e->type->kind == Kind::kUntypedNil) ? nullptr : e->type;
      c.types.push_back(t);
    }
    c.var = cc->obj;
    if (cc->list.size() == 1) c.single = c.types[0];
    c.body = Block(cc->list2);
    clauses.push_back(std::move(c));
  }
  return [init, x, clauses, def, label](Frame& f) {
    if (init) init(f);
    Value v = x(f);
    // v.a.t is the dynamic type of the interface value, null when the interface is nil.
    Type* dyn = v.a.t;
    int chosen = -1;
    for (size_t i = 0; i < clauses.size() && chosen < 0; ++i) {
      for (Type* t : clauses[i].types) {
        if (t == nullptr ? dyn == nullptr : TypeMatches(dyn, t)) {
          chosen = static_cast<int>(i);
          break;
        }
      }
    }
    if (chosen < 0) chosen = def;
    if (chosen < 0) return Ctl::kNormal;
    const Clause& c = clauses[static_cast<size_t>(chosen)];
    if (c.var && c.var->name != "_") {
      // A clause naming one non-interface type binds an unboxed copy of that type. Clauses with
      // several types, an interface type, or default bind the interface value itself.
      Value bound = (c.single && !IsInterface(c.single)) ? CopyValue(c.single, Unbox(v)) : v;
      if (c.var->captured) {
        ArrObj* cell = NewArr(1);
        cell->v[0] = std::move(bound);
        f.slots[c.var->slot] = MakePointer(cell, 0);
      } else {
        f.slots[c.var->slot] = std::move(bound);
      }
    }
    Ctl r = c.body(f);
    if (r == Ctl::kBreak && Mine(f, label)) return Ctl::kNormal;
    return r;
  };
}

// Compiles select. The default clause, if any, is left out of the cases passed to the runtime
// Select, and map turns the runtime's answer back into a clause index.
Exec Compiler::Select(Node* n, int label) {
  struct Case {
    Eval ch;
    Eval value;  // for sends
    bool send = false;
    std::function<void(Frame&, Value, bool)> assign;  // for receives
    Exec body;
  };
  std::vector<Case> cases;
  int def = -1;
  // A case's operands run at the case's own line (a panic there names it, as in Go).
  auto at = [](Pos pos, Eval e) -> Eval {
    return [pos, e](Frame& f) {
      f.th->pos = pos;
      return e(f);
    };
  };
  for (size_t i = 0; i < n->c->list.size(); ++i) {
    Node* cc = n->c->list[i];
    Case c;
    Node* s = cc->a;
    if (!s) {
      def = static_cast<int>(i);
    } else if (s->kind == NodeKind::kSendStmt) {
      c.send = true;
      c.ch = at(s->pos, Expr(s->a));
      c.value = ExprTo(s->b, Under(s->a->type)->elem);
    } else if (s->kind == NodeKind::kExprStmt) {
      // A bare `<-ch` case: the channel is the receive's operand, and the received value is
      // dropped.
      c.ch = at(s->pos, Expr(Strip(s->a)->a));
    } else {
      // A receive with assignment: the first store takes the value, and the optional second one
      // takes the ok flag.
      Node* recv = Strip(s->list2[0]);
      c.ch = at(s->pos, Expr(recv->a));
      std::vector<std::function<void(Frame&, Value)>> stores;
      for (Node* l : s->list) {
        if (s->op == Tok::kDefine) {
          Object* o = l->obj;
          if (!o || l->name == "_") {
            stores.push_back(nullptr);
            continue;
          }
          int slot = o->slot;
          bool cell = o->captured;
          stores.push_back([slot, cell](Frame& f, Value v) {
            if (cell) {
              ArrObj* c2 = NewArr(1);
              c2->v[0] = std::move(v);
              f.slots[slot] = MakePointer(c2, 0);
            } else {
              f.slots[slot] = std::move(v);
            }
          });
        } else if (IsBlank(l)) {
          stores.push_back(nullptr);
        } else {
          // Plain assignment: the received value and the flag take the operand's type
          // (e.g. boxed into an interface).
          Type* from =
              l == s->list[0] ? Under(recv->a->type)->elem : prog_->types().Basic(Kind::kBool);
          Type* to = Strip(l)->type;
          auto store = Storer(l);
          if (to && from != to && IsInterface(to)) {
            stores.push_back([store, from, to](Frame& f, Value v) {
              store(f, ConvertValue(*f.th, v, from, to));
            });
          } else {
            stores.push_back(store);
          }
        }
      }
      c.assign = [stores](Frame& f, Value v, bool ok) {
        if (stores.size() > 0 && stores[0]) stores[0](f, std::move(v));
        if (stores.size() > 1 && stores[1]) stores[1](f, Value::Bool(ok));
      };
    }
    c.body = Block(cc->list2);
    cases.push_back(std::move(c));
  }
  return [cases, def, label](Frame& f) {
    std::vector<SelectCase> sc;
    std::vector<size_t> map;
    // Each channel operand and send value is evaluated once, in case order, before the select
    // runs.
    for (size_t i = 0; i < cases.size(); ++i) {
      if (static_cast<int>(i) == def) continue;
      SelectCase c;
      c.ch = cases[i].ch(f);
      c.send = cases[i].send;
      if (c.send) c.value = cases[i].value(f);
      sc.push_back(std::move(c));
      map.push_back(i);
    }
    int k = drovo::interp::Select(*f.th, sc, def >= 0);
    // A negative result picks the default clause; otherwise map gives the clause of the ready
    // case.
    size_t chosen = k < 0 ? static_cast<size_t>(def) : map[static_cast<size_t>(k)];
    const Case& c = cases[chosen];
    // Only a receive case with assignments stores the value and ok flag, and it does so before its
    // body runs.
    if (k >= 0 && !c.send && c.assign)
      c.assign(f, std::move(sc[static_cast<size_t>(k)].value), sc[static_cast<size_t>(k)].ok);
    Ctl r = c.body(f);
    if (r == Ctl::kBreak && Mine(f, label)) return Ctl::kNormal;
    return r;
  };
}

// Compiles return by writing the values into the function's result slots and returning kReturn. A
// result held in a cell is written through the cell, so deferred closures see the value.
Exec Compiler::Return(Node* n) {
  FuncInfo* fi = fi_;
  std::vector<std::pair<int, bool>> slots;  // result slot, in a cell
  for (Object* o : fi->results) slots.emplace_back(o->slot, o->captured);
  // A bare return leaves the result slots as they are.
  if (n->list.empty()) return [](Frame&) { return Ctl::kReturn; };
  // `return g()` spreads g's results, converting each one whose type differs from the declared
  // result type.
  if (n->multi == MultiForm::kTuple) {
    MultiEval m = Multi(n->list[0], static_cast<int>(slots.size()));
    std::vector<Type*> src, dst;
    for (auto& fl : Under(Strip(Strip(n->list[0])->a)->type)->results->fields)
      src.push_back(fl.type);
    for (Object* o : fi->results) dst.push_back(o->type);
    return [m, slots, src, dst](Frame& f) {
      std::vector<Value> tmp(slots.size());
      m(f, tmp.data());
      for (size_t i = 0; i < slots.size(); ++i) {
        Value v =
            src[i] != dst[i] ? ConvertValue(*f.th, tmp[i], src[i], dst[i]) : std::move(tmp[i]);
        if (slots[i].second)
          *Deref(f.slots[slots[i].first]) = std::move(v);
        else
          f.slots[slots[i].first] = std::move(v);
      }
      return Ctl::kReturn;
    };
  }
  std::vector<Eval> vals;
  for (size_t i = 0; i < n->list.size(); ++i)
    vals.push_back(ExprTo(n->list[i], fi->results[i]->type));
  // A single result without a cell is stored directly.
  if (vals.size() == 1 && !slots[0].second) {
    Eval v = vals[0];
    int slot = slots[0].first;
    return [v, slot](Frame& f) {
      f.slots[slot] = v(f);
      return Ctl::kReturn;
    };
  }
  return [vals, slots](Frame& f) {
    std::vector<Value> tmp;
    tmp.reserve(vals.size());
    // All values are evaluated before any result slot changes.
    for (auto& e : vals) tmp.push_back(e(f));
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].second)
        *Deref(f.slots[slots[i].first]) = std::move(tmp[i]);
      else
        f.slots[slots[i].first] = std::move(tmp[i]);
    }
    return Ctl::kReturn;
  };
}

// Compiles go and defer. The function value and the arguments are evaluated when the statement
// runs; the call itself is handed to Spawn for go, or queued on the frame's defer list for defer.
Exec Compiler::GoDefer(Node* n) {
  bool is_go = n->kind == NodeKind::kGoStmt;
  Node* call = Strip(n->a);
  // A built-in call has its arguments evaluated now and is wrapped by BuiltinLater; a deferred
  // recover is marked as such in its Deferred entry.
  if (call->call == CallKind::kBuiltin) {
    // Evaluate the arguments now, run the built-in later.
    std::vector<Eval> args;
    std::vector<Type*> types;
    for (size_t i = 0; i < call->list.size(); ++i) {
      Type* t = BuiltinArgType(call, i);
      args.push_back(ExprTo(call->list[i], t));
      types.push_back(t);
    }
    Exec spread = SpreadResults(call);
    return [this, call, args, types, is_go, spread](Frame& f) {
      if (spread) spread(f);
      auto later = BuiltinLater(call, f, args, types);
      if (is_go) {
        Spawn(Value(), {}, std::move(later));
        return Ctl::kNormal;
      }
      Deferred d;
      d.builtin = std::move(later);
      d.recover = call->builtin == Builtin::kRecover;
      f.defers->push_back(std::move(d));
      return Ctl::kNormal;
    };
  }
  // Evaluate the function value (binding receivers) and the arguments now.
  Node* fun = Strip(call->a);
  Type* sig = Under(fun->type);
  Eval fv;
  // A method selector is compiled as a method value, so the receiver is bound when the statement
  // runs.
  if (fun->selector == SelectorKind::kMethod) {
    fv = MethodValue(fun);
  } else {
    fv = Expr(fun);
  }
  auto expr_to = [this](Node* e, Type* t) { return ExprTo(e, t); };
  int np = static_cast<int>(sig->params->fields.size());
  // Reuse the call's argument evaluation through a temporary call plan.
  std::vector<Eval> fixed;
  std::vector<Type*> params;
  for (auto& fl : sig->params->fields) params.push_back(fl.type);
  MultiEval spread;
  std::vector<Type*> spread_types;
  if (call->spread) {
    spread = CallInto(call->list[0]);
    for (auto& fl : Under(Strip(Strip(call->list[0])->a)->type)->results->fields)
      spread_types.push_back(fl.type);
  } else {
    size_t nfixed =
        sig->variadic && !call->flag ? static_cast<size_t>(np - 1) : static_cast<size_t>(np);
    for (size_t i = 0; i < nfixed; ++i) fixed.push_back(expr_to(call->list[i], params[i]));
    // Variadic arguments past the fixed ones are packed into a new slice at run time; with none,
    // the parameter gets a nil slice.
    if (sig->variadic && !call->flag) {
      Type* elem = Under(params.back())->elem;
      std::vector<Eval> extra;
      for (size_t i = nfixed; i < call->list.size(); ++i)
        extra.push_back(expr_to(call->list[i], elem));
      fixed.push_back([extra](Frame& f) {
        if (extra.empty()) return Value();
        ArrObj* a = NewArr(extra.size());
        Value sv = MakeSliceValue(a, 0, static_cast<int64_t>(extra.size()),
                                  static_cast<int64_t>(extra.size()));
        for (size_t i = 0; i < extra.size(); ++i) a->v[i] = extra[i](f);
        return sv;
      });
    }
  }
  return [fv, fixed, spread, spread_types, params, is_go](Frame& f) {
    Value fn = fv(f);
    std::vector<Value> args;
    // The results of a single spread call are converted to the parameter types; results beyond the
    // parameters are dropped.
    if (spread) {
      std::vector<Value> tmp(spread_types.size());
      spread(f, tmp.data());
      for (size_t i = 0; i < tmp.size() && i < params.size(); ++i)
        args.push_back(ConvertValue(*f.th, tmp[i], spread_types[i], params[i]));
    } else {
      for (auto& e : fixed) args.push_back(e(f));
    }
    if (is_go) {
      // A go statement with a nil function faults here, before Spawn is called.
      if (!fn.o) f.th->NilDereference();
      Spawn(std::move(fn), std::move(args));
      return Ctl::kNormal;
    }
    Deferred d;
    d.fn = std::move(fn);
    d.args = std::move(args);
    f.defers->push_back(std::move(d));
    return Ctl::kNormal;
  };
}

}  // namespace drovo::interp
