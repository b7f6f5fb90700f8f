// Package loading, package-level declarations, methods and initialisation order.
#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <set>

#include "check/checker_impl.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

// Pairs a predeclared type name with its basic kind; "byte" and "rune" reuse the kinds of uint8
// and int32, so each of them names the same basic type as its partner.
struct UniverseEntry {
  const char* name;
  Kind kind;
};

}  // namespace

// Fills the universe scope with the predeclared types, constants, nil and builtin functions; every
// package scope is created with this scope as its parent. Each object gets an empty position and
// color 2, which ResolveObject treats as already resolved, so no predeclared object is ever
// resolved again.
Program::Program() : universe_(std::make_unique<Scope>(nullptr)) {
  static const UniverseEntry kTypes[] = {
      {"bool", Kind::kBool},           {"int", Kind::kInt},
      {"int8", Kind::kInt8},           {"int16", Kind::kInt16},
      {"int32", Kind::kInt32},         {"int64", Kind::kInt64},
      {"uint", Kind::kUint},           {"uint8", Kind::kUint8},
      {"uint16", Kind::kUint16},       {"uint32", Kind::kUint32},
      {"uint64", Kind::kUint64},       {"uintptr", Kind::kUintptr},
      {"float32", Kind::kFloat32},     {"float64", Kind::kFloat64},
      {"complex64", Kind::kComplex64}, {"complex128", Kind::kComplex128},
      {"string", Kind::kString},       {"byte", Kind::kUint8},
      {"rune", Kind::kInt32},
  };
  // Each entry becomes a type-name object whose type is the basic type that types_.Basic returns
  // for its kind.
  for (const auto& e : kTypes) {
    Object* o = NewObject(Object::K::kTypeName, e.name, Pos{});
    o->type = types_.Basic(e.kind);
    o->color = 2;
    universe_->Insert(o);
  }
  // Adds a predeclared type name whose type is not a plain basic kind.
  auto add_type = [&](const char* name, Type* t) {
    Object* o = NewObject(Object::K::kTypeName, name, Pos{});
    o->type = t;
    o->color = 2;
    universe_->Insert(o);
  };
  add_type("error", types_.error_type);
  // The error type is linked back to its own object, which is looked up only after it has been
  // inserted.
  types_.error_type->obj = universe_->LookupLocal("error");
  add_type("any", types_.empty_interface);
  // Unlike "any", which reuses empty_interface, "comparable" gets an interface built by
  // types_.Interface with both of its flags set.
  add_type("comparable", types_.Interface({}, true, {}, true));
  // A predeclared constant keeps its value in a shared Constant; true and false are untyped bool.
  auto add_const = [&](const char* name, Constant c, Kind k) {
    Object* o = NewObject(Object::K::kConst, name, Pos{});
    o->type = types_.Basic(k);
    o->cv = std::make_shared<Constant>(std::move(c));
    o->color = 2;
    universe_->Insert(o);
  };
  add_const("true", Constant::Bool(true), Kind::kUntypedBool);
  add_const("false", Constant::Bool(false), Kind::kUntypedBool);
  // No constant value is stored for iota; ResolveConstSpec sets the checker's iota_ for each
  // constant specification.
  Object* iota = NewObject(Object::K::kConst, "iota", Pos{});
  iota->type = types_.Basic(Kind::kUntypedInt);
  iota->color = 2;
  universe_->Insert(iota);
  Object* nil = NewObject(Object::K::kNil, "nil", Pos{});
  nil->type = types_.Basic(Kind::kUntypedNil);
  nil->color = 2;
  universe_->Insert(nil);
  // Builtin functions are identified by their Builtin id only; no type is given to them here.
  static const std::pair<const char*, Builtin> kBuiltins[] = {
      {"append", Builtin::kAppend},   {"cap", Builtin::kCap},     {"close", Builtin::kClose},
      {"complex", Builtin::kComplex}, {"copy", Builtin::kCopy},   {"delete", Builtin::kDelete},
      {"imag", Builtin::kImag},       {"len", Builtin::kLen},     {"make", Builtin::kMake},
      {"new", Builtin::kNew},         {"panic", Builtin::kPanic}, {"print", Builtin::kPrint},
      {"println", Builtin::kPrintln}, {"real", Builtin::kReal},   {"recover", Builtin::kRecover},
  };
  for (const auto& [name, id] : kBuiltins) {
    Object* o = NewObject(Object::K::kBuiltin, name, Pos{});
    o->builtin = id;
    o->color = 2;
    universe_->Insert(o);
  }
}

Program::~Program() = default;

// Creates the "unsafe" package on first request and returns the same one afterwards. It is
// registered under the bare path, marked shared and checked, so Find returns it in every namespace
// and an importer never treats it as still loading.
Package* Program::UnsafePackage() {
  if (Package* p = Find("unsafe")) return p;
  auto pkg = std::make_unique<Package>();
  Package* raw = pkg.get();
  raw->path = raw->name = "unsafe";
  raw->shared = true;
  raw->scope = std::make_unique<Scope>(universe_.get());
  Object* ptr = NewObject(Object::K::kTypeName, "Pointer", Pos{});
  ptr->type = types_.Basic(Kind::kUnsafePointer);
  ptr->color = 2;
  ptr->pkg = raw;
  raw->scope->Insert(ptr);
  // The unsafe functions are builtin objects like len or new, but they belong to this package's
  // scope, not to the universe.
  static const std::pair<const char*, Builtin> kFuncs[] = {{"Sizeof", Builtin::kSizeof},
                                                           {"Alignof", Builtin::kAlignof},
                                                           {"Offsetof", Builtin::kOffsetof},
                                                           {"Add", Builtin::kAdd},
                                                           {"Slice", Builtin::kSlice}};
  for (const auto& [name, id] : kFuncs) {
    Object* o = NewObject(Object::K::kBuiltin, name, Pos{});
    o->builtin = id;
    o->color = 2;
    o->pkg = raw;
    raw->scope->Insert(o);
  }
  // Marked checked at once: it has no source to check.
  raw->checked = true;
  packages_["unsafe"] = std::move(pkg);
  return raw;
}

std::string Program::PosString(Pos p) const {
  std::string file = p.file >= 0 && p.file < static_cast<int>(file_names_.size())
                         ? std::string(ShownFileName(file_names_[static_cast<size_t>(p.file)]))
                         : "?";
  return file + ":" + std::to_string(p.line) + ":" + std::to_string(p.col);
}

namespace {

// The name a top-level declaration binds: "F", "T.M" for methods (pointer or not), and each
// name of a type, variable or constant specification.
std::string FuncKey(const Node* decl) {
  // For a method the receiver type is unwrapped through parentheses, a star and type-argument
  // indexing down to its identifier, so "func (l *List[T]) Push" gives "List.Push"; if no
  // identifier is left, the key is ".Push".
  if (decl->recv.empty()) return decl->a->name;
  const Node* t = decl->recv[0]->a;
  while (t &&
         (t->kind == NodeKind::kParen || t->kind == NodeKind::kStar || t->kind == NodeKind::kIndex))
    t = t->a;
  return (t ? t->name : std::string()) + "." + decl->a->name;
}

// A type specification adds its one name, a value specification each of its names in order, blanks
// included; any other specification adds nothing.
void SpecKeys(const Node* spec, std::vector<std::string>* out) {
  if (spec->kind == NodeKind::kTypeSpec) {
    out->push_back(spec->a->name);
  } else if (spec->kind == NodeKind::kValueSpec) {
    for (const Node* n : spec->list) out->push_back(n->name);
  }
}

}  // namespace

// Our overlay files replace declarations of the toolchain's files by name, so a package can
// come from the toolchain with a few functions (or types) of ours in place of ones the
// interpreter cannot run (memory tricks, assembly).
void Program::ApplyOverlay(std::vector<Node*>& files, size_t overlay_begin) {
  // Files from overlay_begin on are the overlay: first every key they declare is gathered, then
  // matching declarations are removed from the earlier files; the overlay files themselves are not
  // changed.
  std::set<std::string> replaced;
  for (size_t i = overlay_begin; i < files.size(); ++i) {
    for (const Node* d : files[i]->list) {
      if (d->kind == NodeKind::kFuncDecl) {
        // An init function never replaces anything: a package may have many, so an overlay's init
        // is added alongside the toolchain's.
        if (d->a->name != "init") replaced.insert(FuncKey(d));
      } else if (d->kind == NodeKind::kGenDecl && d->op != Tok::kImport) {
        std::vector<std::string> keys;
        for (const Node* spec : d->list) SpecKeys(spec, &keys);
        // A blank name binds nothing; recording it would drop every blank declaration of the
        // toolchain's files.
        for (auto& k : keys)
          if (k != "_") replaced.insert(k);
      }
    }
  }
  for (size_t i = 0; i < overlay_begin; ++i) {
    std::vector<Node*>& decls = files[i]->list;
    std::vector<Node*> kept;
    for (Node* d : decls) {
      if (d->kind == NodeKind::kFuncDecl) {
        // The toolchain's init functions are always kept, whatever the overlay declares.
        if (d->a->name == "init" || !replaced.count(FuncKey(d))) kept.push_back(d);
        continue;
      }
      if (d->kind == NodeKind::kGenDecl && d->op != Tok::kImport) {
        std::vector<Node*> specs;
        for (Node* spec : d->list) {
          std::vector<std::string> keys;
          SpecKeys(spec, &keys);
          bool drop = false;
          // A specification is dropped when any one of its names is replaced; "var a, b = f()"
          // goes whole when the overlay declares b, since its names share one initialiser.
          for (auto& k : keys) drop = drop || replaced.count(k) > 0;
          if (!drop) specs.push_back(spec);
        }
        // A declaration group left with no specification is dropped altogether; otherwise the
        // group node keeps only the surviving specifications, edited in place.
        if (specs.empty()) continue;
        d->list = std::move(specs);
      }
      kept.push_back(d);
    }
    decls = std::move(kept);
  }
}

// Registers the package before checking it, so an import of the same path met while checking finds
// it registered but unchecked and reports a cycle instead of loading it again. Returns nullptr on
// any syntax or check error.
Package* Program::Load(const std::string& path, const PackageSource& src,
                       const PackageResolver& resolver, std::vector<CheckError>* errors) {
  // A registered package that is not checked is either still loading or failed before; both give
  // nullptr.
  if (Package* p = FindFrom(path, src)) return p->checked ? p : nullptr;
  auto pkg = std::make_unique<Package>();
  Package* raw = pkg.get();
  // A source with lazy bodies is shared across namespaces from the start; any other package is
  // keyed under the namespace until Share moves it.
  raw->shared = src.lazy_bodies;
  if (src.process_wide) raw->source = &src;
  raw->path = path;
  raw->dir = src.dir;
  raw->import_path = src.import_path.empty() ? path : src.import_path;
  raw->scope = std::make_unique<Scope>(universe_.get());
  // Shared packages are keyed by bare path and all others by ns_ + path, so two namespaces can
  // each hold their own package for the same path.
  std::unique_ptr<Package>& slot = packages_[raw->shared ? path : ns_ + path];
  if (slot) retired_.push_back(std::move(slot));  // an older registration's, still in use
  slot = std::move(pkg);
  size_t errors_before = errors->size();
  for (const auto& file : src.files) {
    const std::string& name = file.name();
    std::string_view text = file.text();  // a plain variable: lambdas below capture it
    // A file's index in file_names_ is the file number in every Pos; file_texts_ is kept the same
    // length, and the text is stored only for lazy bodies, which ParseSkippedItem, ParseSignature
    // and ParseBody later parse from file_texts_ by that number.
    int32_t index = static_cast<int32_t>(file_names_.size());
    file_names_.push_back(name);
    file_texts_.resize(file_names_.size());
    if (src.lazy_bodies) file_texts_.back() = text;
    std::vector<SyntaxError> syntax;
    // A line directive's file gets an entry of its own (once per name).
    auto directive_file = [this, &text, &src](const std::string& stored) {
      // A linear search: a directive naming a file already registered reuses its entry.
      for (size_t i = 0; i < file_names_.size(); ++i)
        if (file_names_[i] == stored) return static_cast<int32_t>(i);
      file_names_.push_back(stored);
      file_texts_.resize(file_names_.size());
      if (src.lazy_bodies) file_texts_.back() = text;  // a lazy body after it is parsed from it
      return static_cast<int32_t>(file_names_.size() - 1);
    };
    // ParseFile gets directive_file so that positions after a line directive carry that
    // directive's file number.
    Node* f = ParseFile(text, index, &arena_, &syntax, src.lazy_bodies, directive_file);
    for (auto& e : syntax) errors->push_back({e.pos, e.message});
    raw->files.push_back(f);
  }
  // Every file is parsed before this test, so each file's syntax errors are reported, but any of
  // them stops the load before checking.
  if (errors->size() > errors_before) return nullptr;
  // The overlay is applied to the parsed files, before any declaration is collected.
  if (src.overlay_begin < raw->files.size()) ApplyOverlay(raw->files, src.overlay_begin);
  raw->missing_bodies_panic = src.missing_bodies_panic;
  raw->lazy_bodies = src.lazy_bodies;
  Checker checker(this, raw, &resolver, errors);
  // loading_ is the stack of packages being checked; CollectObjects tests it to tell an import
  // cycle from a package that failed, and ImportCycle prints it.
  loading_.push_back(raw);
  checker.CheckPackage(src);
  loading_.pop_back();
  // A failed package stays registered but unchecked, so a later import of it reports "has errors"
  // and does not load it again.
  if (checker.failed()) return nullptr;
  raw->checked = true;
  // Imports are loaded while CheckPackage runs, so every imported package reaches ordered_ before
  // its importer.
  ordered_.push_back(raw);
  // Only a package still kept per namespace and having a process-wide source is offered for
  // sharing.
  if (!raw->shared && raw->source) Share(raw);
  return raw;
}

// A host package is checked and compiled once for every instance when what it imports is
// shared as well (its source is the same for all; variables stay per instance as for the
// library). Until then it belongs to the namespace that loaded it.
void Program::Share(Package* pkg) {
  // A package that imports any unshared package stays in its namespace.
  for (Package* imp : pkg->imports)
    if (!imp->shared) return;
  if (ns_.empty()) {  // a program of its own: already where every lookup finds it
    pkg->shared = true;
    return;
  }
  auto own = packages_.find(ns_ + pkg->path);
  // The registration moves only if this namespace's slot still holds this very package.
  if (own == packages_.end() || own->second.get() != pkg) return;
  std::unique_ptr<Package> moved = std::move(own->second);
  packages_.erase(own);
  std::unique_ptr<Package>& slot = packages_[pkg->path];
  // Whatever the bare slot held is retired, as Load does, rather than destroyed.
  if (slot) retired_.push_back(std::move(slot));
  slot = std::move(moved);
  pkg->shared = true;
  // The pin keeps this namespace finding this package under its path even after another
  // registration takes the bare slot.
  pinned_[ns_ + pkg->path] = pkg;
}

// Like Find, but given the source about to be loaded. The lookup order is this namespace's own
// package, then its pin, then a shared bare registration; an unshared bare registration is never
// returned.
Package* Program::FindFrom(const std::string& path, const PackageSource& src) {
  if (ns_.empty()) return Find(path);  // one program: what it loaded stays
  if (auto own = packages_.find(ns_ + path); own != packages_.end()) return own->second.get();
  if (auto pin = pinned_.find(ns_ + path); pin != pinned_.end()) return pin->second;
  auto it = packages_.find(path);
  if (it == packages_.end() || !it->second->shared) return nullptr;
  Package* p = it->second.get();
  // A shared, non-lazy package with a process-wide source is reused only when it came from this
  // same PackageSource object; the first reuse pins it, so this namespace keeps it after a new
  // registration. Lazy-bodied packages are returned without a pin.
  if (p->source && !p->lazy_bodies) {
    if (p->source != &src) return nullptr;  // registered anew since: load the new one
    pinned_[ns_ + path] = p;
  }
  return p;
}

// Same lookup order as FindFrom but without comparing sources; in a namespace an unshared bare
// registration is not visible.
Package* Program::Find(const std::string& path) const {
  if (!ns_.empty()) {
    auto own = packages_.find(ns_ + path);
    if (own != packages_.end()) return own->second.get();
    auto pin = pinned_.find(ns_ + path);
    if (pin != pinned_.end()) return pin->second;
  }
  auto it = packages_.find(path);
  if (it == packages_.end() || (!ns_.empty() && !it->second->shared)) return nullptr;
  return it->second.get();
}

// Every error is counted, but only while the shared list holds fewer than ten entries is one
// added, and that list may already hold errors of other checkers.
void Checker::Error(Pos pos, const std::string& msg) {
  ++error_count_;
  if (errors_->size() < 10) errors_->push_back({pos, msg});
}

// Scopes are owned by the Program, so they outlive the checker that made them.
Scope* Checker::NewScope(Scope* parent) {
  prog_->scopes_.push_back(std::make_unique<Scope>(parent));
  return prog_->scopes_.back().get();
}

// The FuncInfo is owned by the current package and also listed in the program's funcs_made_.
FuncInfo* Checker::NewFuncInfo(std::string name, Node* decl, Type* sig, FuncInfo* parent) {
  pkg_->funcs.push_back(std::make_unique<FuncInfo>());
  FuncInfo* fi = pkg_->funcs.back().get();
  fi->name = std::move(name);
  fi->decl = decl;
  fi->sig = sig;
  fi->parent = parent;
  fi->pkg = pkg_;
  prog_->funcs_made_.push_back(fi);
  return fi;
}

// Checks a library body deferred by ResolveFuncDecl; a function that is not lazy needs nothing and
// succeeds. The checker is one of the function's own package, reporting into the given list.
bool Program::CheckLazyBody(FuncInfo* fi, std::vector<CheckError>* errors) {
  if (!fi->lazy) return true;
  // A body refers to packages its file imported already; it never loads one.
  static const PackageResolver kNoImports = [](const std::string&, const Package&) {
    return ResolvedImport{};
  };
  Checker checker(this, fi->pkg, &kNoImports, errors);
  checker.CheckLazyBody(fi);
  return !checker.failed();
}

// Resolves a declaration of another package with a checker of that package. A lazy variable not
// yet exposed is initialised through DemandVar; an object already started (color not 0), or
// without a declaration or package, needs nothing.
bool Program::ResolveDeclared(Object* obj, std::vector<CheckError>* errors) {
  if (obj->lazy_var && !obj->exposed) return DemandVar(obj, errors);
  if (obj->color != 0 || !obj->decl || !obj->pkg) return true;
  static const PackageResolver kNoImports = [](const std::string&, const Package&) {
    return ResolvedImport{};
  };
  Checker checker(this, obj->pkg, &kNoImports, errors);
  checker.ResolveObject(obj);
  return !checker.failed();
}

void Checker::CheckLazyBody(FuncInfo* fi) {
  // lazy is cleared before the body is checked, so a reference back to this function met inside
  // the body does not check it a second time.
  fi->lazy = false;
  SavedContext saved(this);
  pkg_ = fi->pkg;
  decl_obj_ = fi->obj;
  CheckFuncBody(fi, fi->decl->c);
  decl_obj_ = nullptr;
  // Bodies queued while checking this one, such as generic instances, are drained here; an empty
  // list is passed since this body's owner is already known.
  CheckQueuedBodies({});
}

void Checker::CheckPackage(const PackageSource& src) {
  // Every declaration must be collected before anything resolves, since resolution looks names up
  // in the package scope.
  CollectObjects(src);
  if (failed()) return;
  CollectGenericMethods();
  // Types first so that methods can be attached before anything asks for a method set.
  std::vector<Object*> objs;
  // Whatever order the scope yields, the objects are sorted into source order by file number, line
  // and column, so resolution and its errors follow declaration order.
  for (auto& [name, obj] : pkg_->scope->names()) objs.push_back(obj);
  std::sort(objs.begin(), objs.end(), [](Object* a, Object* b) {
    return a->pos.file != b->pos.file   ? a->pos.file < b->pos.file
           : a->pos.line != b->pos.line ? a->pos.line < b->pos.line
                                        : a->pos.col < b->pos.col;
  });
  for (Object* o : objs)
    if (o->kind == Object::K::kTypeName) ResolveObject(o);
  // CollectMethods reads each receiver's named type and its underlying kind and fields, so every
  // local type name must be resolved first.
  CollectMethods();
  if (pkg_->lazy_bodies) MarkLazyVars();
  // Type names resolved above return at once, having color 2.
  for (Object* o : objs) {
    // The library's functions, constants and side-effect-free variables wait for their first
    // use: a program names few of the thousands it imports. Generic functions keep their eager
    // check of type parameters.
    if (pkg_->lazy_bodies && !o->generic &&
        (o->kind == Object::K::kFunc || o->kind == Object::K::kConst || o->lazy_var))
      continue;
    ResolveObject(o);
  }
  // Blank variables are in no scope, so nothing above reached them; their initialisers still
  // run and must be checked.
  for (Object* o : pkg_vars_)
    if (o->name == "_") ResolveObject(o);
  // Blank constants are outside the scope as well, so they are resolved from their own list.
  for (Object* o : blank_consts_) ResolveObject(o);
  // init functions are never declared in the scope either; resolving them here queues their
  // bodies, even in a lazy package.
  for (Object* f : pkg_->init_funcs) ResolveFuncDecl(f);
  // The queue is drained only once every declaration is resolved; objs lets it find the object
  // that owns a body.
  CheckQueuedBodies(objs);
  // The main function is required only of a package named main loaded at path "main".
  if (pkg_->name == "main" && pkg_->path == "main") {
    Object* m = pkg_->scope->LookupLocal("main");
    if (!m || m->kind != Object::K::kFunc) {
      Error(pkg_->files.empty() ? Pos{} : pkg_->files[0]->pos,
            "function main is undeclared in the main package");
    }
  }
  MarkImportsOfGenerics();
  for (Node* f : pkg_->files) {
    // The toolchain's files are known to compile; with our overlay replacing some of their
    // declarations an import may be left without use. Unchecked bodies use imports unseen.
    if (pkg_->missing_bodies_panic || pkg_->lazy_bodies) break;
    Scope* fs = file_scopes_[f];
    for (auto& [name, obj] : fs->names()) {
      // Only named imports are reported: a dot import inserts the imported objects themselves and
      // a blank import creates no object.
      if (obj->kind == Object::K::kPkgName && !obj->used && name != "_") {
        Error(obj->pos, "\"" + obj->pkg->path + "\" imported but not used" +
                            (name != obj->pkg->name ? " as " + name : ""));
      }
    }
  }
  // Initialisation order comes last, since it uses the dependencies recorded while bodies were
  // checked.
  ComputeInitOrder();
}

// Bodies may add more bodies (function literals are checked inline, so this is flat; generic
// instances add theirs). Constraint checks of instances wait until every method set is
// complete, and may instantiate more. `objs` are the package's objects, for bodies whose
// function does not name its declaring object.
void Checker::CheckQueuedBodies(const std::vector<Object*>& objs) {
  // Runs until both queues are drained; a waiting body always goes before the next constraint
  // check, so the bodies an instantiation queues are checked first. next_body_ and
  // next_constraint_ live in the checker, so a nested call carries on from where earlier calls
  // stopped.
  while (next_body_ < bodies_.size() || next_constraint_ < pending_constraints_.size()) {
    if (next_body_ >= bodies_.size()) {
      PendingConstraint pc = pending_constraints_[next_constraint_++];
      CheckConstraints(pc);
      continue;
    }
    // The entry is copied, not referenced: checking the body may append to bodies_ and move its
    // elements.
    auto [fi, body] = bodies_[next_body_++];
    auto owned = body_owner_.find(fi);
    // Bodies registered in body_owner_, such as those of generic instances, are checked as part of
    // the package recorded for them and with in_instance_ raised; the counter stays balanced
    // across nesting.
    if (owned != body_owner_.end()) {
      Package* saved_pkg = pkg_;
      pkg_ = body_pkg_[fi];
      decl_obj_ = owned->second;
      ++in_instance_;
      CheckFuncBody(fi, body);
      --in_instance_;
      decl_obj_ = nullptr;
      pkg_ = saved_pkg;
      continue;
    }
    // Ordinary bodies get their owner from the FuncInfo, else by searching the package's objects,
    // its init functions and finally the methods of every type with pending methods.
    Object* owner = fi->obj;
    if (!owner) {
      for (Object* o : objs)
        if (o->func == fi) owner = o;
      for (Object* o : pkg_->init_funcs)
        if (o->func == fi) owner = o;
    }
    if (!owner) {
      for (auto& [t, decls] : pending_methods_) {
        (void)decls;
        for (auto& m : t->methods)
          if (m.func && m.func->func == fi) owner = m.func;
      }
    }
    // decl_obj_ names the declaration the body belongs to; ResolveObject consults it for lazy
    // variables.
    decl_obj_ = owner;
    CheckFuncBody(fi, body);
    decl_obj_ = nullptr;
  }
}

// Go's text: the chain of imports from the outermost package being loaded to the one that
// closes the cycle.
std::string Checker::ImportCycle(Package* target) const {
  // Lists the import paths of the loading stack and then the target, for example loading_ of main
  // and a with target main gives "package main\n\timports a\n\timports main: import cycle not
  // allowed".
  std::string text;
  for (Package* p : prog_->loading_) {
    if (text.empty()) {
      text = "package " + p->import_path;
    } else {
      text += "\n\timports " + p->import_path;
    }
  }
  return text + "\n\timports " + target->import_path + ": import cycle not allowed";
}

// Runs in two passes over the files: first each file's imports, loading them as needed, into a
// scope of that file; then every package-level declaration into the package scope.
void Checker::CollectObjects(const PackageSource& src) {
  for (Node* file : pkg_->files) {
    // A file without a package clause is skipped; the first file with one fixes the package name
    // for the rest.
    if (!file->a) continue;
    if (pkg_->name.empty()) {
      pkg_->name = file->a->name;
    } else if (file->a->name != pkg_->name) {
      Error(file->a->pos, "package " + file->a->name + "; expected package " + pkg_->name);
      continue;
    }
    // Imports are file-scoped: each file gets a scope of its own whose parent is the package
    // scope.
    Scope* fs = NewScope(pkg_->scope.get());
    file_scopes_[file] = fs;
    pkg_->file_scopes.emplace_back(file, fs);
    for (Node* decl : file->list) {
      if (decl->kind == NodeKind::kGenDecl && decl->op == Tok::kImport) {
        for (Node* decl_item : decl->list) {
          std::string path;
          // The path literal is unquoted; a malformed or empty path is an error and the import is
          // skipped.
          if (!UnquoteLiteral(decl_item->b->name, &path) || path.empty()) {
            Error(decl_item->b->pos, "invalid import path: " + decl_item->b->name);
            continue;
          }
          // unsafe is built in and never goes through the resolver.
          Package* imp = path == "unsafe" ? prog_->UnsafePackage() : nullptr;
          if (!imp) {
            ResolvedImport r = (*resolver_)(path, *pkg_);
            // No source from the resolver means the import is unknown; the resolver's own message
            // is used when it gives one.
            if (!r.src) {
              Error(decl_item->b->pos,
                    r.error.empty() ? "package " + path + " is not in std" : r.error);
              continue;
            }
            imp = prog_->FindFrom(r.path, *r.src);
            // Found but unchecked: on the loading stack it closes a cycle, otherwise it failed
            // when it was loaded.
            if (imp && !imp->checked) {
              bool cycle = std::find(prog_->loading_.begin(), prog_->loading_.end(), imp) !=
                           prog_->loading_.end();
              Error(decl_item->b->pos,
                    cycle ? ImportCycle(imp)
                          : "package " + imp->import_path + " has errors (reported when loaded)");
              continue;
            }
            // A failed load has already put its errors in the list, so here the failure is only
            // counted, which makes this package fail too.
            if (!imp) imp = prog_->Load(r.path, *r.src, *resolver_, errors_);
            if (!imp) {
              ++error_count_;
              continue;
            }
          }
          // Blank and dot imports are recorded as imports too; Share reads this list.
          pkg_->imports.push_back(imp);
          std::string local = decl_item->a ? decl_item->a->name : imp->name;
          if (local == "_") continue;
          // A dot import inserts each exported name, one whose first byte is an ASCII capital, of
          // the imported scope into this file's scope; a clash from Insert is not reported here.
          if (local == ".") {
            for (auto& [n, o] : imp->scope->names())
              if (!n.empty() && std::isupper(static_cast<unsigned char>(n[0]))) fs->Insert(o);
            continue;
          }
          Object* o = prog_->NewObject(Object::K::kPkgName, local, decl_item->pos);
          o->pkg = imp;
          // Insert returns the object already holding the name when there is one.
          if (Object* prev = fs->Insert(o)) {
            (void)prev;
            Error(decl_item->pos, local + " redeclared in this block");
          }
        }
      }
    }
  }
  // Blank names never enter the scope, so any number may be declared; variables and constants
  // among them are reached through pkg_vars_ and blank_consts_.
  auto declare = [&](Object* o) {
    if (o->name == "_") return;
    if (Object* prev = pkg_->scope->Insert(o)) {
      Error(o->pos, o->name + " redeclared in this block\n\t" + prog_->PosString(prev->pos) +
                        ": other declaration of " + o->name);
    }
  };
  for (Node* file : pkg_->files) {
    for (Node* decl : file->list) {
      if (decl->kind == NodeKind::kGenDecl) {
        if (decl->op == Tok::kImport) continue;
        for (Node* decl_item : decl->list) {
          if (decl->op == Tok::kType) {
            Object* o =
                prog_->NewObject(Object::K::kTypeName, decl_item->a->name, decl_item->a->pos);
            o->decl = decl_item;
            o->pkg = pkg_;
            // The identifier is linked to its object so that later passes reach the object from
            // the tree.
            decl_item->a->obj = o;
            if (!decl_item->tparams.empty())
              DeclareGeneric(o, decl_item, decl_item->tparams, file_scopes_[file]);
            declare(o);
            continue;
          }
          // One object for each name of a const or var specification; spec_index tells which
          // initialiser belongs to it.
          for (size_t i = 0; i < decl_item->list.size(); ++i) {
            Node* id = decl_item->list[i];
            Object* o = prog_->NewObject(
                decl->op == Tok::kConst ? Object::K::kConst : Object::K::kVar, id->name, id->pos);
            o->decl = decl_item;
            o->spec_index = static_cast<int>(i);
            o->pkg = pkg_;
            id->obj = o;
            // Every package variable, blank ones included, takes the next slot of the program-wide
            // globals_ and joins pkg_vars_ in declaration order, the order ComputeInitOrder starts
            // from.
            if (decl->op == Tok::kVar) {
              o->global = true;
              o->captured = true;
              o->slot = static_cast<int>(prog_->globals_.size());
              prog_->globals_.push_back(o);
              pkg_vars_.push_back(o);
            } else if (o->name == "_") {
              blank_consts_.push_back(o);
            }
            declare(o);
          }
        }
      } else if (decl->kind == NodeKind::kFuncDecl) {
        Object* o = prog_->NewObject(Object::K::kFunc, decl->a->name, decl->a->pos);
        o->decl = decl;
        o->pkg = pkg_;
        decl->a->obj = o;
        // A method is not declared in the package scope.
        if (!decl->recv.empty()) {
          o->is_method = true;
          continue;  // attached by CollectMethods
        }
        if (!decl->b->tparams.empty()) {
          // A generic init or main is reported and then dropped: it is neither declared nor listed
          // as an init function.
          if (decl->a->name == "init" || (decl->a->name == "main" && pkg_->name == "main")) {
            Error(decl->a->pos, "func " + decl->a->name + " must have no type parameters");
            continue;
          }
          DeclareGeneric(o, decl, decl->b->tparams, file_scopes_[file]);
        }
        // init functions stay out of the scope, so a package may have many and none can be named;
        // init_funcs holds them for CheckPackage.
        if (decl->a->name == "init") {
          if (!decl->b->list.empty() || !decl->b->list2.empty()) {
            Error(decl->a->pos, "func init must have no arguments and no return values");
          }
          pkg_->init_funcs.push_back(o);
          continue;
        }
        if (decl->a->name == "main" && pkg_->name == "main" &&
            (!decl->b->list.empty() || !decl->b->list2.empty())) {
          Error(decl->a->pos, "func main must have no arguments and no return values");
        }
        declare(o);
      }
    }
  }
  (void)src;
}

// Colors: 0 not started, 1 being resolved, 2 done. Type and function objects of the current
// package are dispatched to their resolver in the scope of their file.
void Checker::ResolveObject(Object* obj) {
  // Code refers to a lazy library variable: it is initialised before that code can run. Only
  // another lazy initialiser of its package names it without demanding it.
  if (obj->lazy_var && !obj->exposed && obj != demanded_now_ &&
      !(decl_obj_ && decl_obj_->lazy_var && decl_obj_->pkg == obj->pkg)) {
    // DemandVar puts its errors in the list; here only the failure is counted.
    if (!prog_->DemandVar(obj, errors_)) ++error_count_;
    return;
  }
  if (obj->color == 2) return;
  if (!obj->decl) return;  // locals and predeclared objects need no resolution
  // Color 1 means the object is referred to while it is being resolved. Type names and functions
  // may refer to themselves; for a constant or variable it is a cycle, reported once, after which
  // the object counts as done.
  if (obj->color == 1) {
    if (obj->kind == Object::K::kTypeName) return;  // recursive type reference: fine
    if (obj->kind == Object::K::kFunc) return;
    Error(obj->pos, "initialization cycle or invalid recursive reference to " + obj->name);
    obj->type = nullptr;
    obj->color = 2;
    return;
  }
  // An object of another package is resolved by a checker of its own package, so that package's
  // scopes, lazy flags and errors apply.
  if (obj->pkg && obj->pkg != pkg_ && obj->color == 0) {
    // A library declaration resolved on its first use, by a checker of its own package.
    if (!prog_->ResolveDeclared(obj, errors_)) ++error_count_;
    return;
  }
  obj->color = 1;
  SavedContext saved(this);
  // Package-level declarations are resolved in their file's scope.
  scope_ = obj->pkg ? obj->pkg->scope.get() : pkg_->scope.get();
  if (obj->pkg) {
    for (auto& [file, fs] : obj->pkg->file_scopes)
      if (obj->pos.file == file->pos.file) scope_ = fs;
  }
  func_ = nullptr;
  switch (obj->kind) {
    case Object::K::kConst:
      ResolveConstSpec(obj);
      break;
    case Object::K::kVar:
      ResolveVarSpec(obj);
      break;
    case Object::K::kTypeName:
      // type_decl_depth_ counts nested type resolutions; underlying types left pending are settled
      // only when the outermost one ends, after every type of the chain has been through
      // ResolveTypeDecl.
      ++type_decl_depth_;
      ResolveTypeDecl(obj);
      if (--type_decl_depth_ == 0) SettlePendingUnder();
      break;
    case Object::K::kFunc:
      ResolveFuncDecl(obj);
      break;
    default:
      break;
  }
  // Set whatever errors came up, so a failing declaration is not resolved again.
  obj->color = 2;
}

// A library's const and var declaration items wait, unparsed, for a name they declare to be
// resolved.
void Checker::ParseSkippedItem(Node* decl_item) {
  // An item already parsed returns at once.
  if (!decl_item->unparsed) return;
  // A constant's group is parsed from its keyword, a variable's item from its first name.
  const Node* from = decl_item->b->op == Tok::kConst ? decl_item->b : decl_item;
  std::vector<SyntaxError> syntax;
  ParseDeclItem(prog_->file_texts_[static_cast<size_t>(from->pos.file)], decl_item, &prog_->arena_,
                &syntax);
  for (auto& e : syntax) Error(e.pos, e.message);
}

// An explicit type that is not a constant type is reported and dropped; the value is then still
// checked and keeps its own type.
void Checker::ResolveConstSpec(Object* obj) {
  Node* decl_item = obj->decl;
  ParseSkippedItem(decl_item);
  Type* t = decl_item->a ? TypeExpr(decl_item->a) : nullptr;
  if (t && !IsConstType(t)) {
    Error(decl_item->a->pos, "invalid constant type " + TypeString(t));
    t = nullptr;
  }
  size_t i = static_cast<size_t>(obj->spec_index);
  // A name beyond the initialisers, as in "const a, b = 1", gets an invalid type.
  if (i >= decl_item->list2.size()) {
    Error(obj->pos, decl_item->list2.empty() ? "missing init expr for const declaration"
                                             : "missing init expr for const declaration");
    obj->type = types_.Basic(Kind::kInvalid);
    return;
  }
  // Extra initialisers are reported once, when the last name of the specification is resolved.
  if (decl_item->list2.size() > decl_item->list.size() && i + 1 == decl_item->list.size()) {
    Error(decl_item->list2[decl_item->list.size()]->pos, "extra init expr");
  }
  // iota_ holds this specification's iota while its expression is checked, and -1 afterwards.
  iota_ = decl_item->iota;
  Object* saved = decl_obj_;
  decl_obj_ = obj;
  Operand x;
  Node* e = decl_item->list2[i];
  // Inherited expressions are re-checked with a new iota: reset their annotations.
  std::function<void(Node*)> reset = [&](Node* n) {
    if (!n) return;
    n->cv.reset();
    n->type = nullptr;
    reset(n->a);
    reset(n->b);
    reset(n->c);
    reset(n->d);
    for (Node* c : n->list) reset(c);
    for (Node* c : n->list2) reset(c);
  };
  // When flag is set the expression is shared with an earlier specification: in "const ( A = iota;
  // B )" B reuses A's expression, so its annotations are cleared and B evaluates to 1, not A's
  // cached 0.
  if (decl_item->flag) reset(e);
  Expr(e, &x);
  decl_obj_ = saved;
  iota_ = -1;
  // An invalid or non-constant value still leaves the object a constant of value 0, so code using
  // it finds a value.
  if (x.invalid()) {
    obj->type = types_.Basic(Kind::kInvalid);
    obj->cv = std::make_shared<Constant>(Constant::Int64(0));
    return;
  }
  if (x.mode != Mode::kConstant) {
    Error(e->pos, "(value of type " + TypeString(x.type) + ") is not constant");
    obj->type = types_.Basic(Kind::kInvalid);
    obj->cv = std::make_shared<Constant>(Constant::Int64(0));
    return;
  }
  // With a declared type Assign converts the operand to it (or reports why not) before its type
  // and value are stored.
  if (t) Assign(&x, t, "constant declaration");
  obj->type = x.type;
  obj->cv = x.cv;
}

// Handles three forms: no initialiser, one initialiser per name, and one multi-valued initialiser
// shared by several names; any other count is a mismatch.
void Checker::ResolveVarSpec(Object* obj) {
  Node* decl_item = obj->decl;
  ParseSkippedItem(decl_item);
  Type* t = decl_item->a ? TypeExpr(decl_item->a) : nullptr;
  Object* saved = decl_obj_;
  decl_obj_ = obj;
  if (decl_item->list2.empty()) {
    // With no initialiser the declared type is the variable's type; a missing one becomes invalid
    // at the end.
    obj->type = t;
  } else if (decl_item->list2.size() == decl_item->list.size()) {
    Operand x;
    Expr(decl_item->list2[obj->spec_index], &x, t);
    if (!x.invalid()) {
      if (t) {
        Assign(&x, t, "variable declaration");
      } else {
        // Without a declared type, untyped nil is rejected and DefaultType gives untyped constants
        // their default type, so "var x = 1" makes x an int.
        if (x.type && x.type->kind == Kind::kUntypedNil)
          Error(decl_item->list2[obj->spec_index]->pos,
                "use of untyped nil in variable declaration");
        DefaultType(&x);
        if (x.mode == Mode::kNoValue)
          Error(x.node->pos, x.node->name + " (no value) used as value");
      }
    }
    obj->type = t ? t : x.type;
    // spec_value records the variable's own initialiser expression.
    obj->spec_value = decl_item->list2[obj->spec_index];
  } else if (decl_item->list2.size() == 1) {
    // var a, b = f(): check the call once, type every name from it.
    std::vector<Operand> xs;
    Node* e = decl_item->list2[0];
    // The shared expression is checked only if it has no type yet, that is by the first name
    // resolved; that pass types every name of the item.
    if (e->type == nullptr) {
      MultiExpr(e, &xs);
      Node* inner = e;
      while (inner->kind == NodeKind::kParen) inner = inner->a;
      // A map index, type assertion or channel receive gives one operand; with two names a bool is
      // added, so "var v, ok = m[k]" types ok as bool.
      bool comma_ok = (inner->kind == NodeKind::kIndex && inner->mode == Mode::kMapIndex) ||
                      inner->kind == NodeKind::kTypeAssert ||
                      (inner->kind == NodeKind::kUnary && inner->op == Tok::kArrow);
      if (decl_item->list.size() == 2 && xs.size() == 1 && !xs[0].invalid() && comma_ok) {
        // var v, ok = m[k] / x.(T) / <-c
        Operand ok;
        ok.mode = Mode::kValue;
        ok.type = types_.Basic(Kind::kBool);
        xs.push_back(ok);
      }
      if (xs.size() != decl_item->list.size()) {
        Error(e->pos, "assignment mismatch: " + std::to_string(decl_item->list.size()) +
                          " variables but " + std::to_string(xs.size()) + " value" +
                          (xs.size() == 1 ? "" : "s"));
      }
      for (size_t k = 0; k < decl_item->list.size(); ++k) {
        Object* o = decl_item->list[k]->obj;
        if (k < xs.size() && !xs[k].invalid()) {
          if (t) Assign(&xs[k], t, "assignment");
          o->type = t ? t : xs[k].type;
        } else {
          o->type = t ? t : types_.Basic(Kind::kInvalid);
        }
        // The other names are marked done and take this name's dependencies, gathered while the
        // shared expression was checked, so ordering treats them alike.
        if (o != obj) {
          o->color = 2;
          o->deps = obj->deps;
        }
      }
    }
  } else {
    Error(decl_item->list[0]->pos,
          "assignment mismatch: " + std::to_string(decl_item->list.size()) + " variables but " +
              std::to_string(decl_item->list2.size()) + " values");
    obj->type = types_.Basic(Kind::kInvalid);
  }
  // No resolved variable is left without a type.
  if (!obj->type) obj->type = types_.Basic(Kind::kInvalid);
  decl_obj_ = saved;
}

void Checker::ResolveTypeDecl(Object* obj) {
  Node* decl_item = obj->decl;
  // A generic type is not a type itself; only its parameters are checked here and the object's
  // type stays invalid.
  if (obj->generic) {
    // Only instances are real types; resolving the parameters reports errors in constraints.
    GenericParams(obj->generic);
    obj->type = types_.Basic(Kind::kInvalid);
    return;
  }
  // A declared type may name a constraint interface (and then is one itself).
  bool names_type =
      decl_item->b->kind == NodeKind::kIdent || decl_item->b->kind == NodeKind::kSelector;
  // flag marks an alias: the object's type is the right-hand type itself and no named type is
  // made.
  if (decl_item->flag) {  // alias
    constraint_ctx_ += names_type;
    obj->type = TypeExpr(decl_item->b);
    constraint_ctx_ -= names_type;
    return;
  }
  // The named type is stored before its underlying type is resolved, so "type List struct{ next
  // *List }" finds it through the color-1 path.
  Type* named = types_.NewNamed(obj->name, pkg_->path, obj);
  obj->type = named;
  Type* u = nullptr;
  if (decl_item->b->kind == NodeKind::kInterfaceType) {
    // An interface is given the named type it declares.
    u = InterfaceTypeExpr(decl_item->b, named);
  } else {
    constraint_ctx_ += names_type;
    u = TypeExpr(decl_item->b);
    constraint_ctx_ -= names_type;
  }
  Type* under = Under(u);
  // Under is null when the right-hand side is a named type whose own resolution is still in
  // progress further out, as in "type A struct{ b *B }; type B A" resolved from A: B waits in
  // pending_under_ until A gets its struct.
  if (!under && u->kind == Kind::kNamed && u != named && type_decl_depth_ > 1) {
    pending_under_.push_back({named, u, decl_item});
    return;
  }
  // At the outermost level, a missing underlying type or one equal to the type itself is a
  // recursive type; it gets invalid.
  if (!under || under == named) {
    Error(decl_item->a->pos, "invalid recursive type " + obj->name);
    under = types_.Basic(Kind::kInvalid);
  }
  named->underlying = under;
}

// Repeatedly fills in each pending type whose target now has an underlying type, until a pass
// changes nothing, so chains settle in any order; what is left is a cycle and gets invalid.
void Checker::SettlePendingUnder() {
  for (bool progress = true; progress;) {
    progress = false;
    for (auto& p : pending_under_) {
      if (p.named->underlying || !Under(p.of)) continue;
      p.named->underlying = Under(p.of);
      progress = true;
    }
  }
  for (auto& p : pending_under_) {
    if (p.named->underlying) continue;
    Error(p.decl_item->a->pos, "invalid recursive type " + p.named->name);
    p.named->underlying = types_.Basic(Kind::kInvalid);
  }
  pending_under_.clear();
}

// Attaches every non-generic method to its receiver's named type first and only then resolves the
// signatures.
void Checker::CollectMethods() {
  for (Node* file : pkg_->files) {
    Scope* fs = file_scopes_[file];
    for (Node* decl : file->list) {
      if (decl->kind != NodeKind::kFuncDecl || decl->recv.empty()) continue;
      Object* fobj = decl->a->obj;
      // Exactly one receiver field, naming at most one receiver.
      if (decl->recv.size() != 1 || decl->recv[0]->list.size() > 1) {
        Error(decl->pos, "method has multiple receivers");
        continue;
      }
      Node* rt = decl->recv[0]->a;
      bool ptr = false;
      // One pair of parentheses and then one star are removed, so "(*T)" gives T with a pointer
      // receiver.
      if (rt->kind == NodeKind::kParen) rt = rt->a;
      if (rt->kind == NodeKind::kStar) {
        ptr = true;
        rt = rt->a;
      }
      if (rt->kind == NodeKind::kIndex) continue;  // see CollectGenericMethods
      if (rt->kind != NodeKind::kIdent) {
        Error(rt->pos, "invalid receiver type");
        continue;
      }
      // The name is looked up through the file scope; a type of another package, predeclared ones
      // included, cannot get methods here.
      Object* base = fs->Lookup(rt->name);
      if (!base || base->kind != Object::K::kTypeName || base->pkg != pkg_) {
        Error(rt->pos, base ? "cannot define new methods on non-local type " + rt->name
                            : "undefined: " + rt->name);
        continue;
      }
      Type* named = base->type;
      if (!named || named->kind != Kind::kNamed) {
        Error(rt->pos, "invalid receiver type " + rt->name);
        continue;
      }
      Kind uk = UKind(named);
      // A type whose underlying type is a pointer or an interface cannot have methods.
      if (uk == Kind::kPointer || uk == Kind::kInterface) {
        Error(rt->pos, "invalid receiver type " + rt->name + " (pointer or interface type)");
        continue;
      }
      // Blank methods and fields never clash: there can be any number of each.
      bool dup = false;
      if (fobj->name != "_") {
        for (auto& m : named->methods) dup |= m.name == fobj->name;
        if (uk == Kind::kStruct) {
          // A struct's field names clash with method names as well.
          for (auto& f : Under(named)->fields) dup |= f.name == fobj->name;
        }
      }
      if (dup) {
        Error(decl->a->pos, "method " + rt->name + "." + fobj->name + " already declared");
        continue;
      }
      fobj->pointer_recv = ptr;
      Method m;
      m.name = fobj->name;
      m.func = fobj;
      m.pointer_recv = ptr;
      named->methods.push_back(m);
      // pending_methods_ maps each type to its method declarations; CheckQueuedBodies searches it
      // for owners too.
      pending_methods_[named].push_back(decl);
    }
  }
  // Signatures after all methods are attached (signatures may mention other method sets).
  for (auto& [named, decls] : pending_methods_) {
    for (auto& m : named->methods) {
      if (!m.func) continue;
      // Resolving the method builds its signature through ResolveFuncDecl; the method entry keeps
      // a copy of it.
      ResolveObject(m.func);
      m.sig = m.func->type;
    }
  }
}

// Builds the signature, the FuncInfo and the parameter objects, then decides the body: a native, a
// lazy body, a queued body, or an error when none is given.
void Checker::ResolveFuncDecl(Object* obj) {
  Node* decl = obj->decl;
  // A lazy library signature is parsed now, from the stored text of its file.
  if (decl->b->unparsed) {
    std::vector<SyntaxError> syntax;
    ParseSignature(prog_->file_texts_[static_cast<size_t>(decl->b->pos.file)], decl, &prog_->arena_,
                   &syntax);
    for (auto& e : syntax) Error(e.pos, e.message);
  }
  // A generic function gets no signature; only its type parameters are checked.
  if (obj->generic) {
    GenericParams(obj->generic);
    obj->type = types_.Basic(Kind::kInvalid);
    return;
  }
  Scope* saved = scope_;
  // The signature's types are resolved in the scope of the declaring file.
  for (auto& [file, fs] : obj->pkg->file_scopes)
    if (obj->pos.file == file->pos.file) scope_ = fs;
  Type* sig = FuncTypeExpr(decl->b, nullptr);
  obj->type = sig;
  // The name is "pkg.F", "pkg.T.M" or "pkg.(*T).M"; method Push with receiver *List in package
  // list gives "list.(*List).Push".
  std::string name = pkg_->name + ".";
  if (obj->is_method) {
    Node* rt = decl->recv[0]->a;
    if (rt->kind == NodeKind::kParen) rt = rt->a;
    bool ptr = rt->kind == NodeKind::kStar;
    if (ptr) rt = rt->a;
    name += ptr ? "(*" + rt->name + ")." : rt->name + ".";
  }
  name += obj->name;
  FuncInfo* fi = NewFuncInfo(name, decl, sig, nullptr);
  fi->obj = obj;
  obj->func = fi;
  // The parameter scope hangs under the file scope; the body is given this scope, so it sees the
  // parameters.
  Scope* fscope = NewScope(scope_);
  fscope->is_func_scope = true;
  FuncInfo* saved_func = func_;
  func_ = fi;
  DeclareParams(fi, obj->is_method ? decl->recv[0] : nullptr, decl->b, fscope);
  func_ = saved_func;
  scope_ = saved;
  // A native replaces a body the source gives (an override) and supplies a missing one.
  const NativeFuncEntry* entry =
      FindNative(pkg_->path, obj->is_method ? name.substr(pkg_->name.size() + 1) : obj->name);
  if (entry) {
    obj->native = entry;
  } else if (decl->c) {
    decl->c->scope = fscope;
    // init functions run anyway; other library bodies wait for their first call.
    if (pkg_->lazy_bodies && obj->name != "init") {
      fi->lazy = true;
    } else {
      bodies_.push_back({fi, decl->c});
    }
  } else if (!pkg_->missing_bodies_panic) {
    Error(decl->a->pos, "missing function body");
  }
}

// Each receiver, parameter and result takes the next slot of the function's frame, in that order.
// k walks the signature's flattened fields, so "(a, b int, string)" maps a, b and the unnamed
// string to fields 0, 1 and 2; an unnamed one gets a "_" object outside the scope.
void Checker::DeclareParams(FuncInfo* fi, Node* recv_field, Node* ftype, Scope* scope) {
  Type* sig = fi->sig;
  auto add = [&](Node* ident, Type* t, std::vector<Object*>* into) {
    Object* o = prog_->NewObject(Object::K::kVar, ident ? ident->name : "_",
                                 ident ? ident->pos : ftype->pos);
    o->type = t;
    o->owner = fi;
    o->slot = fi->nslots++;
    // Parameters are marked used.
    o->used = true;
    if (ident) {
      ident->obj = o;
      if (ident->name != "_") {
        // Insert returns the earlier object on a clash, which here means a repeated parameter
        // name.
        if (scope->Insert(o)) Error(ident->pos, "duplicate argument " + ident->name);
      }
    }
    into->push_back(o);
  };
  if (recv_field) {
    Node* tn = recv_field->a;
    Type* t = TypeExpr(tn);
    add(recv_field->list.empty() ? nullptr : recv_field->list[0], t, &fi->params);
  }
  size_t k = 0;
  for (Node* f : ftype->list) {
    if (f->list.empty()) {
      add(nullptr, sig->params->fields[k++].type, &fi->params);
    } else {
      for (Node* id : f->list) add(id, sig->params->fields[k++].type, &fi->params);
    }
  }
  k = 0;
  for (Node* f : ftype->list2) {
    if (f->list.empty()) {
      add(nullptr, sig->results->fields[k++].type, &fi->results);
    } else {
      // named_results is set once any result field has names.
      fi->named_results = true;
      for (Node* id : f->list) add(id, sig->results->fields[k++].type, &fi->results);
    }
  }
}

// Declares a local variable in the given scope; it takes a slot of the current function's frame,
// or -1 outside any function.
Object* Checker::DeclareVar(Scope* scope, Node* ident, Type* t) {
  Object* o = prog_->NewObject(Object::K::kVar, ident->name, ident->pos);
  o->type = t;
  o->owner = func_;
  o->slot = func_ ? func_->nslots++ : -1;
  ident->obj = o;
  ident->type = t;
  if (ident->name != "_") {
    if (Object* prev = scope->Insert(o)) {
      Error(ident->pos, ident->name + " redeclared in this block");
      (void)prev;
    }
  } else {
    // A blank variable stays out of the scope and is marked used.
    o->used = true;
  }
  return o;
}

void Checker::CheckFuncBody(FuncInfo* fi, Node* body) {
  // An unparsed lazy body is parsed from its file's stored text before being checked.
  if (body->unparsed) {
    std::vector<SyntaxError> syntax;
    ParseBody(prog_->file_texts_[static_cast<size_t>(body->pos.file)], body, &prog_->arena_,
              &syntax);
    for (auto& e : syntax) Error(e.pos, e.message);
  }
  SavedContext saved(this);
  func_ = fi;
  scope_ = body->scope;
  body->obj = nullptr;
  fi->body = body;
  Labels(body);
  Stmts(body->list);
  // Missing return.
  if (fi->sig->results && !fi->sig->results->fields.empty()) {
    // Decides whether a statement is terminating, case by case: return, goto, fallthrough, a call
    // of the builtin panic, and blocks, ifs, loops and switches built from them.
    std::function<bool(Node*)> terminating = [&](Node* s) -> bool {
      if (!s) return false;
      switch (s->kind) {
        case NodeKind::kReturnStmt:
        case NodeKind::kGoStmt:
          // The shared case is true only for return; a go statement is not terminating.
          return s->kind == NodeKind::kReturnStmt;
        case NodeKind::kBranchStmt:
          return s->op == Tok::kGoto || s->op == Tok::kFallthrough;
        case NodeKind::kExprStmt:
          // Only a direct call of the builtin panic counts: "panic(x)" terminates, a call of a
          // function that panics does not.
          return s->a->kind == NodeKind::kCall && s->a->a->kind == NodeKind::kIdent &&
                 s->a->a->obj && s->a->a->obj->kind == Object::K::kBuiltin &&
                 s->a->a->obj->builtin == Builtin::kPanic;
        case NodeKind::kBlockStmt:
          return !s->list.empty() && terminating(s->list.back());
        case NodeKind::kIfStmt:
          // An if terminates only with an else and with both branches terminating.
          return s->d && terminating(s->c) && terminating(s->d);
        case NodeKind::kLabeledStmt:
          return terminating(s->a);
        case NodeKind::kForStmt: {
          // A loop with a condition never terminates.
          if (s->b) return false;
          // No break referring to this loop.
          std::function<bool(Node*, int)> has_break = [&](Node* n, int depth) -> bool {
            if (!n) return false;
            if (n->kind == NodeKind::kBranchStmt && n->op == Tok::kBreak) {
              return n->name.empty() ? depth == 0 : true;
            }
            if (n->kind == NodeKind::kFuncLit) return false;
            int d = depth;
            if (n->kind == NodeKind::kForStmt || n->kind == NodeKind::kRangeStmt ||
                n->kind == NodeKind::kSwitchStmt || n->kind == NodeKind::kTypeSwitch ||
                n->kind == NodeKind::kSelectStmt)
              ++d;
            for (Node* c : {n->a, n->b, n->c, n->d})
              if (c && has_break(c, d)) return true;
            for (Node* c : n->list)
              if (has_break(c, d)) return true;
            for (Node* c : n->list2)
              if (has_break(c, d)) return true;
            return false;
          };
          return !has_break(s->d, 0);
        }
        case NodeKind::kSwitchStmt:
        case NodeKind::kTypeSwitch:
        case NodeKind::kSelectStmt: {
          // A select needs no default clause; a switch must have one (flag set on the clause).
          // Every clause must end terminating and have no break among its own statements.
          bool has_default = s->kind == NodeKind::kSelectStmt;
          for (Node* cc : s->c->list) {
            if (cc->flag || (cc->kind == NodeKind::kCommClause && !cc->a)) has_default = true;
            bool last_ok = !cc->list2.empty() && terminating(cc->list2.back());
            if (!last_ok) return false;
            for (Node* st : cc->list2) {
              if (st->kind == NodeKind::kBranchStmt && st->op == Tok::kBreak) return false;
            }
          }
          return has_default;
        }
        default:
          return false;
      }
    };
    if (body->list.empty() || !terminating(body->list.back())) {
      // Reported at the body's position.
      Error(Pos{body->pos.file, body->pos.line, body->pos.col}, "missing return");
    }
  }
}

// Go initialises package-level variables by repeatedly taking the earliest one in declaration
// order that depends (directly or through the functions it refers to) on no variable still
// uninitialised. The variables of one multi-valued declaration item (var a, b = f()) are one step.
void Checker::ComputeInitOrder() {
  // Lazy variables that what runs at init names (directly or through the functions it calls)
  // are ordered with the eager ones; the rest are initialised when demanded. What a library
  // function refers to is known once its body is checked, which may demand more.
  auto ordered = [](Object* v) { return !v->lazy_var || v->demanded; };
  // A lazy variable that names no variable holds the same value whenever it is initialised:
  // what the functions it names refer to cannot change it, and their bodies stay unchecked.
  auto constant = [](Object* v) {
    // Such a variable is not ordered against the others and its dependencies are not walked.
    if (!v->lazy_var) return false;
    for (Object* d : v->deps)
      if (d->kind == Object::K::kVar) return false;
    return true;
  };
  std::set<Object*> reached;
  // Gathers what the ordered variables reach within this package, checking lazy function bodies on
  // the way.
  std::function<void(Object*)> reach = [&](Object* o) {
    if (!reached.insert(o).second || constant(o)) return;
    if (o->kind == Object::K::kFunc && o->func && o->func->lazy) CheckLazyBody(o->func);
    for (size_t k = 0; k < o->deps.size(); ++k)
      if (o->deps[k]->pkg == pkg_) reach(o->deps[k]);
  };
  // Checking a body may demand more lazy variables, so the passes repeat until the number of
  // ordered variables stops changing: 3, then 4 after a body demands one, then 4 again ends it.
  // count starts at SIZE_MAX so at least one pass runs.
  for (size_t count = SIZE_MAX, now = 0; now != count;) {
    count = now;
    now = 0;
    for (Object* v : pkg_vars_) {
      if (!ordered(v)) continue;
      reach(v);
      ++now;
    }
  }
  std::vector<std::vector<Object*>> steps;
  std::map<Object*, size_t> step_of;
  std::map<Node*, size_t> multi_spec_step;
  // One step for each ordered variable, in declaration order, except that the names of one
  // multi-valued item share the step keyed by their item; try_emplace returns the index already
  // recorded.
  for (Object* v : pkg_vars_) {
    if (!ordered(v)) continue;
    Node* decl_item = v->decl;
    bool multi =
        decl_item && !decl_item->list2.empty() && decl_item->list2.size() != decl_item->list.size();
    size_t step = steps.size();
    if (multi) step = multi_spec_step.try_emplace(decl_item, steps.size()).first->second;
    if (step == steps.size()) steps.emplace_back();
    steps[step].push_back(v);
    step_of[v] = step;
  }
  // needs[i] holds the steps that step i depends on, directly or through this package's functions
  // and constants. A variable dependency is recorded and not walked further, since its own step
  // has its own needs; seen stops recursion through mutually recursive functions.
  std::vector<std::set<size_t>> needs(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    std::set<Object*> seen;
    std::function<void(Object*)> walk = [&](Object* o) {
      // What a library function refers to is known once its body is checked.
      if (o->kind == Object::K::kFunc && o->func && o->func->lazy) CheckLazyBody(o->func);
      for (size_t k = 0; k < o->deps.size(); ++k) {
        Object* d = o->deps[k];
        if (d->pkg != pkg_ || !seen.insert(d).second) continue;
        auto var = step_of.find(d);
        if (var == step_of.end()) {
          walk(d);  // a function or constant: what it refers to counts
        } else if (var->second != i) {
          // A dependency on its own step, such as a sibling of a multi-valued item, is ignored.
          needs[i].insert(var->second);
        }
      }
    };
    for (Object* v : steps[i])
      if (!constant(v)) walk(v);
  }
  std::vector<std::vector<size_t>> users(steps.size());
  std::vector<size_t> waiting(steps.size());
  // A min-heap: among ready steps the lowest index, the earliest declared, goes first. For "var a
  // = b; var b = 1", step 0 needs step 1, so b is initialised before a.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < steps.size(); ++i) {
    waiting[i] = needs[i].size();
    for (size_t j : needs[i]) users[j].push_back(i);
    if (waiting[i] == 0) ready.push(i);
  }
  std::vector<bool> done(steps.size());
  while (!ready.empty()) {
    size_t i = ready.top();
    ready.pop();
    done[i] = true;
    for (Object* v : steps[i]) pkg_->init_order.push_back(v);
    // Each finished step releases the steps waiting on it; a step becomes ready when its count
    // reaches zero.
    for (size_t u : users[i])
      if (--waiting[u] == 0) ready.push(u);
  }
  // Steps on a cycle (reported as an error) are never ready; keep them in declaration order.
  for (size_t i = 0; i < steps.size(); ++i)
    if (!done[i])
      for (Object* v : steps[i]) pkg_->init_order.push_back(v);
}

}  // namespace drovo::interp
