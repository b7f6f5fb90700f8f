// Function compilation and package initialisation.
#include "compile/compiler.h"

#include <algorithm>

namespace drovo::interp {

Compiler::Compiler(Program* prog) : prog_(prog) {
  prog_->set_demand_hook([this] { InitDemanded(); });
  InitDemanded();
}

namespace {

// Whether `rt` has started initialising `pkg` (its cells exist and code of it may run).
bool InitStarted(const Runtime& rt, const Package* pkg) {
  for (size_t i = 0; i < rt.initialised && i < rt.packages.size(); ++i)
    if (rt.packages[i] == pkg) return true;
  return false;
}

// Runs `init` in `rt`, from whatever the calling thread runs (a check on behalf of another
// instance, the host). Lazy initialisers neither block nor panic nor call anything.
void RunIn(Runtime& rt, const Exec& init) {
  struct Restore {
    Runtime* saved = CurrentRuntime();
    ~Restore() { SetRuntime(saved); }
  } restore;
  SetRuntime(&rt);
  Thread th;
  Frame f;
  f.th = &th;
  init(f);
}

}  // namespace

void Compiler::InitDemanded() {
  const std::vector<Object*>& vars = prog_->demanded_vars();
  while (demanded_done_ < vars.size()) {
    Object* v = vars[demanded_done_++];
    Exec init = CompileLazyVar(v);
    lazy_inits_[v->pkg].push_back(init);
    for (Runtime* rt : runtimes_)
      if (!rt->killed() && InitStarted(*rt, v->pkg)) RunIn(*rt, init);
  }
}

Exec Compiler::CompileLazyVar(Object* v) {
  auto init_fi = std::make_unique<FuncInfo>();
  init_fi->name = v->pkg->name + ".init";
  FuncInfo* saved = fi_;
  fi_ = init_fi.get();
  auto slot = static_cast<size_t>(v->slot);
  Node* spec = v->decl;
  Exec init;
  if (spec->list2.empty()) {
    Type* t = v->type;
    init = [slot, t](Frame&) {
      GlobalCell(slot)->v[0] = Zero(t);
      return Ctl::kNormal;
    };
  } else {
    Eval val = ExprTo(spec->list2[static_cast<size_t>(v->spec_index)], v->type);
    init = [val, slot](Frame& f) {
      GlobalCell(slot)->v[0] = val(f);
      return Ctl::kNormal;
    };
  }
  if (int nslots = init_fi->nslots; nslots > 0) {
    init = [inner = std::move(init), nslots](Frame& f) {
      Value* slots = f.th->stack.Push(nslots);
      Value* saved_slots = f.slots;
      f.slots = slots;
      inner(f);
      f.slots = saved_slots;
      f.th->stack.Pop(nslots);
      return Ctl::kNormal;
    };
  }
  fi_ = saved;
  init_infos_.push_back(std::move(init_fi));
  return init;
}

FuncCode* Compiler::CodeFor(FuncInfo* fi) {
  auto it = code_of_.find(fi);
  if (it != code_of_.end()) return it->second;
  auto code = std::make_unique<FuncCode>();
  code->name = fi->name;
  code->sig = fi->sig;
  FuncCode* raw = code.get();
  codes_.push_back(std::move(code));
  code_of_[fi] = raw;
  fi->code = raw;
  if (fi->obj && fi->obj->native) {
    // A native resolved after its package compiled (library declarations wait for their
    // first use): bound here rather than by CompileAll.
    raw->native = fi->obj->native->fn;
    raw->nparams = static_cast<int>(fi->params.size());
    raw->nresults = static_cast<int>(fi->results.size());
    for (Object* o : fi->results) raw->result_types.push_back(o->type);
  } else if (fi->lazy) {
    // Callers read the shape before the first call compiles the rest.
    raw->nparams = static_cast<int>(fi->params.size());
    raw->nresults = static_cast<int>(fi->results.size());
    for (Object* o : fi->results) raw->result_types.push_back(o->type);
    raw->prepare = [this, fi](Thread&) { CompileLazy(fi); };
  } else if (!fi->compiled) {
    // Compiled with its package, normally. A generic instance that a check made and then
    // abandoned (its package had errors) may still be reached from another package, maybe of
    // another instance: it compiles on its first call.
    raw->prepare = [this, fi, raw](Thread&) {
      if (!fi->compiled && !raw->native) CompileFunc(fi);
    };
  }
  return raw;
}

void Compiler::CompileLazy(FuncInfo* fi) {
  size_t made = prog_->funcs_made().size();
  std::vector<CheckError> errors;
  if (!prog_->CheckLazyBody(fi, &errors)) {
    // Library code is known to compile; should it not, the call fails, not the process.
    std::string msg = "function " + fi->name + " does not compile";
    if (!errors.empty()) msg += ": " + prog_->PosString(errors[0].pos) + ": " + errors[0].message;
    static_cast<FuncCode*>(fi->code)->native = [msg](Thread& th, Value*, Value*) {
      th.Panic(MakeInterface(Rt().types.Basic(Kind::kString), MakeString(msg)));
    };
    return;
  }
  CompileFunc(fi);
  // Function literals in the body and generic instances it made.
  for (size_t i = made; i < prog_->funcs_made().size(); ++i) {
    FuncInfo* f = prog_->funcs_made()[i];
    if (!f->lazy && !f->compiled) CompileFunc(f);
  }
}

FuncCode* Compiler::CodeForObject(Object* fn) {
  if (!fn->func) return nullptr;
  return CodeFor(fn->func);
}

FuncCode* Compiler::MainCode() {
  Package* main = prog_->Find("main");
  if (!main) return nullptr;
  Object* m = main->scope->LookupLocal("main");
  return m ? CodeForObject(m) : nullptr;
}

void Compiler::CompileFunc(FuncInfo* fi) {
  AdviseHeapHugePages();
  FuncCode* code = CodeFor(fi);
  fi->compiled = true;
  code->nparams = static_cast<int>(fi->params.size());
  code->nresults = static_cast<int>(fi->results.size());
  code->result_types.clear();
  code->cell_params.clear();
  for (Object* o : fi->results) code->result_types.push_back(o->type);
  for (Object* o : fi->params)
    if (o->captured) code->cell_params.push_back(o->slot);
  for (Object* o : fi->results) {
    if (o->captured) {
      code->cell_params.push_back(o->slot);
      code->results_in_cells = true;
    }
  }
  code->has_defer = fi->has_defer;
  FuncInfo* saved = fi_;
  auto saved_labels = std::move(labels_);
  labels_.clear();
  fi_ = fi;
  code->nslots = fi->nslots;
  if (fi->body) {
    Exec body = Block(fi->body->list);
    // The deferred calls of a function that runs off its end run at its closing brace, the
    // line runtime.Caller shows for the function meanwhile.
    if (fi->has_defer && fi->body->b) {
      body = [inner = std::move(body), end = fi->body->b->pos](Frame& f) {
        Ctl c = inner(f);
        if (c == Ctl::kNormal) f.th->pos = end;
        return c;
      };
    }
    code->body = body;
  } else if (fi->decl && fi->decl->kind == NodeKind::kFuncDecl && !fi->decl->c) {
    // A toolchain function implemented in assembly that has no native here.
    std::string msg = "function " + fi->name + " is not supported by the interpreter";
    code->body = [msg](Frame& f) -> Ctl {
      f.th->Panic(MakeInterface(Rt().types.Basic(Kind::kString), MakeString(msg)));
      return Ctl::kReturn;
    };
  }
  code->nslots = fi->nslots;
  fi_ = saved;
  labels_ = std::move(saved_labels);
}

void Compiler::CompileAll() {
  // Only the packages loaded since the last call: a program grows as an embedding host loads
  // more packages into it.
  std::vector<Package*> fresh(prog_->packages().begin() + static_cast<ptrdiff_t>(compiled_),
                              prog_->packages().end());
  compiled_ = prog_->packages().size();
  for (Package* pkg : fresh) {
    for (auto& fi : pkg->funcs) CodeFor(fi.get());
    // Native functions and methods.
    for (auto& [name, obj] : pkg->scope->names()) {
      (void)name;
      if (obj->kind == Object::K::kFunc && obj->native && obj->func)
        CodeFor(obj->func)->native = obj->native->fn;
      if (obj->kind == Object::K::kTypeName && obj->type && obj->type->kind == Kind::kNamed) {
        for (auto& m : obj->type->methods) {
          if (m.func && m.func->native && m.func->func) {
            FuncCode* c = CodeFor(m.func->func);
            c->native = m.func->native->fn;
            c->nparams = static_cast<int>(m.func->func->params.size());
            c->nresults = static_cast<int>(m.func->func->results.size());
            for (Object* o : m.func->func->results) c->result_types.push_back(o->type);
          }
        }
      }
    }
  }
  for (Package* pkg : fresh) {
    for (size_t i = 0; i < pkg->funcs.size(); ++i) {
      FuncInfo* fi = pkg->funcs[i].get();
      if (fi->code && static_cast<FuncCode*>(fi->code)->native) {
        FuncCode* c = static_cast<FuncCode*>(fi->code);
        c->nparams = static_cast<int>(fi->params.size());
        c->nresults = static_cast<int>(fi->results.size());
        c->result_types.clear();
        for (Object* o : fi->results) c->result_types.push_back(o->type);
        continue;
      }
      if (fi->lazy || fi->compiled) continue;
      CompileFunc(fi);
    }
  }
  // Initialisation: per package in dependency order, variables then init functions.
  for (Package* pkg : fresh) {
    // Package-level initialisers run in a pseudo-function with its own slots.
    auto init_fi = std::make_unique<FuncInfo>();
    init_fi->name = pkg->name + ".init";
    fi_ = init_fi.get();
    std::set<Node*> done_specs;
    for (Object* v : pkg->init_order) {
      Node* decl_item = v->decl;
      if (decl_item->list2.empty()) continue;
      if (decl_item->list2.size() == decl_item->list.size()) {
        Node* e = decl_item->list2[static_cast<size_t>(v->spec_index)];
        Eval val = ExprTo(e, v->type);
        auto slot = static_cast<size_t>(v->slot);
        bool blank = v->name == "_";
        init_.push_back([val, slot, blank](Frame& f) {
          Value x = val(f);
          if (!blank) GlobalCell(slot)->v[0] = std::move(x);
          return Ctl::kNormal;
        });
        continue;
      }
      if (done_specs.count(decl_item)) continue;
      done_specs.insert(decl_item);
      size_t n = decl_item->list.size();
      MultiEval m = Multi(decl_item->list2[0], static_cast<int>(n));
      std::vector<int> slots;  // -1 for blank names
      std::vector<Type*> src, dst;
      Node* r = decl_item->list2[0];
      while (r->kind == NodeKind::kParen) r = r->a;
      if (r->kind == NodeKind::kCall) {
        Node* fun = r->a;
        while (fun->kind == NodeKind::kParen) fun = fun->a;
        for (auto& fl : Under(fun->type)->results->fields) src.push_back(fl.type);
      } else {
        src = {r->type, prog_->types().Basic(Kind::kBool)};
      }
      for (Node* id : decl_item->list) {
        Object* o = id->obj;
        slots.push_back(o->name == "_" ? -1 : o->slot);
        dst.push_back(o->type);
      }
      init_.push_back([m, slots, src, dst, n](Frame& f) {
        std::vector<Value> tmp(n);
        m(f, tmp.data());
        for (size_t i = 0; i < n; ++i) {
          if (slots[i] >= 0) {
            GlobalCell(static_cast<size_t>(slots[i]))->v[0] =
                ConvertValue(*f.th, tmp[i], src[i], dst[i]);
          }
        }
        return Ctl::kNormal;
      });
    }
    for (Object* fn : pkg->init_funcs) {
      FuncCode* code = CodeForObject(fn);
      init_.push_back([code](Frame& f) {
        CallCode(*f.th, code, nullptr, nullptr, nullptr);
        return Ctl::kNormal;
      });
    }
    int nslots = init_fi->nslots;
    if (nslots > 0) {
      // Initialisers declared locals (function literals' temporaries): give them room.
      std::vector<Exec> body = std::move(init_);
      init_.clear();
      init_.push_back([body, nslots](Frame& f) {
        Value* slots = f.th->stack.Push(nslots);
        Value* saved = f.slots;
        f.slots = slots;
        for (auto& e : body) e(f);
        f.slots = saved;
        f.th->stack.Pop(nslots);
        return Ctl::kNormal;
      });
    }
    init_stages_[pkg] = std::move(init_);
    init_.clear();
    init_infos_.push_back(std::move(init_fi));
    fi_ = nullptr;
  }
}

void Compiler::Attach(Runtime& rt, Package* pkg) {
  if (std::find(runtimes_.begin(), runtimes_.end(), &rt) == runtimes_.end())
    runtimes_.push_back(&rt);
  std::unordered_set<const Package*> used(rt.packages.begin(), rt.packages.end());
  size_t first_new = rt.packages.size();
  // Imports first, in the order the checker loaded them (Go's initialisation order).
  std::function<void(Package*)> visit = [&](Package* p) {
    if (!used.insert(p).second) return;
    for (Package* imp : p->imports) visit(imp);
    rt.packages.push_back(p);
  };
  visit(pkg);
  if (rt.packages.size() == first_new) return;
  std::unordered_set<const Package*> fresh(rt.packages.begin() + static_cast<ptrdiff_t>(first_new),
                                           rt.packages.end());
  const std::vector<Object*>& globals = prog_->globals();
  rt.globals.resize(globals.size(), nullptr);
  for (size_t i = 0; i < globals.size(); ++i) {
    if (rt.globals[i] || !fresh.count(globals[i]->pkg)) continue;
    ArrObj* cell = NewArr(1);
    Retain(cell);  // globals live as long as the run time
    // A lazy variable nothing demanded has no type yet; its initialiser sets the cell.
    if (globals[i]->type) cell->v[0] = Zero(globals[i]->type);
    rt.globals[i] = cell;
  }
}

void Compiler::RunInit(Thread& th) {
  Runtime& rt = Rt();
  Frame f;
  f.th = &th;
  // A package counts as initialised once started: a package whose initialisation panicked is
  // not initialised again.
  while (rt.initialised < rt.packages.size()) {
    const Package* pkg = rt.packages[rt.initialised++];
    // The lazy variables demanded so far come first: eager initialisers and init functions
    // may name them. Those demanded from now on run at once (InitDemanded).
    auto lazy = lazy_inits_.find(pkg);
    if (lazy != lazy_inits_.end()) {
      const std::vector<Exec>& inits = lazy->second;
      for (size_t i = 0; i < inits.size(); ++i) inits[i](f);
    }
    auto it = init_stages_.find(pkg);
    if (it == init_stages_.end()) continue;
    for (auto& e : it->second) e(f);
  }
}

}  // namespace drovo::interp
