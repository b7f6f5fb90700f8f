// The type checker: resolves names, computes types and constant values, and annotates the
// syntax tree (Node::type/mode/cv/obj and the annotation fields below them) for the compiler. It
// also lays out the storage of every function (slots, captured variables) and the package
// initialisation order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/constant.h"
#include "check/types.h"
#include "syntax/ast.h"
#include "syntax/parser.h"

namespace drovo::interp {

struct Package;
struct FuncInfo;
struct NativeFuncEntry;
struct GenericInfo;
class Scope;

struct Object {
  enum class K : uint8_t { kConst, kTypeName, kVar, kFunc, kPkgName, kBuiltin, kNil };
  K kind = K::kVar;
  std::string name;
  Pos pos;
  Type* type = nullptr;
  std::shared_ptr<const Constant> cv;
  Package* pkg = nullptr;      // the declaring package; for kPkgName the imported one
  Node* decl = nullptr;        // the declaring declaration item/FuncDecl (package level)
  Node* spec_value = nullptr;  // for var specs: the initializer expression (1:1 form)
  int spec_index = 0;          // position in its declaration item's name list
  int color = 0;               // resolution state: 0 new, 1 in progress, 2 done
  Builtin builtin = Builtin::kLen;

  // Variables.
  bool global = false;
  bool captured = false;  // lives in a heap cell (address taken or used by a closure)
  bool used = false;
  // A library variable initialised when something first refers to it (see
  // Checker::MarkLazyVars), and whether something has (its initialiser then runs in every run
  // time, Program::DemandVar).
  bool lazy_var = false;
  bool demanded = false;
  // Code has named it, so may change it (or what it points to): the lazy variables whose
  // initialisers copy it are initialised no later than now.
  bool exposed = false;
  int slot = -1;  // frame slot (locals) or global index
  FuncInfo* owner = nullptr;

  // Functions and methods.
  FuncInfo* func = nullptr;
  bool is_method = false;
  bool pointer_recv = false;
  const NativeFuncEntry* native = nullptr;  // body implemented in C++
  std::vector<Object*> deps;  // package-level objects referenced (initialisation order)

  // Generic functions and types (type parameters declared): how to instantiate them.
  GenericInfo* generic = nullptr;
};

// A generic function or type. Generic code is never compiled as such: every distinct list of
// type arguments gets its own instance, made by checking a copy of the declaration with each
// type parameter name bound to its argument (see docs/interp.md, "Generics").
struct GenericInfo {
  Object* obj = nullptr;
  Node* decl = nullptr;              // the FuncDecl or TypeSpec as parsed (never annotated)
  std::vector<Node*> tparam_fields;  // Fields: names + constraint expression
  std::vector<std::string> names;    // type parameter names in order
  Scope* scope = nullptr;            // the declaring file's scope
  Package* pkg = nullptr;
  std::vector<Node*> methods;  // generic types: method declarations with this receiver base
  // Inference view (functions): type parameters as kTypeParam types with their constraints,
  // and the signature over them. Built on first use.
  std::vector<Type*> tparams;
  Type* sig = nullptr;
  bool sig_done = false;
  std::map<std::vector<Type*>, Object*> instances;
};

class Scope {
 public:
  explicit Scope(Scope* parent) : parent_(parent) {}
  Scope* parent() const { return parent_; }
  Object* LookupLocal(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : it->second;
  }
  Object* Lookup(const std::string& name) const {
    for (const Scope* s = this; s; s = s->parent_) {
      if (Object* o = s->LookupLocal(name)) return o;
    }
    return nullptr;
  }
  // Returns the previous object when the name is already declared in this scope.
  Object* Insert(Object* obj) {
    auto [it, inserted] = names_.emplace(obj->name, obj);
    return inserted ? nullptr : it->second;
  }
  const std::unordered_map<std::string, Object*>& names() const { return names_; }
  bool is_func_scope = false;

 private:
  Scope* parent_;
  std::unordered_map<std::string, Object*> names_;
};

// Per-function storage layout and closure information, shared with the compiler.
struct FuncInfo {
  std::string name;      // "main.f", "main.T.m", "main.f.func1"
  Node* decl = nullptr;  // FuncDecl or FuncLit
  Node* body = nullptr;
  Type* sig = nullptr;
  FuncInfo* parent = nullptr;
  std::vector<Object*> params;  // receiver first for methods; "_" and unnamed get objects too
  std::vector<Object*> results;
  int nslots = 0;
  std::vector<Object*> free_vars;  // captured from enclosing functions, in capture order
  bool has_defer = false;
  bool has_recover = false;
  bool named_results = false;
  int lit_count = 0;
  void* code = nullptr;    // compiled form, owned by the compiler
  Object* obj = nullptr;   // the declared function or method (null for literals)
  Package* pkg = nullptr;  // the package whose checker made it
  // Library code is trusted to compile: its body is parsed, checked and compiled when the
  // function is first called (Program::CheckLazyBody), not when its package loads.
  bool lazy = false;
  bool compiled = false;  // set by the compiler
};

struct Package {
  std::string path;
  std::string name;
  std::unique_ptr<Scope> scope;
  std::vector<Node*> files;
  std::vector<std::unique_ptr<FuncInfo>> funcs;
  std::vector<Object*> init_order;  // package-level vars in initialisation order
  std::vector<Object*> init_funcs;  // init() functions in source order
  std::vector<Package*> imports;
  // Each file's scope (its imports), where its package-level declarations resolve: kept for
  // the declarations of library packages resolved on first use (Program::ResolveDeclared).
  std::vector<std::pair<Node*, Scope*>> file_scopes;
  std::string dir;          // PackageSource::dir
  std::string import_path;  // PackageSource::import_path
  bool checked = false;
  bool native = false;
  bool missing_bodies_panic = false;  // see PackageSource
  bool lazy_bodies = false;           // see PackageSource
  // Embedded library packages and host packages are one per program whatever namespace loads
  // them (see Program::set_namespace); every other package belongs to the namespace that
  // loaded it.
  bool shared = false;
  const struct PackageSource* source = nullptr;  // what it was loaded from, when process_wide
  // For each lazy variable, the lazy variables whose initialisers name it: they are
  // initialised with it, before any code can change it.
  std::unordered_map<Object*, std::vector<Object*>> lazy_users;
  // For each lazy variable, those whose address or full slice its initialiser takes: code
  // that has it can change them.
  std::unordered_map<Object*, std::vector<Object*>> lazy_aliases;
};

struct CheckError {
  Pos pos;
  std::string message;
};

// One file of a package: the name it is shown by and its text. The embedded library's texts
// are views of the program's own data, which lives as long as the process, so loading copies
// none of them; other texts are owned.
class PackageFile {
 public:
  PackageFile(std::string name, std::string text)
      : name_(std::move(name)), owned_(std::move(text)) {}
  static PackageFile Embedded(std::string name, std::string_view text) {
    PackageFile f(std::move(name), std::string());
    f.embedded_ = text;
    f.is_embedded_ = true;
    return f;
  }
  const std::string& name() const { return name_; }
  std::string_view text() const { return is_embedded_ ? embedded_ : std::string_view(owned_); }

 private:
  std::string name_;
  std::string owned_;
  std::string_view embedded_;
  bool is_embedded_ = false;
};

// Sources for a package path: Go files, possibly with native bodies (functions declared without
// a body are looked up in `natives`).
struct PackageSource {
  std::vector<PackageFile> files;
  const std::unordered_map<std::string, NativeFuncEntry>* natives = nullptr;
  std::string dir;          // where the files are (the loader resolves imports relative to it)
  std::string import_path;  // as messages name the package ("main" packages included)
  // Files from this index on are our overlay on the toolchain's source before it: a function,
  // method, type, variable or constant declared there replaces the one of the same name.
  size_t overlay_begin = SIZE_MAX;
  // Toolchain source: a function without a body and without a native (an assembly routine the
  // interpreter does not supply) is no compile error; calling it panics.
  bool missing_bodies_panic = false;
  // The embedded standard library, known to compile: function bodies are parsed, checked and
  // compiled on first call, so a program pays only for the library code it runs. The texts
  // must outlive the program (the loader keeps them for the process).
  bool lazy_bodies = false;
  // Kept by the loader for the process and the same for every instance (the standard library
  // and host packages: no build tags of an instance select their files). A package checked
  // from such a source whose imports are shared too is shared by every namespace, keyed by the
  // source (a host package registered anew is another source, loaded anew).
  bool process_wide = false;
};

// What an import resolves to: the package's own path (which differs from the imported one for a
// vendored copy that another copy shadows) and its sources, or the error text Go would give.
struct ResolvedImport {
  std::string path;
  const PackageSource* src = nullptr;
  std::string error;
};

// Finds the sources of a package imported (as `path`) by `importer`.
using PackageResolver =
    std::function<ResolvedImport(const std::string& path, const struct Package& importer)>;

class Program;

// Owns every package, type, object and node of one program.
class Program {
 public:
  Program();
  ~Program();

  TypeTable& types() { return types_; }
  Scope* universe() { return universe_.get(); }
  AstArena& arena() { return arena_; }
  const std::vector<std::string>& file_names() const { return file_names_; }
  std::string PosString(Pos p) const;

  // Parses and checks the package made of `files`, importing others through `resolver`.
  // Returns nullptr with errors filled when the package (or an import) has errors.
  Package* Load(const std::string& path, const PackageSource& src, const PackageResolver& resolver,
                std::vector<CheckError>* errors);

  // Parses and checks the body of a function deferred to its first use (FuncInfo::lazy), with
  // everything that check queues (generic instances). False with `errors` filled on failure.
  bool CheckLazyBody(FuncInfo* fi, std::vector<CheckError>* errors);
  // Resolves a package-level declaration of a library package that waits for its first use
  // (functions and constants of PackageSource::lazy_bodies packages): its type, its constant
  // value, a function's FuncInfo. Nothing to do for anything resolved already.
  bool ResolveDeclared(Object* obj, std::vector<CheckError>* errors);
  // Resolves a lazy library variable that code refers to (Object::lazy_var), with the lazy
  // variables its initialiser names and those whose initialisers name it, and appends them to
  // demanded_vars() (each after what it names), then calls the demand hook.
  bool DemandVar(Object* var, std::vector<CheckError>* errors);
  const std::vector<Object*>& demanded_vars() const { return demanded_vars_; }
  // Called after variables were demanded (the compiler initialises them in every run time).
  void set_demand_hook(std::function<void()> hook) { demand_hook_ = std::move(hook); }
  // Every function made so far, in order (the compiler picks up those a lazy check adds).
  const std::vector<FuncInfo*>& funcs_made() const { return funcs_made_; }

  // Packages in dependency order (imports before importers), of every namespace.
  const std::vector<Package*>& packages() const { return ordered_; }
  // The package `path` as the current namespace sees it: its own, else a shared one.
  Package* Find(const std::string& path) const;
  // The package an import of `path` from `src` gets in the current namespace: the one this
  // namespace already uses, else a shared one loaded from `src` (not from an older
  // registration of a host package); nullptr when it has to be loaded.
  Package* FindFrom(const std::string& path, const PackageSource& src);

  // Several embedding instances load their packages into one program so that the embedded
  // library is parsed and checked once for all of them. Each names itself by a namespace
  // (set under the interpreter lock before it loads or looks up packages): its own packages
  // ("main", a plugin's) are known only within it, the library's to every namespace. The empty
  // namespace (the default) is a program of its own.
  void set_namespace(std::string ns) { ns_ = std::move(ns); }
  const std::string& ns() const { return ns_; }

  Object* NewObject(Object::K kind, std::string name, Pos pos) {
    objects_.push_back(std::make_unique<Object>());
    Object* o = objects_.back().get();
    o->kind = kind;
    o->name = std::move(name);
    o->pos = pos;
    return o;
  }
  std::vector<Object*>& globals() { return globals_; }
  // The built-in package "unsafe" (Pointer, Sizeof, Alignof, Offsetof).
  Package* UnsafePackage();

 private:
  friend class Checker;
  static void ApplyOverlay(std::vector<Node*>& files, size_t overlay_begin);
  void Share(Package* pkg);
  TypeTable types_;
  AstArena arena_;
  std::unique_ptr<Scope> universe_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<std::unique_ptr<Scope>> scopes_;
  std::map<std::string, std::unique_ptr<Package>> packages_;
  // Shared packages a newer registration of their path replaced (instances still use them).
  std::vector<std::unique_ptr<Package>> retired_;
  // Namespace + path -> the shared host package that namespace uses, so it keeps that one
  // when the path is registered anew.
  std::map<std::string, Package*> pinned_;
  std::vector<Package*> ordered_;
  std::vector<Package*> loading_;  // packages being checked, outermost first (import cycles)
  std::vector<std::string> file_names_;
  // The text of each file whose function bodies may be parsed later (empty for the others).
  std::vector<std::string_view> file_texts_;
  std::vector<FuncInfo*> funcs_made_;
  std::vector<Object*> globals_;
  std::vector<Object*> demanded_vars_;
  std::function<void()> demand_hook_;
  std::vector<std::unique_ptr<GenericInfo>> generics_;
  std::string ns_;
};

// Field or method selection result.
struct Selection {
  enum class K { kNone, kField, kMethod, kAmbiguous } kind = K::kNone;
  std::vector<int> path;  // embedded field indices leading to the field/method's holder
  int index = -1;         // field index in its struct, or method index
  Type* type = nullptr;   // field type or method signature
  Object* method = nullptr;
  bool indirect = false;  // a pointer was followed on the way
  bool pointer_recv = false;
};

Selection LookupFieldOrMethod(Type* t, bool addressable, const std::string& name,
                              const std::string& pkg);
// Is the method set of `t` a superset of interface `iface`? When not, *missing is set.
bool Implements(Type* t, Type* iface, std::string* missing, bool* wrong_ptr);
bool Identical(Type* a, Type* b);

}  // namespace drovo::interp
