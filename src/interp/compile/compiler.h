// The compiler: turns the checked syntax tree into closures specialised by static type.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check/checker.h"
#include "runtime/chan.h"
#include "runtime/runtime.h"

namespace drovo::interp {

// uint, uint64 or uintptr: an index of such a type may exceed int64 (run-time error texts).
bool IsUnsigned64(Type* t);

// Writes the values of a multi-valued expression (tuple call or comma-ok form) to `out`.
using MultiEval = std::function<void(Frame&, Value* out)>;
// Returns the address of an assignable location; `keep` holds the container alive meanwhile.
using Addr = std::function<Value*(Frame&, Value& keep)>;

// One left-hand side of an assignment. Go evaluates the operands of index expressions and
// pointer indirections on the left first, then the right side, then assigns left to right:
// `prepare` (empty when there is nothing to evaluate) does the first part into `held`, `store`
// the last.
struct AssignTarget {
  std::function<void(Frame&, Value* held)> prepare;
  std::function<void(Frame&, Value* held, Value v)> store;
};

// One compiler serves a program and every run time that runs it: compiled code reaches
// package-level variables through the running instance (GlobalCell), so it is shared too.
class Compiler {
 public:
  explicit Compiler(Program* prog);
  // Compiles every function of the packages loaded since the last call, and their
  // initialisation code.
  void CompileAll();
  // Makes `rt` use `pkg` and every package it imports that `rt` does not use yet: their
  // variables get cells in `rt` and their initialisation is queued, in dependency order.
  // Compiled (CompileAll) beforehand.
  void Attach(Runtime& rt, Package* pkg);
  // Runs the initialisation queued for the calling thread's run time and not run yet
  // (variables in dependency order, then init functions).
  void RunInit(Thread& th);
  FuncCode* CodeFor(FuncInfo* fi);
  FuncCode* MainCode();

 private:
  // Compiles the initialisers of the lazy library variables demanded since the last call
  // (Program::demanded_vars) and runs them in every live run time whose initialisation of
  // their package has started; the others run them when it starts (RunInit).
  void InitDemanded();
  Exec CompileLazyVar(Object* v);
  friend struct BuiltinTable;
  Eval BuiltinLenCap(Node* n);
  Eval BuiltinAppend(Node* n);
  Eval BuiltinMake(Node* n);
  Eval BuiltinNew(Node* n);
  Eval BuiltinDelete(Node* n);
  Eval BuiltinCopy(Node* n);
  Eval BuiltinPanic(Node* n);
  Eval BuiltinPrint(Node* n);
  Eval BuiltinRecover(Node* n);
  Eval BuiltinClose(Node* n);
  Eval BuiltinComplex(Node* n);
  Eval BuiltinReal(Node* n);
  Eval BuiltinImag(Node* n);
  Eval BuiltinAdd(Node* n);
  Eval BuiltinSlice(Node* n);

  // --- functions ---
  void CompileFunc(FuncInfo* fi);
  void CompileLazy(FuncInfo* fi);
  FuncCode* CodeForObject(Object* fn);

  // --- expressions (compile_expr.cc) ---
  Eval Expr(Node* n);
  Eval ExprTo(Node* n, Type* target);
  Eval ConstValue(Node* n);
  Eval Ident(Node* n);
  Eval Selector(Node* n);
  Eval Index(Node* n);
  Eval SliceExpr(Node* n);
  Eval CompositeLit(Node* n);
  Eval FuncLit(Node* n);
  Eval Unary(Node* n);
  Eval Binary(Node* n);
  Eval Comparison(Node* n);
  Eval TypeAssert(Node* n);
  Eval Conversion(Node* n);
  Eval PtrOf(Node* n);
  Eval FieldHolder(Node* selector);
  Addr AddrOf(Node* n);
  Eval FieldPath(Eval base, Type* base_type, const std::vector<int>& path, bool* through_pointer);
  MultiEval Multi(Node* n, int count);
  Exec SpreadResults(Node* n);
  Eval VarRef(Object* o);

  // --- fast paths over plain local variables (compile_fast.cc) ---
  // Each returns an empty function when its pattern does not apply.
  using Cond = std::function<bool(Frame&)>;
  Cond CondExpr(Node* n);  // a boolean expression as a branch condition (never empty)
  int LocalSlot(Node* n);  // the slot of a local variable in no heap cell, else -1
  Cond FastCompare(Node* n);
  Eval FastCompareValue(Node* n);
  Eval FastIndex(Node* n);
  Eval FastIntBinary(Node* n);
  Exec FastIndexAssign(Node* lhs, Eval v);
  Exec FastOpAssign(Node* lhs, Tok op, Node* rhs);

  // --- calls (compile_call.cc) ---
  Eval Call(Node* n);
  // Built-ins (compile_builtin.cc): Builtin dispatches through a table to one of these.
  Eval Builtin(Node* n);
  // A built-in run by go/defer: the arguments evaluated now, the call made later.
  std::function<void(Thread&)> BuiltinLater(Node* call, Frame& f, const std::vector<Eval>& args,
                                            const std::vector<Type*>& types);
  Type* BuiltinArgType(Node* call, size_t i);
  Eval MethodValue(Node* n);
  Eval MethodExpr(Node* n);
  std::function<void(Frame&, Value* out)> CallInto(Node* n);

  // --- statements (compile_stmt.cc) ---
  Exec Stmt(Node* n, int label = 0);
  Exec Block(const std::vector<Node*>& list);
  Exec Assign(Node* n);
  Exec Define(Node* n);
  std::function<void(Frame&, Value)> Storer(Node* lhs);
  AssignTarget TargetOf(Node* lhs);
  Exec DeclareStore(Object* o, Eval init);
  Exec VarDecl(Node* decl);
  Exec If(Node* n);
  Exec For(Node* n, int label);
  Exec Range(Node* n, int label);
  Exec Switch(Node* n, int label);
  Exec TypeSwitch(Node* n, int label);
  Exec Select(Node* n, int label);
  Exec Return(Node* n);
  Exec GoDefer(Node* n);
  Exec IncDec(Node* n);
  Exec OpAssign(Node* n);
  Exec Update(Node* l, Tok op, Eval r);
  int LabelId(const std::string& name);

  Program* prog_;
  size_t compiled_ = 0;  // packages compiled (a prefix of Program::packages())
  FuncInfo* fi_ = nullptr;
  std::map<std::string, int> labels_;
  std::vector<std::unique_ptr<FuncCode>> codes_;
  std::map<FuncInfo*, FuncCode*> code_of_;
  std::vector<Exec> init_;
  std::unordered_map<const Package*, std::vector<Exec>> init_stages_;
  // Each package's demanded lazy variables' initialisers, in the order they run.
  std::unordered_map<const Package*, std::vector<Exec>> lazy_inits_;
  size_t demanded_done_ = 0;        // a prefix of Program::demanded_vars
  std::vector<Runtime*> runtimes_;  // every run time attached (never freed)
  std::vector<std::unique_ptr<FuncInfo>> init_infos_;
};

// The lookup installed as Runtime::find_method (methods.cc).
const MethodImpl* CompiledMethod(Type* dyn, const std::string& name);

// Operator kernels shared by expressions and assignments (compile_ops.cc).
using BinKernel = Value (*)(Thread&, const Value&, const Value&);
std::function<Value(Thread&, const Value&, const Value&)> BinaryKernel(Tok op, Type* t);
Value WrapInt(Type* t, int64_t v);
// The run-time value of constant `c` as type `t`.
Value ConstToValue(const Constant& c, Type* t);
// Checks a signed shift count for a negative value at run time ("negative shift amount").
Eval ShiftCount(Eval count, Node* operand);
// append(s, items...) for a slice of type `slice_type` (the items already copied as needed).
Value AppendValues(Thread& th, const Value& s, Type* slice_type, const Value* items, int64_t n);
Value ConvertValue(Thread& th, const Value& v, Type* from, Type* to);
// The number uintptr(p) gives for an unsafe.Pointer: an identity, never turned back into memory.
uintptr_t UnsafeAddress(const Value& p);
bool SameLayout(Type* from, Type* to, int depth);
// unsafe.Pointer: the type it was made from points to (null for nil or a number), and the
// unsafe.Add / unsafe.Slice built-ins over the (container, index) pointer model.
inline Type* UnsafePointee(const Value& p) {
  return reinterpret_cast<Type*>(static_cast<uintptr_t>(p.b.i & ~kPointsIntoArray));
}
Value UnsafeAdd(Thread& th, Value p, int64_t offset);
Value UnsafeSlice(Thread& th, const Value& p, Type* elem, int64_t len);
bool TypeMatches(Type* dyn, Type* target);  // for assertions: identity or interface satisfaction
std::string AssertMessage(Type* iface, Type* dyn, Type* target);

}  // namespace drovo::interp
