// The syntax tree. One node shape for every construct keeps the parser and the tree walkers
// small; the table below says which fields each kind uses. Nodes live in an `AstArena` owned by
// the package being processed and are never freed individually.
//
//   kind          fields
//   Ident         name
//   BasicLit      op (kInt kFloat kImag kChar kString), name = source text
//   CompositeLit  a = type (null when elided), list = elements, pos = '{'
//   FuncLit       a = FuncType, b = body
//   Paren         a
//   Selector      a = operand, b = selected Ident
//   Index         a = operand, list = indices (several for generic instantiation)
//   SliceExpr     a = operand, b = low, c = high, d = max (each may be null), flag = 3-index form
//   TypeAssert    a = operand, b = type (null for .(type))
//   Call          a = function, list = args, flag = trailing "..."
//   Star          a = operand (pointer type or dereference)
//   Unary         op, a
//   Binary        op, a, b
//   KeyValue      a = key, b = value
//   ArrayType     a = length (null: slice; Ellipsis node: [...]T), b = element
//   StructType    list = Fields
//   Field         list = names (Idents; empty when embedded/anonymous), a = type, name = tag
//                 source text
//   FuncType      list = params, list2 = results, tparams = type parameters (all Fields); a
//                 library function's signature skipped by a lazy parse has `unparsed` set,
//                 nothing else, and `elements` = the byte offset of its '('
//   InterfaceType list = Fields: methods (one name, a = FuncType) or embedded (no name)
//   MapType       a = key, b = value
//   ChanType      a = element, dir
//   Ellipsis      a = element (may be null)
//   DeclStmt      a = GenDecl
//   EmptyStmt
//   LabeledStmt   name = label, a = statement
//   ExprStmt      a
//   SendStmt      a = channel, b = value
//   IncDecStmt    op, a
//   AssignStmt    op (kAssign, kDefine or an op-assign), list = lhs, list2 = rhs
//   GoStmt        a = call
//   DeferStmt     a = call
//   ReturnStmt    list = results
//   BranchStmt    op (kBreak kContinue kGoto kFallthrough), name = label
//   BlockStmt     list = statements; a function body skipped by a lazy parse has `unparsed`
//                 set, no statements yet, and `elements` = the byte offset of its '{'
//   IfStmt        a = init, b = cond, c = then block, d = else (block or if)
//   CaseClause    list = expressions (empty and flag set for default), list2 = body
//   SwitchStmt    a = init, b = tag, c = body block of CaseClauses
//   TypeSwitch    a = init, b = ExprStmt(x.(type)) or AssignStmt(v := x.(type)), c = body
//   CommClause    a = send/receive statement (null for default), list2 = body
//   SelectStmt    c = body block of CommClauses
//   ForStmt       a = init, b = cond, c = post, d = body
//   RangeStmt     op (kDefine, kAssign or kIllegal when no variables), a = key, b = value,
//                 c = range operand, d = body
//   ImportSpec    a = local name Ident (may be null), b = path BasicLit
//   ValueSpec     list = names, a = type, list2 = values, iota = index in its const group,
//                 flag = values inherited from the previous declaration item; a top-level
//                 item skipped by a lazy parse has `unparsed` set, its names, b = its GenDecl
//                 and `elements` = the byte offset of its first name
//   TypeSpec      a = name Ident, b = type, flag = alias, tparams
//   GenDecl       op (kImport kConst kType kVar), list = items; a const declaration skipped by
//                 a lazy parse has `unparsed` set and `elements` = the byte offset of `const`
//   FuncDecl      recv = receiver Fields, a = name Ident, b = FuncType, c = body (may be null)
//   File          a = package name Ident, list = declarations
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "syntax/token.h"

namespace drovo::interp {

class Type;
class Scope;
struct Object;
struct FuncInfo;
struct Constant;

enum class NodeKind : uint8_t {
  kBad,
  kIdent,
  kBasicLit,
  kCompositeLit,
  kFuncLit,
  kParen,
  kSelector,
  kIndex,
  kSliceExpr,
  kTypeAssert,
  kCall,
  kStar,
  kUnary,
  kBinary,
  kKeyValue,
  kArrayType,
  kStructType,
  kField,
  kFuncType,
  kInterfaceType,
  kMapType,
  kChanType,
  kEllipsis,
  kDeclStmt,
  kEmptyStmt,
  kLabeledStmt,
  kExprStmt,
  kSendStmt,
  kIncDecStmt,
  kAssignStmt,
  kGoStmt,
  kDeferStmt,
  kReturnStmt,
  kBranchStmt,
  kBlockStmt,
  kIfStmt,
  kCaseClause,
  kSwitchStmt,
  kTypeSwitch,
  kCommClause,
  kSelectStmt,
  kForStmt,
  kRangeStmt,
  kImportSpec,
  kValueSpec,
  kTypeSpec,
  kGenDecl,
  kFuncDecl,
  kFile,
};

// What the checker determined an expression denotes.
enum class Mode : uint8_t {
  kInvalid,
  kNoValue,   // a call without results
  kType,      // a type expression
  kConstant,  // a constant (cv is set)
  kVariable,  // addressable
  kMapIndex,  // m[k]: assignable, not addressable
  kValue,     // any other value
  kCommaOk,   // a value that may also be used in a two-value context (map index, assert, recv)
  kBuiltin,   // a built-in function name
  kPackage,   // an imported package name
};

enum class ChanDir : uint8_t { kBoth, kSend, kRecv };

// The predeclared functions (and unsafe's), as a call names them.
enum class Builtin : uint8_t {
  kAppend,
  kCap,
  kClose,
  kComplex,
  kCopy,
  kDelete,
  kImag,
  kLen,
  kMake,
  kNew,
  kPanic,
  kPrint,
  kPrintln,
  kReal,
  kRecover,
  kSizeof,
  kAlignof,
  kOffsetof,
  kAdd,
  kSlice,
};
inline constexpr int kBuiltinCount = static_cast<int>(Builtin::kSlice) + 1;

// What a selector x.f denotes.
enum class SelectorKind : uint8_t {
  kNone,
  kField,       // a struct field (path leads to it)
  kMethod,      // a method value or call (obj is the method)
  kQualified,   // pkg.Name (obj is the package member)
  kMethodExpr,  // T.m (obj is the method)
};

// What a call expression is.
enum class CallKind : uint8_t { kCall, kConversion, kBuiltin };

// How an assignment, var declaration item or return with one multi-valued right side takes its
// values.
enum class MultiForm : uint8_t {
  kNone,     // one value per target
  kCommaOk,  // v, ok = m[k] / x.(T) / <-c
  kTuple,    // the results of one call
};

struct Node {
  NodeKind kind = NodeKind::kBad;
  Tok op = Tok::kIllegal;
  bool flag = false;
  ChanDir dir = ChanDir::kBoth;
  Pos pos;
  std::string name;
  Node* a = nullptr;
  Node* b = nullptr;
  Node* c = nullptr;
  Node* d = nullptr;
  std::vector<Node*> list;
  std::vector<Node*> list2;
  std::vector<Node*> tparams;
  std::vector<Node*> recv;
  int iota = 0;

  // Filled in by the checker.
  Mode mode = Mode::kInvalid;
  Type* type = nullptr;
  Object* obj = nullptr;
  std::shared_ptr<const Constant> cv;
  std::vector<int> path;     // Selector: field path; CompositeLit: element index or field per item
  FuncInfo* func = nullptr;  // FuncLit: its function
  Scope* scope = nullptr;    // a function body: the scope of its parameters
  Type* type2 = nullptr;     // CompositeLit: the literal's own type (type is *T for &T{})
  SelectorKind selector = SelectorKind::kNone;
  CallKind call = CallKind::kCall;
  Builtin builtin = Builtin::kLen;     // Call of a built-in
  bool spread = false;                 // Call f(g()): g's results are the arguments
  bool elided_pointer = false;         // CompositeLit: &T{...} with the type elided
  MultiForm multi = MultiForm::kNone;  // AssignStmt, ValueSpec, ReturnStmt
  bool unparsed = false;  // BlockStmt, FuncType, ValueSpec, GenDecl: skipped, not parsed yet
  int64_t elements = 0;   // CompositeLit of a slice: its length
};

// Owns every node of a parse. Nodes come in blocks: a program's library makes hundreds of
// thousands of them, and one allocation each was a large share of loading. A block's nodes are
// constructed as they are handed out, so a small arena (a declaration parsed for a look and
// thrown away) costs its nodes, not a whole block's.
class AstArena {
 public:
  AstArena() = default;
  AstArena(const AstArena&) = delete;
  AstArena& operator=(const AstArena&) = delete;
  ~AstArena();

  Node* New(NodeKind kind, Pos pos) {
    if (used_ == kBlockNodes) NewBlock();
    Node* n = std::construct_at(blocks_.back().get() + used_++);
    n->kind = kind;
    n->pos = pos;
    ++size_;
    return n;
  }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kBlockNodes = 256;
  struct FreeBlock {
    void operator()(Node* block) const { std::allocator<Node>().deallocate(block, kBlockNodes); }
  };
  void NewBlock();
  std::vector<std::unique_ptr<Node, FreeBlock>> blocks_;  // the last one in use up to used_
  size_t used_ = kBlockNodes;
  size_t size_ = 0;
};

// Asks for transparent huge pages behind the heap grown since the last call. Loading touches
// tens of megabytes of fresh heap, and a page fault per 4 KiB page was a third of its time.
// Cheap when the heap has not grown; safe to call from any thread.
void AdviseHeapHugePages();

}  // namespace drovo::interp
