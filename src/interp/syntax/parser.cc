/*
 * Parses Go source into Node trees allocated from the caller's AstArena, and appends syntax errors
 * to a vector the caller owns. ParseFile parses a whole file, eagerly or lazily. With lazy_bodies
 * it steps over function bodies, the signatures of plain non-generic functions other than init,
 * and top-level const and var declarations; each one becomes a node with `unparsed` set and the
 * byte offset where it starts in `elements`. ParseBody, ParseSignature and ParseDeclItem later
 * build a second Parser that starts the scanner at that offset and fill the same nodes in place,
 * so they need the same source text the first parse saw. Errors are kept to one per line and ten
 * in all. Reaching that limit, or the nesting limit, throws Bailout, which the entry points catch;
 * the partial tree built so far is kept.
 */
#include "syntax/parser.h"

#include <stdexcept>

namespace drovo::interp {
namespace {

// Each Nest guard adds one level. Past 1000 levels the parse reports "nesting too deep" and bails
// out, so input such as thousands of nested parentheses cannot exhaust the native stack through
// recursion.
constexpr int kMaxNesting = 1000;
// Compared against the size of the whole errors vector. Entries that were already in it before
// this parser started count too, so a fill parse given a vector that already holds many errors
// bails out sooner.
constexpr size_t kMaxErrors = 10;

// Compares file, line and column only. FillConstDecl uses it to pair an item made by the lazy
// parse with the item it meets again at the same token.
bool SamePos(Pos a, Pos b) { return a.file == b.file && a.line == b.line && a.col == b.col; }

// Thrown only by Error and Nest. The entry points (File and the Fill methods) catch it, so it
// never leaves this file.
struct Bailout {};  // too many errors or nesting too deep: stop parsing this file

// Keeps one token of lookahead in tok_, pos_ and lit_. Each grammar method starts with tok_ at its
// first token and returns with tok_ at the first token after what it consumed. Errors never stop a
// method early: it returns a node anyway, often a kBad or "_" placeholder, so callers need not
// check for null except where a method is documented to return it.
class Parser {
 public:
  // The scanner's error callback goes through Error, so lexical errors count toward the same
  // per-line and total limits as syntax errors.
  Parser(std::string_view src, int32_t file, AstArena* arena, std::vector<SyntaxError>* errors,
         bool lazy_bodies, Scanner::FileIndex directive_files)
      : scanner_(src, file, [this](Pos p, const std::string& m) { Error(p, m); }),
        arena_(arena),
        errors_(errors),
        lazy_bodies_(lazy_bodies) {
    if (directive_files) scanner_.set_file_index(std::move(directive_files));
    // Reads the first token so tok_ is valid before any grammar method runs.
    Next();
  }
  // Starts at a skipped body's '{', a skipped signature's '(', a skipped const declaration's
  // keyword or a skipped var declaration item's first name.
  Parser(std::string_view src, const Node* body, AstArena* arena, std::vector<SyntaxError>* errors)
      : scanner_(src, body->pos, static_cast<size_t>(body->elements),
                 [this](Pos p, const std::string& m) { Error(p, m); }),
        arena_(arena),
        errors_(errors) {
    // The scanner starts at body->elements with body->pos, so the first token is the '{', '(',
    // `const` or first name that the lazy parse recorded there. lazy_bodies_ keeps its default of
    // false, so everything inside the filled part, nested function literals included, is parsed
    // eagerly.
    Next();
  }

  // The free functions at the end each construct a Parser for exactly one of these calls: File for
  // a whole file, or one Fill method for a part a lazy parse skipped.
  Node* File();
  void FillBody(Node* body);
  void FillSignature(Node* d);
  void FillConstDecl(Node* d);
  void FillVarItem(Node* item);

 private:
  // --- token handling ---
  void Next() { tok_ = scanner_.Next(&pos_, &lit_); }
  void Error(Pos p, const std::string& msg) {
    if (!errors_->empty() && errors_->back().pos.line == p.line) return;  // one per line
    errors_->push_back({p, msg});
    // The throw comes after the push, so the tenth message is kept before parsing stops.
    if (errors_->size() >= kMaxErrors) throw Bailout{};
  }
  // Describes the current token for messages. A semicolon whose literal is a newline was inserted
  // at a line end. A semicolon with an empty literal is reported as EOF. The range tests rely on
  // the Tok enum placing the literal kinds from kInt to kString, and the keywords from kBreak
  // onward.
  std::string TokDesc() const {
    if (tok_ == Tok::kSemicolon && lit_ == "\n") return "newline";
    if (tok_ == Tok::kSemicolon && lit_.empty()) return "EOF";
    if (tok_ == Tok::kIdent) return "name " + lit_;
    if (tok_ >= Tok::kInt && tok_ <= Tok::kString) return "literal " + lit_;
    if (tok_ >= Tok::kBreak) return "keyword " + std::string(TokString(tok_));
    return std::string(TokString(tok_));
  }
  void SyntaxErr(const std::string& context) {
    // Produces messages such as "syntax error: unexpected name x, expected )". The context is
    // appended as given, so callers start it with a comma or a space.
    Error(pos_, "syntax error: unexpected " + TokDesc() + context);
  }
  // Returns the position where the token was expected, found or not. On a mismatch it reports and
  // then calls Advance, which stops in front of the next ';', '}', ')' or EOF without consuming
  // it. For example, Expect(kRBrack) facing ')' reports and leaves tok_ at ')'.
  Pos Expect(Tok t, const char* context = "") {
    Pos p = pos_;
    if (tok_ != t) {
      SyntaxErr(std::string(", expected ") + std::string(TokString(t)) + context);
      Advance();
    } else {
      Next();
    }
    return p;
  }
  // Consumes the token only when it matches, so callers can use it for optional punctuation such
  // as a trailing comma.
  bool Got(Tok t) {
    if (tok_ == t) {
      Next();
      return true;
    }
    return false;
  }
  // Skips to a likely statement start after an error so one mistake gives one message.
  void Advance() {
    // The guard bounds the skip at a million tokens, whatever the scanner returns. If tok_ is
    // already a stop token, nothing is consumed. Callers that need progress, such as Decl and
    // ExpectSemi, consume the stop token themselves.
    int guard = 0;
    while (tok_ != Tok::kEOF && tok_ != Tok::kSemicolon && tok_ != Tok::kRBrace &&
           tok_ != Tok::kRParen && guard++ < 1000000) {
      Next();
    }
  }
  // Ends an element of a list closed by `closer` (")" for declaration groups, "}" for blocks,
  // struct and interface bodies, EOF at file level). A closing token that does not close this
  // list is skipped with an error, so every list loop makes progress on any input.
  void ExpectSemi(Tok closer) {
    // The closer is left for the enclosing list loop, which tests for it and consumes it with
    // Expect.
    if (tok_ == closer) return;
    // A ')' or '}' that is not this list's closer is consumed with an error. For example, a stray
    // ')' inside a block would otherwise stop the block's statement loop forever.
    if (tok_ == Tok::kRParen || tok_ == Tok::kRBrace) {
      SyntaxErr(" at end of statement");
      Next();
      return;
    }
    // Neither a closer nor a semicolon: report, skip to a stop token, then take a semicolon if
    // that is where the skip stopped. A foreign ')' or '}' left behind is handled by the next
    // call.
    if (!Got(Tok::kSemicolon)) {
      SyntaxErr(" at end of statement");
      Advance();
      Got(Tok::kSemicolon);
    }
  }
  // Nodes belong to the arena and are never freed by the parser. A node built and then abandoned
  // during error recovery or a rewind simply stays in the arena unused.
  Node* New(NodeKind k, Pos p) { return arena_->New(k, p); }
  // A scoped depth counter: construction adds a level and scope exit removes it. Recursive methods
  // open one at entry, so depth_ tracks the recursion that the source's nesting causes.
  struct Nest {
    explicit Nest(Parser* p) : p_(p) {
      if (++p_->depth_ > kMaxNesting) {
        p_->Error(p_->pos_, "nesting too deep");
        throw Bailout{};
      }
    }
    ~Nest() { --p_->depth_; }
    Parser* p_;
  };

  // --- grammar ---
  Node* Ident();
  std::vector<Node*> IdentList();
  Node* TypeOrNull();
  Node* Type();
  Node* TypeName();
  Node* TypeArgsAfter(Node* x);
  Node* ArrayOrSliceType();
  Node* StructType();
  Node* FieldDecl();
  Node* PointerType();
  Node* FuncType(Pos p);
  void Signature(Node* ft);
  std::vector<Node*> Parameters(bool allow_ellipsis);
  std::vector<Node*> TypeParams();
  Node* Constraint();
  Node* InterfaceType();
  Node* MapType();
  Node* ChanType();
  Node* ArrayFieldOrInstance(Node* name, bool* is_array_field);

  Node* Expr();
  // BinaryExpr takes the left operand when the caller has already parsed it. CallArgs does this
  // after parsing a leading type.
  Node* BinaryExpr(int prec, Node* lhs = nullptr);  // lhs: an already parsed left operand
  Node* UnaryExpr();
  Node* PrimaryExpr(Node* x);
  Node* Operand();
  Node* FuncLitOrType();
  Node* LiteralValue(Node* type);
  Node* Element();
  Node* CallArgs(Node* fun);
  Node* IndexOrSlice(Node* x);
  std::vector<Node*> ExprList();
  bool IsLiteralType(Node* x) const;

  Node* Stmt();
  Node* SimpleStmt(bool range_ok, bool* is_range);
  std::vector<Node*> StmtList();
  // `mark_end` (function bodies): `b` is an EmptyStmt at the closing brace, where a function
  // that runs off its end returns.
  Node* Block(bool mark_end = false);
  Node* IfStmt();
  Node* SwitchStmt();
  Node* CaseClause(bool type_switch);
  Node* SelectStmt();
  Node* CommClause();
  Node* ForStmt();
  void Header(Node** init, Node** cond, Node** post, bool for_stmt, bool* is_range);

  Node* Decl();
  // The item parser receives the item's index in its group. ConstSpec uses it as iota; the other
  // item parsers ignore it.
  Node* GenDecl(Tok kw, Node* (Parser::*decl_item)(int));
  Node* ImportSpec(int);
  Node* ConstSpec(int iota);
  void ConstSpecRest(Node* s);  // after the names
  Node* VarSpec(int);
  void VarSpecRest(Node* s);
  void SkipNames();
  Node* TypeSpec(int);
  Node* FuncDecl();
  // Static because it only inspects an already parsed receiver list.
  static bool GenericReceiver(const Node* d);
  Node* SkipBody();
  void SkipSignature(Node* d);
  Node* SkipValueDecl();
  bool SkipValueItem(Node* d, int index);

  Scanner scanner_;
  AstArena* arena_;
  std::vector<SyntaxError>* errors_;
  // Stays false in parsers built for a fill, so a fill never defers anything.
  bool lazy_bodies_ = false;
  Tok tok_ = Tok::kEOF;
  Pos pos_;
  std::string lit_;
  // Raised inside brackets, parentheses, call arguments and literals, so that "T{" is a literal
  // again there even within a control clause. It is reset to 0 for function bodies and restored
  // after them.
  int expr_lev_ = 0;  // < 0: in a control clause, where T{ starts the block, not a literal
  int depth_ = 0;
  // The type and values of the last const item that had "=". An item with neither a type nor
  // values copies them. GenDecl resets both at each declaration, so inheritance never crosses
  // declarations.
  Node* last_const_type_ = nullptr;
  std::vector<Node*> last_const_values_;
};

// SourceFile = PackageClause ";" { ImportDecl ";" } { TopLevelDecl ";" } .
Node* Parser::File() {
  // The File node is created first and returned on every path. After a bailout the caller gets the
  // declarations parsed up to that point.
  Node* f = New(NodeKind::kFile, pos_);
  try {
    // Without a package clause nothing else is parsed: the File node has no name and no
    // declarations, and one error is recorded.
    if (tok_ != Tok::kPackage) {
      SyntaxErr("; package statement must be first");
      return f;
    }
    Next();
    f->a = Ident();
    // Using EOF as the closer lets a file holding only a package clause end without a semicolon.
    ExpectSemi(Tok::kEOF);
    // Import declarations are taken only as a prefix of the file. An import met later is reported
    // below, but Decl still parses it.
    while (tok_ == Tok::kImport) {
      f->list.push_back(GenDecl(Tok::kImport, &Parser::ImportSpec));
      ExpectSemi(Tok::kEOF);
    }
    while (tok_ != Tok::kEOF) {
      if (tok_ == Tok::kImport) {
        Error(pos_, "syntax error: imports must appear before other declarations");
      }
      // The lazy path here covers only const and var. FuncDecl makes its own decision about
      // skipping, and type declarations are always parsed.
      Node* d =
          lazy_bodies_ && (tok_ == Tok::kConst || tok_ == Tok::kVar) ? SkipValueDecl() : Decl();
      // Decl returns null for tokens that cannot start a declaration, after reporting and skipping
      // them.
      if (d) f->list.push_back(d);
      // The last declaration before EOF needs no semicolon.
      if (tok_ != Tok::kEOF) ExpectSemi(Tok::kEOF);
    }
  } catch (const Bailout&) {
  }
  return f;
}

// Always returns an Ident node. When no name is present, the node is named "_" and the input is
// skipped to a stop token, so callers can build their node with that placeholder.
Node* Parser::Ident() {
  Node* n = New(NodeKind::kIdent, pos_);
  if (tok_ == Tok::kIdent) {
    n->name = lit_;
    Next();
  } else {
    n->name = "_";
    SyntaxErr(", expected name");
    Advance();
  }
  return n;
}

// IdentifierList = identifier { "," identifier } .
std::vector<Node*> Parser::IdentList() {
  // Always holds at least one Ident, a placeholder when the name is missing.
  std::vector<Node*> v{Ident()};
  while (Got(Tok::kComma)) v.push_back(Ident());
  return v;
}

// TopLevelDecl = Declaration | FunctionDecl | MethodDecl .
Node* Parser::Decl() {
  switch (tok_) {
    case Tok::kConst:
      return GenDecl(Tok::kConst, &Parser::ConstSpec);
    case Tok::kVar:
      return GenDecl(Tok::kVar, &Parser::VarSpec);
    case Tok::kType:
      return GenDecl(Tok::kType, &Parser::TypeSpec);
    case Tok::kFunc:
      return FuncDecl();
    case Tok::kImport:
      return GenDecl(Tok::kImport, &Parser::ImportSpec);
    // Advance stops in front of '}' or ')', which would never be consumed at file level. Taking
    // one here lets File's loop move on. For example, a stray "}" after a function gives one error
    // and is then dropped.
    default:
      SyntaxErr(" after top level declaration");
      Advance();
      if (tok_ == Tok::kRBrace || tok_ == Tok::kRParen) Next();
      return nullptr;
  }
}

// GenDecl = keyword ( XSpec | "(" { XSpec ";" } ")" ) .  (XSpec: ImportSpec, ConstSpec, TypeSpec or
// VarSpec)
Node* Parser::GenDecl(Tok kw, Node* (Parser::*decl_item)(int)) {
  // The GenDecl's position is its keyword, and op records which keyword it was.
  Node* d = New(NodeKind::kGenDecl, pos_);
  d->op = kw;
  Next();
  // Resetting here means "const ( B )" can never inherit values from an earlier const declaration.
  last_const_type_ = nullptr;
  last_const_values_.clear();
  if (Got(Tok::kLParen)) {
    // The loop stops at ')' or EOF. ExpectSemi accepts ')' unconsumed, so the last item needs no
    // semicolon, and the final Expect reports a missing ')'.
    for (int i = 0; tok_ != Tok::kRParen && tok_ != Tok::kEOF; ++i) {
      d->list.push_back((this->*decl_item)(i));
      ExpectSemi(Tok::kRParen);
    }
    Expect(Tok::kRParen);
  } else {
    // An ungrouped declaration has exactly one item, at index 0 (iota 0 for a constant).
    d->list.push_back((this->*decl_item)(0));
  }
  return d;
}

// ImportSpec = [ "." | PackageName ] ImportPath .
Node* Parser::ImportSpec(int) {
  // A local name may be an identifier or '.', stored as an Ident named "." for a dot import. With
  // no name, `a` stays null.
  Node* s = New(NodeKind::kImportSpec, pos_);
  if (tok_ == Tok::kIdent) {
    s->a = Ident();
  } else if (tok_ == Tok::kPeriod) {
    s->a = New(NodeKind::kIdent, pos_);
    s->a->name = ".";
    Next();
  }
  // The path node is always made with op kString. When the path is missing, a placeholder literal
  // is stored, so later stages still find the shape the node table promises.
  s->b = New(NodeKind::kBasicLit, pos_);
  s->b->op = Tok::kString;
  if (tok_ == Tok::kString) {
    s->b->name = lit_;
    Next();
  } else {
    SyntaxErr(", expected import path");
    s->b->name = "\"\"";
    Advance();
  }
  return s;
}

// ConstSpec = IdentifierList [ [ Type ] "=" ExpressionList ] .
// A declaration item without values repeats the previous declaration item's type and expressions.
Node* Parser::ConstSpec(int iota) {
  // iota is the item's index in its group, counted over all items, whether or not they have
  // values. For example, in "const ( A = iota; B; C )", C has iota 2.
  Node* s = New(NodeKind::kValueSpec, pos_);
  s->iota = iota;
  s->list = IdentList();
  ConstSpecRest(s);
  return s;
}

void Parser::ConstSpecRest(Node* s) {
  // A type is parsed only when the next token is not '=', ';' or ')'. So "const A" and "const ( A
  // )" leave `a` null.
  if (tok_ != Tok::kAssign && tok_ != Tok::kSemicolon && tok_ != Tok::kRParen) s->a = Type();
  // Explicit values make this item the source for the items after it. Its type is recorded too,
  // null when the item has none.
  if (Got(Tok::kAssign)) {
    s->list2 = ExprList();
    last_const_type_ = s->a;
    last_const_values_ = s->list2;
  } else if (s->a == nullptr) {
    s->a = last_const_type_;
    s->list2 = last_const_values_;
    s->flag = true;  // inherited
  }
}

// VarSpec = IdentifierList ( Type [ "=" ExpressionList ] | "=" ExpressionList ) .
Node* Parser::VarSpec(int) {
  // No iota: var items ignore their index.
  Node* s = New(NodeKind::kValueSpec, pos_);
  s->list = IdentList();
  VarSpecRest(s);
  return s;
}

void Parser::VarSpecRest(Node* s) {
  // A type is required unless '=' follows the names, and values are optional after a type. So "var
  // x int" and "var x = 1" both parse, and "var x" reports a missing type.
  if (tok_ != Tok::kAssign) s->a = Type();
  if (Got(Tok::kAssign)) s->list2 = ExprList();
}

// Past the names of a declaration item a lazy parse made already.
void Parser::SkipNames() {
  // Consumes "a, b, c" and stops after the last name. For "x, y int" it takes x and the comma,
  // then y; the second Got(kComma) fails at int, which is left for the caller. The names stay as
  // the lazy parse built them in the item's list.
  while (Got(Tok::kIdent) && Got(Tok::kComma)) {
  }
}

// TypeSpec = identifier [ TypeParameters ] [ "=" ] Type .
Node* Parser::TypeSpec(int) {
  // After the name, '[' is ambiguous between type parameters ("type T[P any] ...") and an array
  // type ("type T [N]int"). The code decides by what follows the first expression inside the
  // brackets.
  Node* s = New(NodeKind::kTypeSpec, pos_);
  s->a = Ident();
  if (tok_ == Tok::kLBrack) {
    // "type T[P any] ..." declares type parameters; "type T [N]int" is an array type.
    Pos lb = pos_;
    Next();
    // An identifier after '[' is parsed as an expression and then classified. A ']' right after it
    // means an array length such as N. Anything else means a type parameter name followed by its
    // constraint.
    if (tok_ == Tok::kIdent) {
      Node* x = Expr();
      if (tok_ != Tok::kRBrack) {
        // A name followed by a constraint: type parameter list.
        std::vector<Node*> params;
        Node* f = New(NodeKind::kField, x->pos);
        f->list.push_back(x);
        // x was parsed as an expression: it must be a plain name here.
        if (x->kind != NodeKind::kIdent) {
          // "[P *C]" parses as a product: split it back.
          if (x->kind == NodeKind::kBinary && x->op == Tok::kMul &&
              x->a->kind == NodeKind::kIdent) {
            f->list[0] = x->a;
            Node* st = New(NodeKind::kStar, x->b->pos);
            st->a = x->b;
            f->a = st;
          } else {
            Error(x->pos, "syntax error: type parameter must be a name");
          }
        }
        while (Got(Tok::kComma)) f->list.push_back(Ident());
        // `a` is still null unless the product split already supplied the constraint.
        if (!f->a) {
          if (tok_ == Tok::kRBrack) {
            SyntaxErr(", expected type constraint");
          } else {
            f->a = Constraint();
          }
        }
        params.push_back(f);
        // After a comma, further groups follow, each with its own names and constraint, as in "[K
        // comparable, V any]". A trailing comma is accepted before ']'.
        if (Got(Tok::kComma)) {
          while (tok_ != Tok::kRBrack && tok_ != Tok::kEOF) {
            Node* g = New(NodeKind::kField, pos_);
            g->list = IdentList();
            g->a = Constraint();
            params.push_back(g);
            if (!Got(Tok::kComma)) break;
          }
        }
        Expect(Tok::kRBrack);
        s->tparams = params;
        Got(Tok::kAssign);
        s->b = Type();
        return s;
      }
      // "[N]T": an array type with a constant length.
      Next();
      Node* at = New(NodeKind::kArrayType, lb);
      at->a = x;
      at->b = Type();
      s->b = at;
      return s;
    }
    // Neither a name nor type parameters: "[]T", "[...]T" or a length that is not a plain name,
    // such as "[4]T".
    Node* at = New(NodeKind::kArrayType, lb);
    if (tok_ != Tok::kRBrack) {
      if (tok_ == Tok::kEllipsis) {
        at->a = New(NodeKind::kEllipsis, pos_);
        Next();
      } else {
        ++expr_lev_;
        at->a = Expr();
        --expr_lev_;
      }
    }
    Expect(Tok::kRBrack);
    at->b = Type();
    s->b = at;
    return s;
  }
  // "type A = B" marks an alias.
  if (Got(Tok::kAssign)) s->flag = true;
  s->b = Type();
  return s;
}

// FunctionDecl = "func" [ Receiver ] FunctionName [ TypeParameters ] Signature [ FunctionBody ] .
Node* Parser::FuncDecl() {
  Node* d = New(NodeKind::kFuncDecl, pos_);
  Expect(Tok::kFunc);
  // A receiver is parsed as a parameter list that may not use "...".
  if (tok_ == Tok::kLParen) d->recv = Parameters(false);
  d->a = Ident();
  // A library function's signature waits, like its body, for the function's first use
  // (FillSignature): a program names few of the functions its imports declare. Methods make
  // their type's method set, which is complete when the type is; init functions always run.
  if (lazy_bodies_ && d->recv.empty() && tok_ == Tok::kLParen && d->a->name != "init") {
    Node* ft = New(NodeKind::kFuncType, pos_);
    ft->unparsed = true;
    // The scanner's offset is just past the current one-byte token, so subtracting one lands on
    // the '(' that ParseSignature restarts from.
    ft->elements = static_cast<int64_t>(scanner_.offset()) - 1;
    d->b = ft;
    SkipSignature(d);
    return d;
  }
  Node* ft = New(NodeKind::kFuncType, d->pos);
  if (tok_ == Tok::kLBrack) ft->tparams = TypeParams();
  Signature(ft);
  d->b = ft;
  // A body is skipped only in a lazy parse, and only when neither the function nor its receiver is
  // generic, because generic declarations are copied to instantiate them and need a parsed body.
  if (tok_ == Tok::kLBrace && lazy_bodies_ && ft->tparams.empty() && !GenericReceiver(d)) {
    d->c = SkipBody();
  } else if (tok_ == Tok::kLBrace) {
    // The increment, save and "saved - 1" together restore expr_lev_ to its value before the body.
    // In between, the body is parsed at level 0, where "T{" is a literal.
    ++expr_lev_;
    int saved = expr_lev_;
    expr_lev_ = 0;
    d->c = Block(true);
    expr_lev_ = saved - 1;
  }
  return d;
}

// Steps over a signature to the body (skipped too) or the end of a declaration without one.
// A '{' at the top level starts the body unless it opens a struct or interface type.
void Parser::SkipSignature(Node* d) {
  // Nothing is built: the tokens are only counted until the body or the end of the declaration.
  // depth counts open '(' and '[', so a '{' inside a parameter list such as "(x struct{})" is not
  // taken for the body.
  int depth = 0;
  while (tok_ != Tok::kEOF) {
    if (tok_ == Tok::kLParen || tok_ == Tok::kLBrack) {
      ++depth;
    } else if (tok_ == Tok::kRParen || tok_ == Tok::kRBrack) {
      --depth;
    } else if (tok_ == Tok::kStruct || tok_ == Tok::kInterface) {
      // After `struct` or `interface`, a braced type body is stepped over whole. For example, in
      // "func f() struct{ a int } {" the first '{' belongs to the result type. The loop continues
      // without another Next, since the tokens have already been read.
      Next();
      if (tok_ != Tok::kLBrace) continue;
      int braces = 0;
      do {
        if (tok_ == Tok::kLBrace) ++braces;
        if (tok_ == Tok::kRBrace) --braces;
        Next();
      } while (braces > 0 && tok_ != Tok::kEOF);
      continue;
    } else if (depth == 0 && tok_ == Tok::kLBrace) {
      d->c = SkipBody();
      return;
    } else if (depth <= 0 && tok_ == Tok::kSemicolon) {
      return;
    }
    Next();
  }
}

void Parser::FillSignature(Node* d) {
  // Cleared before parsing, so a bailout still leaves the signature marked parsed and it is not
  // filled twice. Type parameters are never needed here, because generic functions are not
  // skipped.
  d->b->unparsed = false;
  try {
    Signature(d->b);
  } catch (const Bailout&) {
  }
  d->b->pos = d->pos;  // where an eager parse puts it; till now, where the signature starts
}

// A library's const and var declarations wait for the first use of a name they declare
// (ParseDeclItem): hello world imports thousands of constants and uses a few. Only the names are
// parsed, each declaration item's values and type are stepped over by bytes. A constant group is
// parsed again whole, from its keyword (an item without values repeats the previous one's, and
// iota counts within the group); a variable's item alone, from its first name. Anything the byte
// skip does not expect, a syntax error in the names or a line directive met on the way puts the
// parse back at the keyword to parse the declaration now, as an eager parse does.
Node* Parser::SkipValueDecl() {
  // Everything a rewind needs is saved first: the scanner mark, the current token, the error count
  // and the directive count.
  const Tok kw = tok_;
  const Scanner::Mark mark = scanner_.mark();
  const Pos kw_pos = pos_;
  const std::string kw_lit = lit_;
  const size_t errors_before = errors_->size();
  const int directives_before = scanner_.directives();
  Node* d = New(NodeKind::kGenDecl, pos_);
  d->op = kw;
  if (kw == Tok::kConst) {
    d->unparsed = true;
    // The scanner's offset is past the five-byte `const`, so subtracting five gives the keyword's
    // offset, where FillConstDecl restarts. Var declarations are never marked unparsed as a whole:
    // each of their items is.
    d->elements = static_cast<int64_t>(scanner_.offset()) - 5;
  }
  bool ok = true;
  try {
    Next();
    if (Got(Tok::kLParen)) {
      // Stops at the first item that cannot be skipped, and then everything is parsed again
      // eagerly.
      for (int i = 0; ok && tok_ != Tok::kRParen && tok_ != Tok::kEOF; ++i) {
        ok = SkipValueItem(d, i);
        if (ok) ExpectSemi(Tok::kRParen);
      }
      if (ok) Expect(Tok::kRParen);
    } else {
      ok = SkipValueItem(d, 0);
    }
  } catch (const Bailout&) {
    ok = false;
  }
  // The deferred form is kept only when the skip added no errors and crossed no line directive.
  // Otherwise the declaration is parsed now, as the comment above explains.
  if (ok && errors_->size() == errors_before && scanner_.directives() == directives_before) {
    // "const ()" has no items, so nothing could ever trigger its fill. Clearing the flag here
    // keeps it from looking deferred forever.
    if (d->list.empty()) d->unparsed = false;  // nothing to parse later
    return d;
  }
  // Rewinds the scanner and the current token to the keyword and drops any errors the skip added.
  // The GenDecl and item nodes already made stay unused in the arena, and GenDecl builds fresh
  // ones.
  scanner_.Reset(mark);
  errors_->resize(errors_before);
  tok_ = kw;
  pos_ = kw_pos;
  lit_ = kw_lit;
  return GenDecl(kw, kw == Tok::kConst ? &Parser::ConstSpec : &Parser::VarSpec);
}

// A declaration item of SkipValueDecl: its names, and `b` its declaration (a constant's group is
// parsed whole).
bool Parser::SkipValueItem(Node* d, int index) {
  // An item that does not start with a name fails the skip, which makes the whole declaration be
  // parsed eagerly.
  if (tok_ != Tok::kIdent) return false;
  Node* s = New(NodeKind::kValueSpec, pos_);
  s->unparsed = true;
  if (d->op == Tok::kConst) s->iota = index;
  // The scanner's offset is past the current identifier, so subtracting its length gives the
  // offset of the first name. For example, offset 120 after "Alpha" gives 115.
  s->elements = static_cast<int64_t>(scanner_.offset() - lit_.size());
  // `b` links the item back to its GenDecl. ParseDeclItem uses it to choose between refilling a
  // const group and refilling one var item.
  s->b = d;
  s->list = IdentList();
  d->list.push_back(s);
  // An item made of names only, such as B in "const ( A = iota; B )", has nothing to skip.
  if (tok_ == Tok::kSemicolon || tok_ == Tok::kRParen || tok_ == Tok::kEOF) return true;
  // When the token already read opens a bracket, the scanner's skip starts one level deep so it
  // can find the matching closer.
  bool opened = tok_ == Tok::kLParen || tok_ == Tok::kLBrack || tok_ == Tok::kLBrace;
  if (!scanner_.SkipDeclItem(opened ? 1 : 0)) return false;
  // SkipDeclItem leaves the scanner in front of the item's end, so this Next makes that token
  // current for ExpectSemi.
  Next();
  return true;
}

// Parses the group again from its keyword, into the items the lazy parse made (an overlay may
// have dropped some: those are parsed into nodes of their own, for the items after them).
void Parser::FillConstDecl(Node* d) {
  // k walks the lazy items in order. An item is consumed only when its recorded position matches
  // the token now being parsed.
  size_t k = 0;
  try {
    Next();
    bool group = Got(Tok::kLParen);
    // For an ungrouped declaration the loop runs once and leaves through the break. For a group it
    // runs until ')' or EOF, and i recounts iota exactly as GenDecl would.
    for (int i = 0; !group || (tok_ != Tok::kRParen && tok_ != Tok::kEOF); ++i) {
      Node* s = nullptr;
      // Matching by position keeps each Node that other code already refers to. When an overlay
      // dropped an item, the positions differ and that item gets a fresh node.
      if (k < d->list.size() && SamePos(d->list[k]->pos, pos_)) {
        s = d->list[k++];
        s->unparsed = false;
        s->b = nullptr;
      } else {
        // The fresh node is not added to d->list. It is parsed only so that the items after it
        // inherit the right type and values.
        s = New(NodeKind::kValueSpec, pos_);
      }
      // iota is set again from this parse's count, which stays correct even when items were
      // dropped.
      s->iota = i;
      // The names are already in s->list from the lazy parse, so they are only stepped over here.
      SkipNames();
      ConstSpecRest(s);
      if (!group) break;
      ExpectSemi(Tok::kRParen);
    }
  } catch (const Bailout&) {
  }
  // Every item, and the declaration itself, is marked filled even after a bailout or with items
  // left unmatched, so ParseDeclItem never refills this group.
  for (Node* s : d->list) s->unparsed = false, s->b = nullptr;
  d->unparsed = false;
}

void Parser::FillVarItem(Node* item) {
  // Marked filled before parsing, so a bailout still stops the item from being filled again.
  item->unparsed = false;
  item->b = nullptr;
  try {
    SkipNames();
    VarSpecRest(item);
  } catch (const Bailout&) {
  }
}

// Generic code is instantiated by copying its declaration, so its body is always parsed.
bool Parser::GenericReceiver(const Node* d) {
  // Only a receiver with exactly one field and a type can be generic.
  if (d->recv.size() != 1 || !d->recv[0]->a) return false;
  const Node* t = d->recv[0]->a;
  while (t && (t->kind == NodeKind::kParen || t->kind == NodeKind::kStar)) t = t->a;
  return !t || t->kind == NodeKind::kIndex;
}

// A body left for ParseBody: its braces are matched on tokens, so braces inside strings, runes
// and comments do not count.
Node* Parser::SkipBody() {
  // The node stands at '{', and `elements` holds the brace's offset (the scanner's offset minus
  // its one byte), which is where ParseBody restarts.
  Node* b = New(NodeKind::kBlockStmt, pos_);
  b->unparsed = true;
  b->elements = static_cast<int64_t>(scanner_.offset()) - 1;
  // When the scanner can skip the block by itself, one Next reads the token after it.
  if (scanner_.SkipBlock()) {
    Next();
    return b;
  }
  // The fallback counts braces token by token, starting with the current '{'.
  int depth = 0;
  do {
    if (tok_ == Tok::kLBrace) ++depth;
    if (tok_ == Tok::kRBrace) --depth;
    Next();
  } while (depth > 0 && tok_ != Tok::kEOF);
  // A body still open at EOF is reported. The node keeps the offset, so a later ParseBody would
  // report the same error again.
  if (depth > 0) SyntaxErr(", expected }");
  return b;
}

// Block builds a new node. Its statements and end marker are moved into the existing body, so
// every pointer to the body made earlier stays valid. A bailout leaves the body empty or
// unchanged.
void Parser::FillBody(Node* body) {
  try {
    Node* parsed = Block(true);
    body->list = std::move(parsed->list);
    body->b = parsed->b;
  } catch (const Bailout&) {
  }
  // Cleared whatever happened, so a body that bailed out is not parsed again.
  body->unparsed = false;
}

// TypeParameters = "[" TypeParamList [ "," ] "]" .
std::vector<Node*> Parser::TypeParams() {
  // Each Field holds one name group and its constraint. A trailing comma before ']' is accepted.
  std::vector<Node*> out;
  Expect(Tok::kLBrack);
  while (tok_ != Tok::kRBrack && tok_ != Tok::kEOF) {
    Node* f = New(NodeKind::kField, pos_);
    f->list = IdentList();
    f->a = Constraint();
    out.push_back(f);
    if (!Got(Tok::kComma)) break;
  }
  Expect(Tok::kRBrack);
  return out;
}

// TypeConstraint = TypeTerm { "|" TypeTerm } .   TypeTerm = [ "~" ] Type .
Node* Parser::Constraint() {
  // Builds a left-leaning chain of unions: "~int | string | float64" becomes Binary(Binary(~int,
  // string), float64) with op kOr.
  auto term = [&]() -> Node* {
    if (tok_ != Tok::kTilde) return Type();
    Node* u = New(NodeKind::kUnary, pos_);
    u->op = Tok::kTilde;
    Next();
    u->a = Type();
    return u;
  };
  Node* c = term();
  while (tok_ == Tok::kOr) {
    Node* b = New(NodeKind::kBinary, pos_);
    b->op = Tok::kOr;
    Next();
    b->a = c;
    b->b = term();
    c = b;
  }
  return c;
}

// Signature = Parameters [ Result ] .   Result = Parameters | Type .
void Parser::Signature(Node* ft) {
  // Results are a parenthesized list, or one type wrapped in an unnamed Field. TypeOrNull returns
  // null at a token that cannot start a type, such as '{' or ';', meaning no results.
  ft->list = Parameters(true);
  if (tok_ == Tok::kLParen) {
    ft->list2 = Parameters(false);
  } else if (Node* t = TypeOrNull()) {
    Node* f = New(NodeKind::kField, t->pos);
    f->a = t;
    ft->list2.push_back(f);
  }
}

// Parameters = "(" [ ParameterList [ "," ] ] ")" .
// ParameterDecl = [ IdentifierList ] [ "..." ] Type .
// Names and types are told apart once the list is read: if any entry has a name and a type,
// the lone identifiers are names sharing the next entry's type.
std::vector<Node*> Parser::Parameters(bool allow_ellipsis) {
  // The list is read first as entries of an optional name and an optional type. Whether a lone
  // identifier is a name or a type is known only when the whole list has been seen.
  Nest nest(this);
  struct Entry {
    Node* name = nullptr;
    Node* type = nullptr;
  };
  std::vector<Entry> entries;
  Expect(Tok::kLParen);
  bool named = false;
  while (tok_ != Tok::kRParen && tok_ != Tok::kEOF) {
    Entry e;
    if (tok_ == Tok::kIdent) {
      Node* id = Ident();
      // "p.T" is always a type: a name cannot be followed by '.'.
      if (tok_ == Tok::kPeriod) {  // qualified type name
        Next();
        Node* sel = New(NodeKind::kSelector, id->pos);
        sel->a = id;
        sel->b = Ident();
        e.type = sel;
        if (tok_ == Tok::kLBrack) e.type = TypeArgsAfter(sel);
      } else if (tok_ == Tok::kLBrack) {
        bool array_field = false;
        Node* t = ArrayFieldOrInstance(id, &array_field);
        if (array_field) {
          e.name = id;
          e.type = t;
          named = true;
        } else {
          e.type = t;
        }
      } else if (tok_ == Tok::kComma || tok_ == Tok::kRParen) {
        e.name = id;  // name or type, decided below
      } else {
        e.name = id;
        if (tok_ == Tok::kEllipsis) {
          Node* el = New(NodeKind::kEllipsis, pos_);
          Next();
          el->a = Type();
          e.type = el;
        } else {
          e.type = Type();
        }
        named = true;
      }
    } else if (tok_ == Tok::kEllipsis) {
      Node* el = New(NodeKind::kEllipsis, pos_);
      Next();
      el->a = Type();
      e.type = el;
    } else {
      e.type = Type();
    }
    entries.push_back(e);
    if (!Got(Tok::kComma)) break;
  }
  Expect(Tok::kRParen);
  std::vector<Node*> fields;
  // Named list: lone names wait in `pending` for the next typed entry and share its type. For
  // example, "(a, b int, c string)" gives Field{a, b: int} and Field{c: string}.
  if (named) {
    Node* f = nullptr;
    std::vector<Node*> pending;
    for (auto& e : entries) {
      if (e.name && !e.type) {
        pending.push_back(e.name);
        continue;
      }
      // An entry with a type but no name cannot belong to a named list. It is reported and
      // dropped.
      if (!e.name) {
        Error(e.type->pos, "syntax error: mixed named and unnamed parameters");
        continue;
      }
      f = New(NodeKind::kField, pending.empty() ? e.name->pos : pending[0]->pos);
      f->list = pending;
      f->list.push_back(e.name);
      f->a = e.type;
      pending.clear();
      fields.push_back(f);
    }
    // Names still waiting at the end had no type after them, as in "(a int, b)".
    if (!pending.empty())
      Error(pending[0]->pos, "syntax error: mixed named and unnamed parameters");
  } else {
    // Unnamed list: every entry becomes a Field with no names, and a lone identifier is its type.
    // For example, "(int, string)" gives two Fields typed int and string.
    for (auto& e : entries) {
      Node* f = New(NodeKind::kField, e.name ? e.name->pos : e.type->pos);
      f->a = e.type ? e.type : e.name;
      fields.push_back(f);
    }
  }
  // Receivers and results reject "..." anywhere in the list.
  if (!allow_ellipsis) {
    for (Node* f : fields)
      if (f->a && f->a->kind == NodeKind::kEllipsis)
        Error(f->a->pos, "can only use ... with final parameter in list");
  }
  return fields;
}

// After a name and at "[": either an array-typed field "a [N]T" (returns the array type and sets
// *is_array_field) or a generic instantiation "List[int]" (returns the Index node).
Node* Parser::ArrayFieldOrInstance(Node* name, bool* is_array_field) {
  Pos lb = pos_;
  Next();
  // "a []T" can only be a field with a slice type.
  if (tok_ == Tok::kRBrack) {  // "a []T"
    Next();
    Node* at = New(NodeKind::kArrayType, lb);
    at->b = Type();
    *is_array_field = true;
    return at;
  }
  std::vector<Node*> args;
  ++expr_lev_;
  if (tok_ == Tok::kEllipsis) {
    args.push_back(New(NodeKind::kEllipsis, pos_));
    Next();
  } else {
    // The first argument is parsed as an expression because it may be an array length, such as
    // "buf [n+1]byte".
    args.push_back(Expr());
  }
  while (Got(Tok::kComma)) {
    if (tok_ == Tok::kRBrack) break;
    args.push_back(Type());
  }
  --expr_lev_;
  Expect(Tok::kRBrack);
  // After ']', a token that can start a type means the brackets held an array length: in "buf
  // [N]byte" the name byte follows. A comma, ')', ';' or tag after "List[int]" leaves an
  // instantiation.
  bool type_follows = tok_ == Tok::kIdent || tok_ == Tok::kLBrack || tok_ == Tok::kMul ||
                      tok_ == Tok::kLParen || tok_ == Tok::kFunc || tok_ == Tok::kMap ||
                      tok_ == Tok::kChan || tok_ == Tok::kStruct || tok_ == Tok::kInterface ||
                      tok_ == Tok::kArrow;
  // Two or more arguments can only be type arguments.
  if (type_follows && args.size() == 1) {
    Node* at = New(NodeKind::kArrayType, lb);
    at->a = args[0];
    at->b = Type();
    *is_array_field = true;
    return at;
  }
  Node* ix = New(NodeKind::kIndex, name->pos);
  ix->a = name;
  ix->list = args;
  return ix;
}

Node* Parser::Type() {
  // On failure nothing is consumed by TypeOrNull. Type then reports, skips to a stop token and
  // returns a kBad node, so callers always get a node.
  Node* t = TypeOrNull();
  if (!t) {
    SyntaxErr(", expected type");
    Advance();
    return New(NodeKind::kBad, pos_);
  }
  return t;
}

// Type = TypeName [ TypeArgs ] | TypeLit | "(" Type ")" .
Node* Parser::TypeOrNull() {
  // Returns null without consuming anything when the current token cannot start a type. Signature
  // relies on this to detect that a function has no result.
  Nest nest(this);
  switch (tok_) {
    case Tok::kIdent:
      return TypeName();
    case Tok::kLBrack:
      return ArrayOrSliceType();
    case Tok::kStruct:
      return StructType();
    case Tok::kMul:
      return PointerType();
    case Tok::kFunc: {
      Pos p = pos_;
      Next();
      return FuncType(p);
    }
    case Tok::kInterface:
      return InterfaceType();
    case Tok::kMap:
      return MapType();
    case Tok::kChan:
    // "<-chan T" is a receive-only channel, handled by ChanType.
    case Tok::kArrow:
      return ChanType();
    case Tok::kLParen: {
      Node* p = New(NodeKind::kParen, pos_);
      Next();
      p->a = Type();
      Expect(Tok::kRParen);
      return p;
    }
    default:
      return nullptr;
  }
}

// TypeName = identifier | PackageName "." identifier .
Node* Parser::TypeName() {
  // An identifier, optionally qualified by a package name, then optional type arguments.
  Node* x = Ident();
  if (tok_ == Tok::kPeriod) {
    Next();
    Node* sel = New(NodeKind::kSelector, x->pos);
    sel->a = x;
    sel->b = Ident();
    x = sel;
  }
  if (tok_ == Tok::kLBrack) x = TypeArgsAfter(x);
  return x;
}

// TypeArgs = "[" TypeList [ "," ] "]" .
Node* Parser::TypeArgsAfter(Node* x) {
  // The Index node is positioned at the generic name. Next consumes the '['.
  Node* ix = New(NodeKind::kIndex, x->pos);
  ix->a = x;
  Next();
  ++expr_lev_;
  while (tok_ != Tok::kRBrack && tok_ != Tok::kEOF) {
    ix->list.push_back(Type());
    if (!Got(Tok::kComma)) break;
  }
  --expr_lev_;
  Expect(Tok::kRBrack);
  return ix;
}

// ArrayType = "[" ArrayLength "]" ElementType .   SliceType = "[" "]" ElementType .
Node* Parser::ArrayOrSliceType() {
  // Leaves `a` null for a slice, an Ellipsis node for "[...]T", or the length expression, as the
  // node table lists.
  Node* at = New(NodeKind::kArrayType, pos_);
  Next();
  if (tok_ == Tok::kEllipsis) {
    at->a = New(NodeKind::kEllipsis, pos_);
    Next();
  } else if (tok_ != Tok::kRBrack) {
    ++expr_lev_;
    at->a = Expr();
    --expr_lev_;
  }
  Expect(Tok::kRBrack);
  at->b = Type();
  return at;
}

// StructType = "struct" "{" { FieldDecl ";" } "}" .
Node* Parser::StructType() {
  Node* st = New(NodeKind::kStructType, pos_);
  Next();
  Expect(Tok::kLBrace);
  while (tok_ != Tok::kRBrace && tok_ != Tok::kEOF) {
    st->list.push_back(FieldDecl());
    ExpectSemi(Tok::kRBrace);
  }
  Expect(Tok::kRBrace);
  return st;
}

// FieldDecl = (IdentifierList Type | EmbeddedField) [ Tag ] .
// EmbeddedField = [ "*" ] TypeName [ TypeArgs ] .
Node* Parser::FieldDecl() {
  Node* f = New(NodeKind::kField, pos_);
  if (tok_ == Tok::kIdent) {
    Node* id = Ident();
    if (tok_ == Tok::kPeriod) {
      Next();
      Node* sel = New(NodeKind::kSelector, id->pos);
      sel->a = id;
      sel->b = Ident();
      f->a = sel;
      // "p.T" or "p.T[int]" is an embedded field, with no name.
      if (tok_ == Tok::kLBrack) f->a = TypeArgsAfter(sel);
    } else if (tok_ == Tok::kLBrack) {
      bool array_field = false;
      Node* t = ArrayFieldOrInstance(id, &array_field);
      // An array field keeps its name. Otherwise the brackets were an instantiation such as
      // "List[int]", embedded without a name.
      if (array_field) {
        f->list.push_back(id);
      }
      f->a = t;
    } else if (tok_ == Tok::kSemicolon || tok_ == Tok::kRBrace || tok_ == Tok::kString) {
      f->a = id;  // embedded
    } else {
      f->list.push_back(id);
      while (Got(Tok::kComma)) f->list.push_back(Ident());
      f->a = Type();
    }
  } else if (tok_ == Tok::kMul) {
    Node* st = New(NodeKind::kStar, pos_);
    Next();
    st->a = TypeName();
    f->a = st;
  } else if (tok_ == Tok::kLParen) {
    Error(pos_, "syntax error: cannot parenthesize embedded type");
    f->a = Type();
  } else {
    SyntaxErr(", expected field name or embedded type");
    Advance();
    f->a = New(NodeKind::kBad, pos_);
  }
  // The tag's source text, quotes included, is stored in the Field's name.
  if (tok_ == Tok::kString) {
    f->name = lit_;
    Next();
  }
  return f;
}

// PointerType = "*" BaseType .
Node* Parser::PointerType() {
  Node* st = New(NodeKind::kStar, pos_);
  Next();
  st->a = Type();
  return st;
}

// FunctionType = "func" Signature .
Node* Parser::FuncType(Pos p) {
  Node* ft = New(NodeKind::kFuncType, p);
  Signature(ft);
  return ft;
}

// InterfaceType = "interface" "{" { InterfaceElem ";" } "}" .
// InterfaceElem = MethodElem | TypeElem .   TypeElem = TypeTerm { "|" TypeTerm } .
Node* Parser::InterfaceType() {
  Node* it = New(NodeKind::kInterfaceType, pos_);
  Next();
  Expect(Tok::kLBrace);
  while (tok_ != Tok::kRBrace && tok_ != Tok::kEOF) {
    Node* f = New(NodeKind::kField, pos_);
    auto term = [&]() -> Node* {
      if (tok_ == Tok::kTilde) {
        Node* u = New(NodeKind::kUnary, pos_);
        u->op = Tok::kTilde;
        Next();
        u->a = Type();
        return u;
      }
      return Type();
    };
    if (tok_ == Tok::kIdent) {
      Node* id = Ident();
      if (tok_ == Tok::kLParen) {  // method
        f->list.push_back(id);
        f->a = FuncType(id->pos);
      } else {
        Node* t = id;
        if (tok_ == Tok::kPeriod) {
          Next();
          Node* sel = New(NodeKind::kSelector, id->pos);
          sel->a = id;
          sel->b = Ident();
          t = sel;
        }
        if (tok_ == Tok::kLBrack) t = TypeArgsAfter(t);
        f->a = t;
      }
    } else {
      f->a = term();
    }
    while (tok_ == Tok::kOr) {
      Node* b = New(NodeKind::kBinary, pos_);
      b->op = Tok::kOr;
      Next();
      b->a = f->a;
      b->b = term();
      f->a = b;
    }
    it->list.push_back(f);
    ExpectSemi(Tok::kRBrace);
  }
  Expect(Tok::kRBrace);
  return it;
}

// MapType = "map" "[" KeyType "]" ElementType .
Node* Parser::MapType() {
  Node* mt = New(NodeKind::kMapType, pos_);
  Next();
  Expect(Tok::kLBrack);
  mt->a = Type();
  Expect(Tok::kRBrack);
  mt->b = Type();
  return mt;
}

// ChannelType = ( "chan" | "chan" "<-" | "<-" "chan" ) ElementType .
Node* Parser::ChanType() {
  // "<-chan T" receives only, "chan<- T" sends only, and plain "chan T" goes both ways.
  Node* ct = New(NodeKind::kChanType, pos_);
  if (tok_ == Tok::kArrow) {
    Next();
    Expect(Tok::kChan);
    ct->dir = ChanDir::kRecv;
  } else {
    Next();
    if (Got(Tok::kArrow)) ct->dir = ChanDir::kSend;
  }
  ct->a = Type();
  return ct;
}

// ExpressionList = Expression { "," Expression } .
std::vector<Node*> Parser::ExprList() {
  std::vector<Node*> v{Expr()};
  while (Got(Tok::kComma)) v.push_back(Expr());
  return v;
}

// Expression = UnaryExpr | Expression binary_op Expression .
Node* Parser::Expr() { return BinaryExpr(1); }

// Precedence climbing. The right operand is parsed one level higher, so operators of equal
// precedence group to the left: "a - b - c" becomes (a - b) - c, and "a + b * c" groups b * c
// first. The loop ends only when Precedence gives a value below prec, so a token that is not a
// binary operator must have a precedence below 1.
Node* Parser::BinaryExpr(int prec, Node* x) {
  Nest nest(this);
  if (!x) x = UnaryExpr();
  while (true) {
    int p = Precedence(tok_);
    if (p < prec) return x;
    Node* b = New(NodeKind::kBinary, pos_);
    b->op = tok_;
    Next();
    b->a = x;
    b->b = BinaryExpr(p + 1);
    x = b;
  }
}

// UnaryExpr = PrimaryExpr | unary_op UnaryExpr .
Node* Parser::UnaryExpr() {
  Nest nest(this);
  switch (tok_) {
    case Tok::kAdd:
    case Tok::kSub:
    case Tok::kNot:
    case Tok::kXor:
    case Tok::kAnd:
    case Tok::kTilde: {
      Node* u = New(NodeKind::kUnary, pos_);
      u->op = tok_;
      Next();
      u->a = UnaryExpr();
      return u;
    }
    case Tok::kArrow: {
      Pos p = pos_;
      Next();
      Node* x = UnaryExpr();
      // "<-chan T" is a channel type; otherwise a receive.
      if (x->kind == NodeKind::kChanType) {
        if (x->dir == ChanDir::kSend) {
          Error(p, "syntax error: unexpected <-, expected chan");
        }
        x->dir = ChanDir::kRecv;
        x->pos = p;
        return x;
      }
      // Any other operand makes a receive expression.
      Node* u = New(NodeKind::kUnary, p);
      u->op = Tok::kArrow;
      u->a = x;
      return u;
    }
    case Tok::kMul: {
      Node* s = New(NodeKind::kStar, pos_);
      Next();
      s->a = UnaryExpr();
      return s;
    }
    default:
      return PrimaryExpr(nullptr);
  }
}

// Operand = Literal | OperandName [ TypeArgs ] | "(" Expression ")" .
Node* Parser::Operand() {
  // Tokens that start a type are parsed as types here, so conversions and literals such as
  // "[]int{1}" or "map[K]V{}" work through PrimaryExpr.
  switch (tok_) {
    case Tok::kIdent:
      return Ident();
    case Tok::kInt:
    case Tok::kFloat:
    case Tok::kImag:
    case Tok::kChar:
    case Tok::kString: {
      Node* l = New(NodeKind::kBasicLit, pos_);
      l->op = tok_;
      l->name = lit_;
      Next();
      return l;
    }
    case Tok::kLParen: {
      Node* p = New(NodeKind::kParen, pos_);
      Next();
      // Raising the level inside parentheses lets "if (T{}) == x {" use a literal in a header.
      ++expr_lev_;
      p->a = Expr();
      --expr_lev_;
      Expect(Tok::kRParen);
      return p;
    }
    case Tok::kFunc:
      return FuncLitOrType();
    case Tok::kLBrack:
    case Tok::kStruct:
    case Tok::kMap:
    case Tok::kChan:
    case Tok::kInterface:
    case Tok::kMul:
    case Tok::kArrow:
      return Type();
    default: {
      SyntaxErr(", expected expression");
      Node* b = New(NodeKind::kBad, pos_);
      Advance();
      return b;
    }
  }
}

// FunctionLit = "func" Signature FunctionBody .
Node* Parser::FuncLitOrType() {
  Pos p = pos_;
  Next();
  Node* ft = FuncType(p);
  // Without a following '{' this was a function type, such as the type in a conversion.
  if (tok_ != Tok::kLBrace) return ft;
  Node* fl = New(NodeKind::kFuncLit, p);
  fl->a = ft;
  int saved = expr_lev_;
  // The body starts at level 0, so a literal is allowed there even inside a control clause. The
  // outer level is restored afterwards.
  expr_lev_ = 0;
  fl->b = Block(true);
  expr_lev_ = saved;
  return fl;
}

// Tells whether a '{' after x may start a composite literal. Only names, qualified names, their
// instantiations, and array, struct and map types qualify.
bool Parser::IsLiteralType(Node* x) const {
  switch (x->kind) {
    case NodeKind::kIdent:
    case NodeKind::kArrayType:
    case NodeKind::kStructType:
    case NodeKind::kMapType:
      return true;
    case NodeKind::kSelector:
      return x->a->kind == NodeKind::kIdent;
    case NodeKind::kIndex:
      return x->a->kind == NodeKind::kIdent || x->a->kind == NodeKind::kSelector;
    default:
      return false;
  }
}

// PrimaryExpr = Operand | Conversion | MethodExpr | PrimaryExpr Selector | PrimaryExpr Index |
//               PrimaryExpr Slice | PrimaryExpr TypeAssertion | PrimaryExpr Arguments .
Node* Parser::PrimaryExpr(Node* x) {
  // Applies postfix selectors, indexes, slices, assertions, calls and literals in a loop, so
  // "a.b[c](d)" nests left to right. The guard bounds the loop at 100000 suffixes.
  if (!x) x = Operand();
  int guard = 0;
  while (++guard < 100000) {
    Nest nest(this);
    switch (tok_) {
      case Tok::kPeriod: {
        Next();
        if (tok_ == Tok::kIdent) {
          Node* s = New(NodeKind::kSelector, x->pos);
          s->a = x;
          s->b = Ident();
          x = s;
        } else if (tok_ == Tok::kLParen) {
          Node* ta = New(NodeKind::kTypeAssert, x->pos);
          ta->a = x;
          Next();
          // ".(type)" leaves `b` null, which SwitchStmt uses to recognize a type switch.
          if (tok_ == Tok::kType) {
            Next();
          } else {
            ta->b = Type();
          }
          Expect(Tok::kRParen);
          x = ta;
        } else {
          SyntaxErr(", expected name or (");
          Advance();
          return x;
        }
        break;
      }
      case Tok::kLBrack:
        x = IndexOrSlice(x);
        break;
      case Tok::kLParen:
        x = CallArgs(x);
        break;
      case Tok::kLBrace: {
        // Composite literal, unless at a control-clause level where "T {" opens the block.
        bool literal_type = IsLiteralType(x);
        if (literal_type &&
            (expr_lev_ >= 0 || (x->kind != NodeKind::kIdent && x->kind != NodeKind::kSelector &&
                                x->kind != NodeKind::kIndex))) {
          x = LiteralValue(x);
          break;
        }
        return x;
      }
      default:
        return x;
    }
  }
  return x;
}

// Index = "[" Expression [ "," ] "]" | "[" TypeList "]" ;
// Slice = "[" [ Expression ] ":" [ Expression ] "]" | "[" [ Expression ] ":" Expression ":"
// Expression "]" .
Node* Parser::IndexOrSlice(Node* x) {
  // lb is where a 3-index error is reported. The brackets raise the level, so literals are allowed
  // inside.
  Pos lb = pos_;
  Next();
  ++expr_lev_;
  Node* idx[3] = {nullptr, nullptr, nullptr};
  int colons = 0;
  if (tok_ != Tok::kColon) {
    // "x[]" has no index and is reported. Parsing then goes on with idx[0] null.
    idx[0] = tok_ == Tok::kRBrack ? nullptr : Expr();
    if (!idx[0]) SyntaxErr(", expected operand");
  }
  // A comma after the first expression means type arguments, as in "Map[K, V]". The remaining
  // arguments are parsed as types.
  if (tok_ == Tok::kComma) {  // instantiation with several type arguments
    Node* ix = New(NodeKind::kIndex, x->pos);
    ix->a = x;
    ix->list.push_back(idx[0]);
    while (Got(Tok::kComma)) {
      if (tok_ == Tok::kRBrack) break;
      ix->list.push_back(Type());
    }
    --expr_lev_;
    Expect(Tok::kRBrack);
    return ix;
  }
  // At most two colons are taken. "a[i:j:k]" fills all three slots, and "a[:]" leaves them all
  // null.
  while (tok_ == Tok::kColon && colons < 2) {
    ++colons;
    Next();
    if (tok_ != Tok::kColon && tok_ != Tok::kRBrack) idx[colons] = Expr();
  }
  --expr_lev_;
  Expect(Tok::kRBrack);
  if (colons == 0) {
    Node* ix = New(NodeKind::kIndex, x->pos);
    ix->a = x;
    if (idx[0]) ix->list.push_back(idx[0]);
    return ix;
  }
  Node* s = New(NodeKind::kSliceExpr, x->pos);
  s->a = x;
  s->b = idx[0];
  s->c = idx[1];
  s->d = idx[2];
  s->flag = colons == 2;
  if (colons == 2) {
    if (!idx[1]) Error(lb, "syntax error: middle index required in 3-index slice");
    if (!idx[2]) Error(lb, "syntax error: final index required in 3-index slice");
  }
  return s;
}

// Arguments = "(" [ ( ExpressionList | Type [ "," ExpressionList ] ) [ "..." ] [ "," ] ] ")" .
Node* Parser::CallArgs(Node* fun) {
  // The Call node is positioned at '('. Arguments are parsed at a raised level, so literals are
  // allowed inside.
  Node* c = New(NodeKind::kCall, pos_);
  c->a = fun;
  Next();
  ++expr_lev_;
  while (tok_ != Tok::kRParen && tok_ != Tok::kEOF) {
    // A type argument (make([]int, n)) or an operand starting with a type ([]byte(s) == nil).
    Node* arg = (tok_ == Tok::kLBrack || tok_ == Tok::kMap || tok_ == Tok::kChan ||
                 tok_ == Tok::kStruct || tok_ == Tok::kInterface)
                    ? BinaryExpr(1, PrimaryExpr(Type()))
                    : Expr();
    c->list.push_back(arg);
    // The flag records a "..." after an argument.
    if (Got(Tok::kEllipsis)) c->flag = true;
    if (!Got(Tok::kComma)) break;
  }
  --expr_lev_;
  Expect(Tok::kRParen, " in argument list; possibly missing comma or )");
  return c;
}

// LiteralValue = "{" [ ElementList [ "," ] ] "}" .
Node* Parser::LiteralValue(Node* type) {
  Node* cl = New(NodeKind::kCompositeLit, pos_);
  cl->a = type;
  Next();
  ++expr_lev_;
  while (tok_ != Tok::kRBrace && tok_ != Tok::kEOF) {
    cl->list.push_back(Element());
    // A trailing comma before '}' is accepted. Anything else without a comma is reported and
    // skipped, and the list ends.
    if (!Got(Tok::kComma)) {
      if (tok_ != Tok::kRBrace) {
        SyntaxErr(" in composite literal; possibly missing comma or }");
        Advance();
      }
      break;
    }
  }
  --expr_lev_;
  Expect(Tok::kRBrace);
  return cl;
}

// KeyedElement = [ Key ":" ] Element .   Element = Expression | LiteralValue .
Node* Parser::Element() {
  // An element or key that is itself "{...}" is a literal with its type elided, so `a` is null.
  Nest nest(this);
  auto value = [&]() -> Node* {
    if (tok_ == Tok::kLBrace) return LiteralValue(nullptr);
    return Expr();
  };
  Node* x = value();
  if (Got(Tok::kColon)) {
    Node* kv = New(NodeKind::kKeyValue, x->pos);
    kv->a = x;
    kv->b = value();
    return kv;
  }
  return x;
}

// Block = "{" StatementList "}" .
Node* Parser::Block(bool mark_end) {
  Nest nest(this);
  Node* b = New(NodeKind::kBlockStmt, pos_);
  Expect(Tok::kLBrace);
  b->list = StmtList();
  // The end marker is made before Expect consumes '}', so its position is the closing brace's.
  if (mark_end) b->b = New(NodeKind::kEmptyStmt, pos_);
  Expect(Tok::kRBrace);
  return b;
}

// StatementList = { Statement ";" } .
std::vector<Node*> Parser::StmtList() {
  std::vector<Node*> v;
  // Stops at `case` and `default` too, so a clause body in a switch or select ends where the next
  // clause begins.
  while (tok_ != Tok::kRBrace && tok_ != Tok::kEOF && tok_ != Tok::kCase && tok_ != Tok::kDefault) {
    Node* s = Stmt();
    if (s) v.push_back(s);
    if (tok_ == Tok::kRBrace || tok_ == Tok::kCase || tok_ == Tok::kDefault) break;
    ExpectSemi(Tok::kRBrace);
  }
  return v;
}

// Statement = Declaration | LabeledStmt | SimpleStmt | GoStmt | ReturnStmt | BreakStmt |
//             ContinueStmt | GotoStmt | FallthroughStmt | Block | IfStmt | SwitchStmt |
//             SelectStmt | ForStmt | DeferStmt .
Node* Parser::Stmt() {
  Nest nest(this);
  Pos p = pos_;
  switch (tok_) {
    case Tok::kConst:
    case Tok::kType:
    // Only const, type and var declarations appear inside functions. They are wrapped in DeclStmt.
    case Tok::kVar: {
      Node* d = New(NodeKind::kDeclStmt, p);
      d->a = Decl();
      return d;
    }
    case Tok::kLBrace:
      return Block();
    case Tok::kIf:
      return IfStmt();
    case Tok::kSwitch:
      return SwitchStmt();
    case Tok::kSelect:
      return SelectStmt();
    case Tok::kFor:
      return ForStmt();
    case Tok::kGo:
    case Tok::kDefer: {
      Node* s = New(tok_ == Tok::kGo ? NodeKind::kGoStmt : NodeKind::kDeferStmt, p);
      const char* what = tok_ == Tok::kGo ? "go" : "defer";
      Next();
      s->a = Expr();
      // go and defer are checked to be calls here, so a statement like "go f" is reported during
      // parsing.
      if (s->a->kind != NodeKind::kCall) {
        Error(s->a->pos,
              std::string("syntax error: expression in ") + what + " must be function call");
      }
      return s;
    }
    case Tok::kReturn: {
      Node* s = New(NodeKind::kReturnStmt, p);
      Next();
      // A return at ';' or '}' has no results.
      if (tok_ != Tok::kSemicolon && tok_ != Tok::kRBrace) s->list = ExprList();
      return s;
    }
    case Tok::kBreak:
    case Tok::kContinue:
    case Tok::kGoto:
    case Tok::kFallthrough: {
      Node* s = New(NodeKind::kBranchStmt, p);
      s->op = tok_;
      Next();
      // Only break, continue and goto take a label. A name after fallthrough is left for the next
      // statement.
      if (s->op != Tok::kFallthrough && tok_ == Tok::kIdent) {
        s->name = lit_;
        Next();
      }
      return s;
    }
    // The statement is empty and nothing is consumed, so the enclosing list's ExpectSemi handles
    // the ';' or '}'.
    case Tok::kSemicolon:
    case Tok::kRBrace:
      return New(NodeKind::kEmptyStmt, p);
    default: {
      bool is_range = false;
      Node* s = SimpleStmt(false, &is_range);
      // LabeledStmt = Label ":" Statement .
      if (s->kind == NodeKind::kExprStmt && s->a->kind == NodeKind::kIdent && tok_ == Tok::kColon) {
        Node* l = New(NodeKind::kLabeledStmt, p);
        l->name = s->a->name;
        Next();
        if (tok_ == Tok::kRBrace) {
          l->a = New(NodeKind::kEmptyStmt, pos_);
          return l;
        }
        l->a = Stmt();
        return l;
      }
      return s;
    }
  }
}

// SimpleStmt = EmptyStmt | ExpressionStmt | SendStmt | IncDecStmt | Assignment | ShortVarDecl .
// With range_ok, also "k, v := range x" / "range x" (returned as a RangeStmt without body).
Node* Parser::SimpleStmt(bool range_ok, bool* is_range) {
  // Range forms come back as a RangeStmt with c set and no body. *is_range tells the caller to
  // attach the body.
  Pos p = pos_;
  // "for range ch" has no iteration variables, and op stays kIllegal.
  if (range_ok && tok_ == Tok::kRange) {
    Node* r = New(NodeKind::kRangeStmt, p);
    Next();
    r->c = Expr();
    *is_range = true;
    return r;
  }
  std::vector<Node*> lhs = ExprList();
  switch (tok_) {
    case Tok::kDefine:
    case Tok::kAssign:
    case Tok::kAddAssign:
    case Tok::kSubAssign:
    case Tok::kMulAssign:
    case Tok::kQuoAssign:
    case Tok::kRemAssign:
    case Tok::kAndAssign:
    case Tok::kOrAssign:
    case Tok::kXorAssign:
    case Tok::kShlAssign:
    case Tok::kShrAssign:
    case Tok::kAndNotAssign: {
      Tok op = tok_;
      Pos op_pos = pos_;
      Next();
      if (range_ok && tok_ == Tok::kRange && (op == Tok::kDefine || op == Tok::kAssign)) {
        Node* r = New(NodeKind::kRangeStmt, p);
        r->op = op;
        Next();
        // More than two variables are reported, and only the first two are kept.
        if (lhs.size() > 2)
          Error(lhs[0]->pos, "syntax error: range clause permits at most two iteration variables");
        r->a = lhs[0];
        r->b = lhs.size() > 1 ? lhs[1] : nullptr;
        r->c = Expr();
        *is_range = true;
        return r;
      }
      Node* a = New(NodeKind::kAssignStmt, op_pos);
      a->op = op;
      a->list = lhs;
      a->list2 = ExprList();
      // Op-assignments such as "+=" need exactly one operand on each side.
      if (op != Tok::kAssign && op != Tok::kDefine && (lhs.size() != 1 || a->list2.size() != 1)) {
        Error(op_pos, std::string("syntax error: unexpected ") + std::string(TokString(op)) +
                          ", expected := or = or comma");
      }
      return a;
    }
    default:
      break;
  }
  // "a, b" not followed by an assignment is reported. Only the first expression is kept.
  if (lhs.size() > 1) {
    SyntaxErr(", expected := or = or comma");
    Advance();
    Node* e = New(NodeKind::kExprStmt, p);
    e->a = lhs[0];
    return e;
  }
  if (tok_ == Tok::kInc || tok_ == Tok::kDec) {
    Node* s = New(NodeKind::kIncDecStmt, pos_);
    s->op = tok_;
    s->a = lhs[0];
    Next();
    return s;
  }
  if (tok_ == Tok::kArrow) {
    Node* s = New(NodeKind::kSendStmt, pos_);
    Next();
    s->a = lhs[0];
    s->b = Expr();
    return s;
  }
  Node* e = New(NodeKind::kExprStmt, p);
  e->a = lhs[0];
  return e;
}

// The header of if/switch/for: [ SimpleStmt ";" ] Expression, or the three for clauses.
void Parser::Header(Node** init, Node** cond, Node** post, bool for_stmt, bool* is_range) {
  // Nothing before '{': "for {", "switch {" or an if with no condition, which IfStmt reports.
  if (tok_ == Tok::kLBrace) return;
  int saved = expr_lev_;
  // A level of -1 makes "T{" in the header end the clause instead of starting a literal.
  expr_lev_ = -1;
  Node* s = nullptr;
  if (tok_ != Tok::kSemicolon) s = SimpleStmt(for_stmt, is_range);
  // A range clause is returned as init. ForStmt then gives the RangeStmt its body.
  if (*is_range) {
    *init = s;
    expr_lev_ = saved;
    return;
  }
  if (tok_ == Tok::kSemicolon) {
    // A semicolon that came from a newline, as in "if x\n{", gets a dedicated message below.
    bool newline = lit_ == "\n";
    Pos semi_pos = pos_;
    Next();
    *init = s;
    s = nullptr;
    if (for_stmt) {
      // "for i := 0; ; i++" has no condition, so cond stays null.
      if (tok_ != Tok::kSemicolon) {
        if (tok_ == Tok::kLBrace) {
          Error(pos_, "syntax error: expected for loop condition");
        } else {
          Node* c = SimpleStmt(false, is_range);
          *cond = c;
        }
      }
      Expect(Tok::kSemicolon, " after for loop condition");
      // The post statement is optional: "for i := 0; i < n; {".
      if (tok_ != Tok::kLBrace) *post = SimpleStmt(false, is_range);
    } else if (tok_ != Tok::kLBrace) {
      *cond = SimpleStmt(false, is_range);
    } else if (newline) {
      Error(semi_pos, "syntax error: unexpected newline, expected { after if clause");
    }
  } else {
    *cond = s;
  }
  // The outer level is restored on every path except an immediate '{', which returns before
  // changing it.
  expr_lev_ = saved;
}

// IfStmt = "if" [ SimpleStmt ";" ] Expression Block [ "else" ( IfStmt | Block ) ] .
Node* Parser::IfStmt() {
  // The condition must be an expression statement, and only its expression is stored in `b`.
  Node* s = New(NodeKind::kIfStmt, pos_);
  Next();
  Node* init = nullptr;
  Node* cond = nullptr;
  Node* post = nullptr;
  bool is_range = false;
  Header(&init, &cond, &post, false, &is_range);
  s->a = init;
  if (!cond) {
    Error(s->pos, "syntax error: missing condition in if statement");
  } else if (cond->kind != NodeKind::kExprStmt) {
    Error(cond->pos, "syntax error: cannot use assignment as value");
  } else {
    s->b = cond->a;
  }
  s->c = Block();
  if (Got(Tok::kElse)) {
    // "else if" nests another IfStmt in `d`, so a chain is a right-leaning list.
    if (tok_ == Tok::kIf) {
      s->d = IfStmt();
    } else if (tok_ == Tok::kLBrace) {
      s->d = Block();
    } else {
      SyntaxErr(", expected if statement or block");
      Advance();
    }
  }
  return s;
}

// SwitchStmt = ExprSwitchStmt | TypeSwitchStmt .
Node* Parser::SwitchStmt() {
  Pos p = pos_;
  Next();
  Node* init = nullptr;
  Node* tag = nullptr;
  Node* post = nullptr;
  bool is_range = false;
  Header(&init, &tag, &post, false, &is_range);
  bool type_switch = false;
  if (tag) {
    // "x.(type)" alone, or "v := x.(type)" with exactly one variable and one value, makes a type
    // switch.
    if (tag->kind == NodeKind::kExprStmt && tag->a->kind == NodeKind::kTypeAssert && !tag->a->b) {
      type_switch = true;
    } else if (tag->kind == NodeKind::kAssignStmt && tag->op == Tok::kDefine &&
               tag->list.size() == 1 && tag->list2.size() == 1 &&
               tag->list2[0]->kind == NodeKind::kTypeAssert && !tag->list2[0]->b) {
      type_switch = true;
    } else if (tag->kind != NodeKind::kExprStmt) {
      Error(tag->pos, "syntax error: switch expression must be an expression");
    }
  }
  Node* s = New(type_switch ? NodeKind::kTypeSwitch : NodeKind::kSwitchStmt, p);
  s->a = init;
  // A type switch keeps the whole header statement, so the bound variable stays visible. An
  // expression switch keeps only the expression, or null for "switch {".
  s->b = type_switch ? tag : (tag && tag->kind == NodeKind::kExprStmt ? tag->a : nullptr);
  // The body BlockStmt is positioned at '{' and holds only clauses.
  Node* body = New(NodeKind::kBlockStmt, pos_);
  Expect(Tok::kLBrace);
  while (tok_ == Tok::kCase || tok_ == Tok::kDefault) body->list.push_back(CaseClause(type_switch));
  Expect(Tok::kRBrace);
  s->c = body;
  return s;
}

// ExprCaseClause = ExprSwitchCase ":" StatementList .
Node* Parser::CaseClause(bool type_switch) {
  Node* c = New(NodeKind::kCaseClause, pos_);
  if (Got(Tok::kCase)) {
    if (type_switch) {
      do {
        // Type switch cases are parsed as types, so "case nil:" is read as a type name.
        c->list.push_back(Type());
      } while (Got(Tok::kComma));
    } else {
      c->list = ExprList();
    }
  } else {
    Expect(Tok::kDefault);
    // default is marked by flag, with an empty expression list.
    c->flag = true;
  }
  Expect(Tok::kColon);
  c->list2 = StmtList();
  return c;
}

// SelectStmt = "select" "{" { CommClause } "}" .
Node* Parser::SelectStmt() {
  Node* s = New(NodeKind::kSelectStmt, pos_);
  Next();
  Node* body = New(NodeKind::kBlockStmt, pos_);
  Expect(Tok::kLBrace);
  while (tok_ == Tok::kCase || tok_ == Tok::kDefault) body->list.push_back(CommClause());
  Expect(Tok::kRBrace);
  s->c = body;
  return s;
}

// CommClause = CommCase ":" StatementList .   CommCase = "case" ( SendStmt | RecvStmt ) | "default"
// .
Node* Parser::CommClause() {
  Node* c = New(NodeKind::kCommClause, pos_);
  if (Got(Tok::kCase)) {
    bool is_range = false;
    // A send or receive statement, possibly with assignment, such as "v, ok := <-c".
    c->a = SimpleStmt(false, &is_range);
  } else {
    Expect(Tok::kDefault);
  }
  Expect(Tok::kColon);
  c->list2 = StmtList();
  return c;
}

// ForStmt = "for" [ Condition | ForClause | RangeClause ] Block .
Node* Parser::ForStmt() {
  Pos p = pos_;
  Next();
  Node* init = nullptr;
  Node* cond = nullptr;
  Node* post = nullptr;
  bool is_range = false;
  Header(&init, &cond, &post, true, &is_range);
  if (is_range) {
    // For a range loop, the RangeStmt that Header returned is the statement itself, and the body
    // goes in `d`.
    init->d = Block();
    return init;
  }
  Node* f = New(NodeKind::kForStmt, p);
  f->a = init;
  if (cond) {
    if (cond->kind != NodeKind::kExprStmt) {
      Error(cond->pos, "syntax error: cannot use assignment as value");
    } else {
      f->b = cond->a;
    }
  }
  // A post statement may not declare variables, as in "for ; ; i := 0".
  if (post && post->kind == NodeKind::kAssignStmt && post->op == Tok::kDefine) {
    Error(post->pos, "syntax error: cannot declare in post statement of for loop");
  }
  f->c = post;
  f->d = Block();
  return f;
}

}  // namespace

// Always returns a File node, even after a bailout.
Node* ParseFile(std::string_view src, int32_t file_index, AstArena* arena,
                std::vector<SyntaxError>* errors, bool lazy_bodies,
                Scanner::FileIndex directive_files) {
  Parser p(src, file_index, arena, errors, lazy_bodies, std::move(directive_files));
  return p.File();
}

// body must be a BlockStmt that a lazy parse of the same src produced. Its `elements` offset is
// where the parse restarts.
void ParseBody(std::string_view src, Node* body, AstArena* arena,
               std::vector<SyntaxError>* errors) {
  Parser p(src, body, arena, errors);
  p.FillBody(body);
}

void ParseDeclItem(std::string_view src, Node* item, AstArena* arena,
                   std::vector<SyntaxError>* errors) {
  // Already filled is a no-op. Filling one item of a const group fills all of them, so later calls
  // for its other items return here.
  if (!item->unparsed) return;
  Node* d = item->b;
  // A constant needs its whole group, for inherited values and iota, so the parse restarts at the
  // group's keyword. A var item restarts at its own first name.
  if (d->op == Tok::kConst) {
    Parser p(src, d, arena, errors);
    p.FillConstDecl(d);
  } else {
    Parser p(src, item, arena, errors);
    p.FillVarItem(item);
  }
}

// decl->b must be the unparsed FuncType a lazy parse made. Its offset points at the '(' of the
// parameters.
void ParseSignature(std::string_view src, Node* decl, AstArena* arena,
                    std::vector<SyntaxError>* errors) {
  Parser p(src, decl->b, arena, errors);
  p.FillSignature(decl);
}

}  // namespace drovo::interp
