// Recursive-descent parser with precedence climbing.
//
//   expr      := or ('?' expr ':' expr)?
//   or        := and (('or' | '||') and)*
//   and       := cmp (('and' | '&&') cmp)*
//   cmp       := add (('==' | '!=' | '<' | '<=' | '>' | '>=' | 'in' | 'not' 'in') add)*
//   add       := mul (('+' | '-') mul)*
//   mul       := unary (('*' | '/' | '%') unary)*
//   unary     := ('not' | '!' | '-' | '+') unary | postfix
//   postfix   := primary ('.' ident | '[' expr ']')*
//   primary   := literal | ident | ident '(' args ')' | '(' expr ')' | '#' | '.' ident
//   args      := (arg (',' arg)*)?     arg := '{' expr '}' | expr
#include <charconv>
#include <cstring>

#include "ast.h"
#include "base/gofmt.h"
#include "base/utf8.h"
#include "lexer.h"
#include "rt/strconv.h"

namespace drovo::expr {

namespace {

// Deeper nesting is rejected so that parsing, compiling and running never exhaust the stack.
constexpr int kMaxDepth = 200;
// The parser's own recursion is bounded by kMaxDepth, but left-leaning chains (`a.B.C…`,
// `1 + 1 + …`) are built in loops; compiling, running and freeing a tree recurse once per level,
// so the height of the tree is bounded too. Rule texts come from plugin code.
constexpr int kMaxHeight = 1000;

// Holds the whole token list and walks it with `pos_`; each production returns the subtree it
// built, or null after recording an error. `depth_` counts active Expression, Unary and Primary
// frames, and `closures_` counts the predicate bodies currently being parsed.
class Parser {
 public:
  Parser(std::vector<Token> tokens, SourceError& err) : tokens_(std::move(tokens)), err_(err) {}

  std::unique_ptr<Ast> ParseAll() {
    auto node = Expression();
    if (!node) return nullptr;
    if (Peek().kind != TokenKind::kEOF) return Unexpected();
    return node;
  }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  // Advances past every token except the last, which Lex always makes kEOF. Peek therefore keeps
  // returning EOF at the end instead of running off the vector.
  const Token& Next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  bool IsOp(std::string_view op) const {
    const Token& t = Peek();
    return (t.kind == TokenKind::kOperator || t.kind == TokenKind::kBracket) && t.text == op;
  }
  bool IsWord(std::string_view w) const {
    return Peek().kind == TokenKind::kIdentifier && Peek().text == w;
  }
  std::unique_ptr<Ast> Fail(std::string message, size_t pos) {
    // Only the first error is kept, so the nulls returned while unwinding do not overwrite the
    // message that marks the real fault.
    if (err_.message.empty()) err_ = {std::move(message), pos};
    return nullptr;
  }
  std::unique_ptr<Ast> Unexpected() {
    return Fail("unexpected token " + Describe(Peek()), Peek().pos);
  }
  // Consumes the operator only when it matches; otherwise it records an unexpected-token error and
  // leaves the position unchanged.
  bool Expect(std::string_view op) {
    if (!IsOp(op)) {
      Unexpected();
      return false;
    }
    Next();
    return true;
  }
  static std::unique_ptr<Ast> Make(NodeKind kind, size_t pos, std::string text = "") {
    auto n = std::make_unique<Ast>();
    n->kind = kind;
    n->pos = pos;
    n->text = std::move(text);
    return n;
  }
  // `n` with its height taken from its kids, or null (and the error set) when it is too high.
  std::unique_ptr<Ast> Bounded(std::unique_ptr<Ast> n) {
    // A node's height becomes one more than its tallest kid's. This is the only bound on chains
    // built in loops, since looping never raises `depth_`.
    for (const auto& kid : n->kids) n->height = std::max(n->height, kid->height + 1);
    if (n->height > kMaxHeight) return Fail("expression nested too deeply", n->pos);
    return n;
  }
  std::unique_ptr<Ast> Binary(std::string op, size_t pos, std::unique_ptr<Ast> l,
                              std::unique_ptr<Ast> r) {
    auto n = Make(NodeKind::kBinary, pos, std::move(op));
    n->kids.push_back(std::move(l));
    n->kids.push_back(std::move(r));
    return Bounded(std::move(n));
  }

  struct DepthGuard {
    // Undoing the increment in the destructor restores `depth_` on every return, including the
    // early null ones.
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    int& depth;
  };

  std::unique_ptr<Ast> Expression() {
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth) return Fail("expression nested too deeply", Peek().pos);
    auto cond = Or();
    // The else branch calls Expression, so the ternary is right-associative: `a ? b : c ? d : e`
    // groups as `a ? b : (c ? d : e)`.
    if (!cond || !IsOp("?")) return cond;
    size_t pos = Next().pos;
    auto yes = Expression();
    if (!yes || !Expect(":")) return nullptr;
    auto no = Expression();
    if (!no) return nullptr;
    auto n = Make(NodeKind::kTernary, pos);
    n->kids.push_back(std::move(cond));
    n->kids.push_back(std::move(yes));
    n->kids.push_back(std::move(no));
    return Bounded(std::move(n));
  }

  std::unique_ptr<Ast> Or() {
    auto left = And();
    // Words and symbols are interchangeable and stored as "||" or "&&"; both levels are
    // left-associative, and `&&` binds tighter.
    while (left && (IsOp("||") || IsWord("or"))) {
      size_t pos = Next().pos;
      auto right = And();
      if (!right) return nullptr;
      left = Binary("||", pos, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Ast> And() {
    auto left = Comparison();
    while (left && (IsOp("&&") || IsWord("and"))) {
      size_t pos = Next().pos;
      auto right = Comparison();
      if (!right) return nullptr;
      left = Binary("&&", pos, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Ast> Comparison() {
    auto left = Additive();
    while (left) {
      static constexpr std::string_view kOps[] = {"==", "!=", "<", "<=", ">", ">="};
      std::string op;
      // IsOp compares whole token texts, so at most one of these operators matches the current
      // token.
      for (std::string_view o : kOps) {
        if (IsOp(o)) op = o;
      }
      bool negate = false;
      if (op.empty() && IsWord("in")) op = "in";
      // Seeing `not in` requires one token of lookahead; `not` followed by anything else ends the
      // comparison chain untouched. `x not in y` becomes "!" applied to an "in" node, both at the
      // position of `in`.
      if (op.empty() && IsWord("not") && pos_ + 1 < tokens_.size() &&
          tokens_[pos_ + 1].kind == TokenKind::kIdentifier && tokens_[pos_ + 1].text == "in") {
        Next();
        op = "in";
        negate = true;
      }
      if (op.empty()) break;
      size_t pos = Next().pos;
      auto right = Additive();
      if (!right) return nullptr;
      left = Binary(op, pos, std::move(left), std::move(right));
      if (left && negate) {
        auto n = Make(NodeKind::kUnary, pos, "!");
        n->kids.push_back(std::move(left));
        left = Bounded(std::move(n));
      }
    }
    return left;
  }

  std::unique_ptr<Ast> Additive() {
    auto left = Multiplicative();
    while (left && (IsOp("+") || IsOp("-"))) {
      // Holding a reference to a token is fine here: `tokens_` is never modified after
      // construction.
      const Token& t = Next();
      auto right = Multiplicative();
      if (!right) return nullptr;
      left = Binary(t.text, t.pos, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Ast> Multiplicative() {
    auto left = Unary();
    while (left && (IsOp("*") || IsOp("/") || IsOp("%"))) {
      const Token& t = Next();
      auto right = Unary();
      if (!right) return nullptr;
      left = Binary(t.text, t.pos, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Ast> Unary() {
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth) return Fail("expression nested too deeply", Peek().pos);
    // Prefix operators recurse, so `- -x` and `not not x` nest. `not` is stored as "!", while a
    // unary "+" is kept as its own node.
    if (IsOp("!") || IsWord("not") || IsOp("-") || IsOp("+")) {
      const Token& t = Next();
      auto operand = Unary();
      if (!operand) return nullptr;
      auto n = Make(NodeKind::kUnary, t.pos, t.text == "not" ? "!" : t.text);
      n->kids.push_back(std::move(operand));
      return Bounded(std::move(n));
    }
    return Postfix(Primary());
  }

  std::unique_ptr<Ast> Postfix(std::unique_ptr<Ast> node) {
    while (node) {
      if (IsOp(".")) {
        Next();
        if (Peek().kind != TokenKind::kIdentifier) return Unexpected();
        const Token& name = Next();
        // A member name followed by "(" is rejected here, since only bare identifiers can be
        // called.
        if (IsOp("(")) return Fail("calling methods is not supported", name.pos);
        auto n = Make(NodeKind::kMember, name.pos, name.text);
        n->kids.push_back(std::move(node));
        node = Bounded(std::move(n));
      } else if (IsOp("[")) {
        size_t pos = Next().pos;
        auto index = Expression();
        if (!index || !Expect("]")) return nullptr;
        auto n = Make(NodeKind::kIndex, pos);
        n->kids.push_back(std::move(node));
        n->kids.push_back(std::move(index));
        node = Bounded(std::move(n));
      } else {
        break;
      }
    }
    return node;
  }

  std::unique_ptr<Ast> Number(const Token& t) {
    std::string digits;
    // Underscores are dropped before parsing: "1_000" becomes "1000".
    for (char c : t.text) {
      if (c != '_') digits.push_back(c);
    }
    if (auto i = rt::ParseInt(digits)) {
      auto n = Make(NodeKind::kInt, t.pos);
      n->int_value = *i;
      return n;
    }
    // Only digit strings with ".", "e" or "E" and no base letter are tried as floats. A hex
    // literal like "0x1E" contains an "e" yet is never read as a float. from_chars must consume
    // every character.
    bool floaty = digits.find_first_of(".eE") != std::string::npos &&
                  digits.find_first_of("xXbBoO") == std::string::npos;
    if (floaty) {
      double f = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), f);
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        auto n = Make(NodeKind::kFloat, t.pos);
        n->float_value = f;
        return n;
      }
    }
    return Fail("invalid number literal " + Quote(t.text), t.pos);
  }

  // For predicate builtins, the second argument is parsed as a closure body, optionally wrapped in
  // braces, with `closures_` raised so that `#` and `.F` become legal inside it. `all(xs, {.Ok})`
  // yields a kBuiltin node whose kids are `xs` and a kClosure wrapping `.Ok`. The number of
  // arguments is not checked here.
  std::unique_ptr<Ast> Arguments(std::unique_ptr<Ast> call, bool predicate_last) {
    Next();  // (
    size_t index = 0;
    while (!IsOp(")")) {
      if (index > 0 && !Expect(",")) return nullptr;
      bool closure = predicate_last && index == 1;
      std::unique_ptr<Ast> arg;
      if (closure) {
        size_t pos = Peek().pos;
        bool braced = IsOp("{");
        if (braced) Next();
        ++closures_;
        auto body = Expression();
        --closures_;
        if (!body || (braced && !Expect("}"))) return nullptr;
        arg = Make(NodeKind::kClosure, pos);
        arg->kids.push_back(std::move(body));
        arg = Bounded(std::move(arg));
        if (!arg) return nullptr;
      } else {
        arg = Expression();
        if (!arg) return nullptr;
      }
      call->kids.push_back(std::move(arg));
      ++index;
    }
    Next();  // )
    return Bounded(std::move(call));
  }

  std::unique_ptr<Ast> Primary() {
    DepthGuard guard(depth_);
    if (depth_ > kMaxDepth) return Fail("expression nested too deeply", Peek().pos);
    const Token& t = Peek();
    switch (t.kind) {
      case TokenKind::kNumber:
        Next();
        return Number(t);
      case TokenKind::kString: {
        Next();
        return Make(NodeKind::kString, t.pos, t.text);
      }
      case TokenKind::kIdentifier: {
        Next();
        // `true`, `false` and `nil` arrive as identifiers and become literals; `and`, `or`, `not`
        // and `in` can never serve as names.
        if (t.text == "true" || t.text == "false") {
          auto n = Make(NodeKind::kBool, t.pos);
          n->bool_value = t.text == "true";
          return n;
        }
        if (t.text == "nil") return Make(NodeKind::kNil, t.pos);
        static constexpr std::string_view kReserved[] = {"and", "or", "not", "in"};
        for (std::string_view w : kReserved) {
          if (t.text == w) return Fail("unexpected token " + Describe(t), t.pos);
        }
        if (IsOp("(")) {
          // `len` and the predicate builtins become kBuiltin nodes, but only the predicate
          // builtins receive closure handling; every other call is a kCall.
          bool builtin = t.text == "len" || IsPredicateBuiltin(t.text);
          auto call = Make(builtin ? NodeKind::kBuiltin : NodeKind::kCall, t.pos, t.text);
          return Arguments(std::move(call), builtin && t.text != "len");
        }
        return Make(NodeKind::kName, t.pos, t.text);
      }
      case TokenKind::kOperator:
        if (t.text == "#" || t.text == ".") {
          // `#` stands for the current element, and `.Name` is shorthand for a member of it; both
          // are rejected outside a predicate body.
          if (closures_ == 0) {
            return Fail("cannot use pointer accessor outside closure", t.pos);
          }
          Next();
          auto element = Make(NodeKind::kElement, t.pos);
          if (t.text == "#") return element;
          if (Peek().kind != TokenKind::kIdentifier) return Unexpected();
          const Token& name = Next();
          auto n = Make(NodeKind::kMember, name.pos, name.text);
          n->kids.push_back(std::move(element));
          return n;
        }
        break;
      case TokenKind::kBracket:
        if (t.text == "(") {
          Next();
          auto inner = Expression();
          if (!inner || !Expect(")")) return nullptr;
          // No node is made for the parentheses, so grouping adds no height.
          return inner;
        }
        break;
      case TokenKind::kEOF:
        break;
    }
    return Unexpected();
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
  int closures_ = 0;
  SourceError& err_;
};

}  // namespace

bool IsPredicateBuiltin(std::string_view name) {
  static constexpr std::string_view kNames[] = {"all",   "none",   "any", "one",
                                                "count", "filter", "map"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

std::unique_ptr<Ast> Parse(std::string_view source, SourceError& err) {
  std::vector<Token> tokens;
  if (!Lex(source, tokens, err)) return nullptr;
  Parser parser(std::move(tokens), err);
  auto ast = parser.ParseAll();
  // Lex reports its own errors; this default covers a parse that stopped without recording one,
  // placing the error at the end of the source.
  if (!ast && err.message.empty()) err = {"unexpected end of expression", source.size()};
  return ast;
}

Error RenderError(std::string_view source, const SourceError& err) {
  size_t pos = std::min(err.pos, source.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < pos; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t line_end = source.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = source.size();
  size_t column = utf8::RuneCount(source.substr(line_start, pos - line_start));
  std::string text = err.message + Sprintf(" (%d:%d)", line, column + 1);
  text += "\n | ";
  text += source.substr(line_start, line_end - line_start);
  text += "\n | ";
  text.append(column, '.');
  text += "^";
  return Error::New(std::move(text));
}

}  // namespace drovo::expr
