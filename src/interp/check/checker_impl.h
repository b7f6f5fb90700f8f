// Internal: the checker's state and its methods, implemented in check_*.cc.
#pragma once

#include <set>

#include "check/checker.h"

namespace drovo::interp {

struct NativeFuncEntry;

// The checker's view of an expression while it is being checked.
struct Operand {
  Mode mode = Mode::kInvalid;
  Type* type = nullptr;
  std::shared_ptr<const Constant> cv;
  Node* node = nullptr;
  bool invalid() const { return mode == Mode::kInvalid; }
};

// The order of the untyped numeric kinds (int < rune < float < complex); 0 for other types.
int UntypedRank(Type* t);

class Checker {
 public:
  Checker(Program* prog, Package* pkg, const PackageResolver* resolver,
          std::vector<CheckError>* errors)
      : prog_(prog), pkg_(pkg), resolver_(resolver), errors_(errors), types_(prog->types_) {}

  void CheckPackage(const PackageSource& src);

  // --- errors ---
  void Error(Pos pos, const std::string& msg);
  bool failed() const { return error_count_ > 0; }

  // --- declarations (check_decl.cc) ---
  void CollectObjects(const PackageSource& src);
  std::string ImportCycle(Package* target) const;
  void ResolveObject(Object* obj);
  // Lazy library variables (lazy_vars.cc).
  void MarkLazyVars();
  void DemandVar(Object* var);
  void ParseSkippedItem(Node* decl_item);
  void ResolveConstSpec(Object* obj);
  void ResolveVarSpec(Object* obj);
  void ResolveTypeDecl(Object* obj);
  void SettlePendingUnder();
  void ResolveFuncDecl(Object* obj);
  void CollectMethods();
  void ComputeInitOrder();
  void CheckFuncBody(FuncInfo* fi, Node* body);
  void CheckQueuedBodies(const std::vector<Object*>& objs);
  // Checks a body deferred to its first use, and what that queues.
  void CheckLazyBody(FuncInfo* fi);
  FuncInfo* NewFuncInfo(std::string name, Node* decl, Type* sig, FuncInfo* parent);
  void DeclareParams(FuncInfo* fi, Node* recv_field, Node* ftype, Scope* scope);
  Scope* NewScope(Scope* parent);
  bool SpreadBuiltinResults(Node* n, Builtin id);
  Object* DeclareVar(Scope* scope, Node* ident, Type* t);
  void DeclareLocalConst(Node* decl_item, Scope* scope);
  void DeclareLocalType(Node* decl_item, Scope* scope);
  void LocalDecl(Node* decl);

  // --- type expressions (check_type.cc) ---
  Type* TypeExpr(Node* n);
  Type* TypeExprOrNull(Node* n);  // nullptr when n is not a type (no error)
  Type* FuncTypeExpr(Node* n, Node* recv);
  Type* StructTypeExpr(Node* n);
  Type* InterfaceTypeExpr(Node* n, Type* named);
  int64_t ArrayLength(Node* n);

  // --- expressions (check_expr.cc) ---
  void Expr(Node* n, Operand* x, Type* hint = nullptr);
  void RawExpr(Node* n, Operand* x, Type* hint);
  void ExprOrType(Node* n, Operand* x);
  void MultiExpr(Node* n, std::vector<Operand>* out);
  void Ident(Node* n, Operand* x);
  void BasicLit(Node* n, Operand* x);
  void CompositeLit(Node* n, Operand* x, Type* hint);
  void FuncLit(Node* n, Operand* x);
  void Selector(Node* n, Operand* x);
  void Index(Node* n, Operand* x);
  void SliceExpr(Node* n, Operand* x);
  void TypeAssert(Node* n, Operand* x);
  void Call(Node* n, Operand* x);
  void Unary(Node* n, Operand* x, Type* hint);
  void Binary(Node* n, Operand* x, Type* hint);
  void Shift(Node* n, Operand* x, Operand* y);
  void Comparison(Node* n, Operand* x, Operand* y);
  void Star(Node* n, Operand* x);
  void Conversion(Node* n, Operand* x, Type* t);
  void BuiltinCall(Node* n, Operand* x, Builtin id);
  // `pre`: the arguments' operands when the caller has checked them already.
  void CallResult(Type* sig, Operand* x);
  void Arguments(Node* call, Type* sig, std::vector<Node*>& args, bool has_ellipsis,
                 std::vector<Operand>* pre = nullptr);
  int64_t IndexValue(Node* n, int64_t max, bool allow_negative_check = true);

  // --- untyped values and assignability (check_assign.cc) ---
  void ConvertUntyped(Operand* x, Type* target);
  void SetFinalType(Node* n, Type* t);
  void DefaultType(Operand* x);
  bool Representable(const Constant& c, Type* t, Constant* rounded);
  bool AssignableTo(Operand* x, Type* t, std::string* reason);
  void Assign(Operand* x, Type* t, const char* context);
  bool ConvertibleTo(Operand* x, Type* t);

  // --- generics (check_generic.cc) ---
  struct PendingConstraint {
    GenericInfo* g;
    std::vector<Type*> targs;
    Scope* bind;
    Pos pos;
  };
  void DeclareGeneric(Object* obj, Node* decl, const std::vector<Node*>& tparams,
                      Scope* file_scope);
  void CollectGenericMethods();
  void MarkImportsOfGenerics();
  void GenericParams(GenericInfo* g);
  Type* ConstraintExpr(Node* n);
  Type* ConstraintExprIn(Node* n);
  void UnionTerms(Node* n, std::vector<TypeTerm>* terms, bool* all);
  void UnionTermsIn(Node* n, std::vector<TypeTerm>* terms, bool* all);
  GenericInfo* GenericOf(Node* e);
  Object* Instantiate(GenericInfo* g, const std::vector<Type*>& targs, Pos pos);
  Object* InstantiateType(GenericInfo* g, const std::vector<Type*>& targs, const std::string& name,
                          Scope* bind, bool open);
  Object* InstantiateFunc(GenericInfo* g, const std::vector<Type*>& targs, const std::string& name,
                          Scope* bind);
  void QueueInstanceBody(FuncInfo* fi, Node* body, Object* owner);
  bool Satisfies(Type* t, Type* c, std::string* why);
  void CheckConstraints(const PendingConstraint& pc);
  bool Unify(Type* p, Type* a, const std::vector<Type*>& tps, std::vector<Type*>* bound,
             int depth = 0);
  Type* Subst(Type* t, const std::vector<Type*>& tps, const std::vector<Type*>& bound, Pos pos,
              int depth = 0);
  bool Infer(GenericInfo* g, std::vector<Type*>* bound, const std::vector<Operand>& args,
             bool has_ellipsis, Pos pos);
  void GenericCall(Node* n, Operand* x, GenericInfo* g);
  void UseInstance(Node* fun, Object* inst);
  void GenericIndex(Node* n, Operand* x, GenericInfo* g);
  Type* GenericTypeExpr(Node* n, GenericInfo* g);

  // --- statements (check_stmt.cc) ---
  void Stmts(const std::vector<Node*>& list);
  void Stmt(Node* n);
  void Block(Node* n);
  void AssignStmt(Node* n);
  void ShortVarDecl(Node* n);
  void AssignVar(Node* lhs, Operand* x);
  void IfStmt(Node* n);
  void ForStmt(Node* n);
  void RangeStmt(Node* n);
  void SwitchStmt(Node* n);
  void TypeSwitch(Node* n);
  void SelectStmt(Node* n);
  void ReturnStmt(Node* n);
  void BranchStmt(Node* n);
  void GoDefer(Node* n);
  void Labels(Node* body);

  // Puts the checker back where it was (scope, function, package, declaration, iota) when it
  // goes out of scope: for work done in another declaration's context.
  class SavedContext {
   public:
    explicit SavedContext(Checker* c)
        : c_(c),
          scope_(c->scope_),
          func_(c->func_),
          pkg_(c->pkg_),
          decl_(c->decl_obj_),
          iota_(c->iota_) {}
    ~SavedContext() {
      c_->scope_ = scope_;
      c_->func_ = func_;
      c_->pkg_ = pkg_;
      c_->decl_obj_ = decl_;
      c_->iota_ = iota_;
    }
    SavedContext(const SavedContext&) = delete;
    SavedContext& operator=(const SavedContext&) = delete;

   private:
    Checker* c_;
    Scope* scope_;
    FuncInfo* func_;
    Package* pkg_;
    Object* decl_;
    int iota_;
  };
  // Enters the package-level context of a generic declaration (outside any function).
  void EnterGenericDecl(GenericInfo* g) {
    pkg_ = g->pkg;
    func_ = nullptr;
    decl_obj_ = nullptr;
    iota_ = -1;
  }

  // --- state ---
  Program* prog_;
  Package* pkg_;
  const PackageResolver* resolver_;
  std::vector<CheckError>* errors_;
  TypeTable& types_;
  int error_count_ = 0;
  Scope* scope_ = nullptr;          // current scope
  FuncInfo* func_ = nullptr;        // function being checked
  Object* decl_obj_ = nullptr;      // package-level object being resolved (dependency recording)
  Object* demanded_now_ = nullptr;  // the lazy variable DemandVar resolves now
  int iota_ = -1;                   // current iota, -1 outside constant declarations
  std::map<Type*, std::vector<Node*>> pending_methods_;
  std::vector<std::pair<FuncInfo*, Node*>> bodies_;  // function bodies to check
  size_t next_body_ = 0;                             // bodies_ before it are checked
  size_t next_constraint_ = 0;                       // pending_constraints_ likewise
  std::vector<Object*> pkg_vars_;
  std::vector<Object*> blank_consts_;  // in no scope, yet checked like the others
  std::map<Node*, Scope*> file_scopes_;
  int loop_depth_ = 0;
  int switch_depth_ = 0;
  int global_lits_ = 0;
  Type* shift_hint_ = nullptr;  // context type for untyped constants shifted by variables
  // Generic instances: constraint checks still to do, and the owner object and package of
  // each instance body (the package may be another one than the one being checked).
  std::vector<PendingConstraint> pending_constraints_;
  std::map<FuncInfo*, Object*> body_owner_;
  std::map<FuncInfo*, Package*> body_pkg_;
  int instantiation_depth_ = 0;
  // Checking an instance body: type assertions and switch cases that are impossible for these
  // type arguments are legal in the generic code, so they are not errors.
  int in_instance_ = 0;
  int constraint_ctx_ = 0;  // resolving a constraint: constraint interfaces are allowed
  // Declared types whose right side names a type still being resolved (type T2 T1 met
  // inside T1's own declaration, through a pointer): their underlying type is copied once
  // the outermost type declaration in progress is done; one still unknown then is a cycle.
  struct PendingUnder {
    Type* named;
    Type* of;
    Node* decl_item;
  };
  std::vector<PendingUnder> pending_under_;
  int type_decl_depth_ = 0;
};

}  // namespace drovo::interp
