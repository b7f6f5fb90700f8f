// Parser and checker: tricky syntax must parse and check; bad input must give positioned errors.
#include "syntax/parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interp/interp.h"

namespace drovo::interp {
namespace {

std::vector<std::string> CheckText(const std::string& text) { return Check({{"t.go", text}}); }

TEST(ParserTest, TrickySyntaxParses) {
  const char* cases[] = {
      // Composite literal versus block in control clauses.
      "package main\ntype T struct{ a int }\nfunc main() {\n if (T{1}) == (T{1}) {}\n for _, x := "
      "range []T{{1}} { _ = x }\n switch x := (T{2}); x.a { case 2: }\n}\n",
      // Labelled statements, goto, break/continue with labels.
      "package main\nfunc main() {\nL:\n for i := 0; i < 3; i++ {\n  for {\n   continue L\n  }\n "
      "}\n goto E\nE:\n}\n",
      // Generic declarations parse (type parameters, constraints with unions and ~).
      "package main\ntype Number interface{ ~int | ~float64 }\nfunc main() {}\n",
      // Raw strings, runes, imaginary literals, underscores in numbers, semicolons.
      "package main\nconst s = `a\nb`\nconst r = '\\u00e9'\nconst c = 1_000i\nconst h = "
      "0x_1p-2\nfunc main() { _, _, _, _ = s, r, c, h }\n",
      // Method values, closures, select, defer/recover.
      "package main\ntype T int\nfunc (t T) M() int { return int(t) }\nfunc main() {\n f := "
      "T(1).M\n _ = f\n c := make(chan int, 1)\n select { case c <- 1: default: }\n defer func() { "
      "recover() }()\n}\n",
  };
  for (const char* text : cases) {
    EXPECT_EQ(CheckText(text), std::vector<std::string>{}) << text;
  }
}

TEST(ParserTest, GenericBracketsAndArrayTypesAreToldApart) {
  AstArena arena;
  std::vector<SyntaxError> errors;
  Node* f = ParseFile(
      "package p\ntype A [N]int\ntype G[T any] struct{ x T }\nfunc F[T any, U comparable](x T) "
      "{}\n",
      0, &arena, &errors);
  ASSERT_TRUE(errors.empty());
  ASSERT_EQ(f->list.size(), 3u);
  EXPECT_EQ(f->list[0]->list[0]->b->kind, NodeKind::kArrayType);
  EXPECT_TRUE(f->list[0]->list[0]->tparams.empty());
  EXPECT_EQ(f->list[1]->list[0]->tparams.size(), 1u);
  EXPECT_EQ(f->list[2]->b->tparams.size(), 2u);
}

// The tree of a body parsed later is the one an eager parse makes, positions included; generic
// bodies (copied per instance) are never skipped.
TEST(ParserTest, SkippedBodiesParseLaterAsTheyWould) {
  const std::string text =
      "package p\n"
      "func A() string { s := \"}{\"; r := '}'; /* } */ return s + string(r) + `\n}` }\n"
      "type T struct{ x int }\n"
      "func (t *T) M(y int) int { if y > 0 { return t.x + y }\n\tfor { break }\n\treturn 0 }\n"
      "func G[E any](e E) E { return e }\n"
      "type L[E any] struct{ e E }\n"
      "func (l *L[E]) Get() E { return l.e }\n"
      "func NoBody()\n"
      "var v = func() int { return 1 }()\n"
      "func S(f func(int) []int) struct{ a [2]int } { return struct{ a [2]int }{} }\n"
      "func I(x interface{ M() }, y ...map[string]int) (r interface{}, _ error)\n";
  AstArena eager_arena, lazy_arena;
  std::vector<SyntaxError> errors;
  Node* eager = ParseFile(text, 3, &eager_arena, &errors);
  Node* lazy = ParseFile(text, 3, &lazy_arena, &errors, true);
  ASSERT_TRUE(errors.empty());
  ASSERT_EQ(eager->list.size(), lazy->list.size());
  std::function<void(const Node*, const Node*)> same = [&](const Node* a, const Node* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->pos.line, b->pos.line);
    EXPECT_EQ(a->pos.col, b->pos.col);
    EXPECT_EQ(a->pos.file, b->pos.file);
    for (auto [x, y] : {std::pair{a->a, b->a}, {a->b, b->b}, {a->c, b->c}, {a->d, b->d}})
      same(x, y);
    ASSERT_EQ(a->list.size(), b->list.size());
    for (size_t i = 0; i < a->list.size(); ++i) same(a->list[i], b->list[i]);
    ASSERT_EQ(a->list2.size(), b->list2.size());
    for (size_t i = 0; i < a->list2.size(); ++i) same(a->list2[i], b->list2[i]);
  };
  // Functions that are not methods (nor generic) wait for their signature too.
  std::vector<bool> skipped, sig_skipped;
  for (Node* d : lazy->list) {
    bool unparsed = d->kind == NodeKind::kFuncDecl && d->c && d->c->unparsed;
    bool sig_unparsed = d->kind == NodeKind::kFuncDecl && d->b->unparsed;
    skipped.push_back(unparsed);
    sig_skipped.push_back(sig_unparsed);
    if (sig_unparsed) ParseSignature(text, d, &lazy_arena, &errors);
    if (unparsed) ParseBody(text, d->c, &lazy_arena, &errors);
    if (d->kind == NodeKind::kGenDecl && d->op == Tok::kVar)
      ParseDeclItem(text, d->list[0], &lazy_arena, &errors);
  }
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  EXPECT_EQ(skipped,
            (std::vector<bool>{true, false, true, false, false, false, false, false, true, false}));
  EXPECT_EQ(sig_skipped,
            (std::vector<bool>{true, false, false, false, false, false, true, false, true, true}));
  for (size_t i = 0; i < eager->list.size(); ++i) same(eager->list[i], lazy->list[i]);

  // An unclosed body is an error at the end of the file, as an eager parse reports it.
  std::vector<SyntaxError> unclosed;
  ParseFile("package p\nfunc F() { if x {\n", 0, &lazy_arena, &unclosed, true);
  EXPECT_FALSE(unclosed.empty());
}

// Skipped bodies are stepped over byte by byte: what follows them (positions after escapes,
// multi-byte runes, raw strings over lines and line directives inside a body) is placed as an
// eager parse places it, and a body the fast path cannot close gives the eager parse's error.
TEST(ParserTest, SkippedBodiesKeepWhatFollowsInPlace) {
  const std::string text =
      "package p\n"
      "func A() rune { if true { return '\\'' }; s := \"\\\"}\\\\\"; _ = s // }\n"
      "\treturn '\xc3\xa9' } /* { */; func A2() {}\n"
      "func B() { _ = `{\n}}` + \"\xc3\xa9{\" }; type T struct{ x int }\n"
      "func C() {\n//line other.go:40\n\t_ = 1 }\n"
      "type U struct{ y int }\n"
      "func D() { /*line x.go:7:3*/ }; var w = 1\n";
  auto files = [](const std::string&) { return int32_t{9}; };
  AstArena eager_arena, lazy_arena;
  std::vector<SyntaxError> errors;
  Node* eager = ParseFile(text, 0, &eager_arena, &errors, false, files);
  Node* lazy = ParseFile(text, 0, &lazy_arena, &errors, true, files);
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  ASSERT_EQ(eager->list.size(), lazy->list.size());
  ASSERT_EQ(eager->list.size(), 8u);
  for (size_t i = 0; i < eager->list.size(); ++i) {
    const Node* e = eager->list[i];
    const Node* l = lazy->list[i];
    const Node* en = e->kind == NodeKind::kFuncDecl ? e->a : e->list[0];
    const Node* ln = l->kind == NodeKind::kFuncDecl ? l->a : l->list[0];
    EXPECT_EQ(en->pos.file, ln->pos.file) << i;
    EXPECT_EQ(en->pos.line, ln->pos.line) << i;
    EXPECT_EQ(en->pos.col, ln->pos.col) << i;
  }
  EXPECT_EQ(lazy->list[5]->list[0]->pos.file, 9);  // U, after the directive in C's body
  for (Node* d : lazy->list)
    if (d->kind == NodeKind::kFuncDecl && d->c && d->c->unparsed)
      ParseBody(text, d->c, &lazy_arena, &errors);
  EXPECT_TRUE(errors.empty());

  // Not terminated inside a body: the same first error either way.
  for (const char* bad :
       {"package p\nfunc F() { s := \"}\n}\nvar x = 1\n", "package p\nfunc F() { r := '}\n}\n",
        "package p\nfunc F() { /* }\n", "package p\nfunc F() { s := `}\n"}) {
    std::vector<SyntaxError> want, got;
    ParseFile(bad, 0, &eager_arena, &want);
    ParseFile(bad, 0, &lazy_arena, &got, true);
    ASSERT_FALSE(want.empty()) << bad;
    ASSERT_FALSE(got.empty()) << bad;
    EXPECT_EQ(want[0].message, got[0].message) << bad;
    EXPECT_EQ(want[0].pos.line, got[0].pos.line) << bad;
    EXPECT_EQ(want[0].pos.col, got[0].pos.col) << bad;
  }
}

// Top-level const and var declaration items of a lazy parse keep their names; their types and
// values are parsed on first use into the tree an eager parse makes, positions included. A group
// with a line directive in it is parsed at once.
TEST(ParserTest, SkippedDeclItemsParseLaterAsTheyWould) {
  const std::string text =
      "package p\n"
      "const (\n"
      "\tA = iota // ( [ {\n"
      "\tB\n"
      "\tC, D = iota * 2, \"x)\\\"y\"\n"
      "\tE, F\n"
      "\tG uint8 = 1 << iota; H\n"
      ")\n"
      "const I int = 'a' + '\\'' /* ) } */\n"
      "var (\n"
      "\tv1 int\n"
      "\tv2 = []int{1, 2,\n"
      "\t\t3}\n"
      "\tv3, v4 = f(`a\n)b`), [2]string{\"(\", \"[\"} // }\n"
      "\tv5 struct{ x int } = struct{ x int }{1}\n"
      "\tv6 = func() int { x := 1; return x }()\n"
      "\tv7 []chan\n"
      "\tint\n"
      ")\n"
      "var w = 1 +\n\t2 /* a\ncomment */\n"
      "var m = map[string]int{\"a\": 1}; var n = a.b\n"
      "var z = x /* c */ + y.\n\tq\n"
      "const (\n"
      "//line lined.go:50\n"
      "\tL1 = 1.5e+3\n"
      "\tL2\n"
      ")\n"
      "var e = \xc3\xa9 - 0x1p-2\n"
      "var end = -1";
  auto files = [](const std::string&) { return int32_t{9}; };
  AstArena eager_arena, lazy_arena;
  std::vector<SyntaxError> errors;
  Node* eager = ParseFile(text, 3, &eager_arena, &errors, false, files);
  Node* lazy = ParseFile(text, 3, &lazy_arena, &errors, true, files);
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  ASSERT_EQ(eager->list.size(), lazy->list.size());
  std::vector<bool> skipped;
  for (Node* d : lazy->list) {
    skipped.push_back(d->list[0]->unparsed);
    for (Node* item : d->list) {
      EXPECT_EQ(item->unparsed, skipped.back());
      if (item->unparsed) {
        EXPECT_EQ(item->list2.size() + (item->a != nullptr), 0u);
      }
    }
  }
  EXPECT_EQ(skipped,
            (std::vector<bool>{true, true, true, true, true, true, true, false, true, true}));
  // The last constant item's use parses its whole group.
  ParseDeclItem(text, lazy->list[0]->list.back(), &lazy_arena, &errors);
  for (Node* d : lazy->list)
    for (Node* item : d->list) ParseDeclItem(text, item, &lazy_arena, &errors);
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  std::function<void(const Node*, const Node*)> same = [&](const Node* a, const Node* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->op, b->op);
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->flag, b->flag);
    EXPECT_EQ(a->iota, b->iota);
    EXPECT_FALSE(b->unparsed);
    EXPECT_EQ(a->pos.file, b->pos.file) << a->name;
    EXPECT_EQ(a->pos.line, b->pos.line) << a->name;
    EXPECT_EQ(a->pos.col, b->pos.col) << a->name;
    for (auto [x, y] : {std::pair{a->a, b->a}, {a->b, b->b}, {a->c, b->c}, {a->d, b->d}})
      same(x, y);
    ASSERT_EQ(a->list.size(), b->list.size());
    for (size_t i = 0; i < a->list.size(); ++i) same(a->list[i], b->list[i]);
    ASSERT_EQ(a->list2.size(), b->list2.size());
    for (size_t i = 0; i < a->list2.size(); ++i) same(a->list2[i], b->list2[i]);
  };
  for (size_t i = 0; i < eager->list.size(); ++i) same(eager->list[i], lazy->list[i]);
  // An item without values shares its predecessor's, as in an eager parse.
  const Node* group = lazy->list[0];
  EXPECT_EQ(group->list[1]->list2[0], group->list[0]->list2[0]);
  EXPECT_EQ(group->list[3]->a, nullptr);
  EXPECT_EQ(group->list[5]->a, group->list[4]->a);
  EXPECT_EQ(lazy->list[7]->list[0]->pos.file, 9);  // after the directive
}

// A syntax error in a skipped item is the eager parse's, reported when the item is parsed; one
// the byte skip does not expect (a literal not terminated, an unmatched bracket) at once.
TEST(ParserTest, SkippedDeclItemErrorsAreTheEagerOnes) {
  for (const char* bad :
       {"package p\nvar x = [1, 2}\nvar y = 2\n", "package p\nvar v = map[string]int{\"a\" 1}\n",
        "package p\nconst (\n\tA = iota\n\tB = 1 2\n)\n", "package p\nconst (\n\tA = 1 +\n)\n",
        "package p\nvar x = f(1,\n", "package p\nconst c = \"abc\n", "package p\nvar r = ']\n",
        "package p\nvar s = `(\n", "package p\nvar c = 1 /* (\n",
        "package p\nvar x = a]\nvar y = 1\n", "package p\nvar 1x = 2\n",
        "package p\nconst (\n\tA = 1\n\tB C\n\t2\n)\n"}) {
    std::vector<SyntaxError> want, got;
    AstArena eager_arena, lazy_arena;
    ParseFile(bad, 0, &eager_arena, &want);
    Node* lazy = ParseFile(bad, 0, &lazy_arena, &got, true);
    for (Node* d : lazy->list)
      for (Node* item : d->list)
        if (item->kind == NodeKind::kValueSpec) ParseDeclItem(bad, item, &lazy_arena, &got);
    ASSERT_FALSE(want.empty()) << bad;
    ASSERT_FALSE(got.empty()) << bad;
    EXPECT_EQ(want[0].message, got[0].message) << bad;
    EXPECT_EQ(want[0].pos.line, got[0].pos.line) << bad;
    EXPECT_EQ(want[0].pos.col, got[0].pos.col) << bad;
  }
}

TEST(ParserTest, ErrorsArePositioned) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"package main\nfunc main() {\n\tx := 1\n\tx := 2\n}\n",
       "t.go:4:4: no new variables on left side of :="},
      {"package main\nfunc main() { var s string = 1 }\n", "t.go:2:30: cannot use 1"},
      {"package main\nfunc main() { undefinedName() }\n", "t.go:2:15: undefined: undefinedName"},
      {"package main\nfunc main() {\n", "t.go:3:1: syntax error"},
  };
  for (const auto& c : cases) {
    auto errs = CheckText(c.text);
    ASSERT_FALSE(errs.empty()) << c.text;
    EXPECT_EQ(errs[0].rfind(c.want, 0), 0u) << errs[0];
  }
}

TEST(ParserTest, HostileInputNeverCrashes) {
  std::string deep =
      "package main\nvar x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + "\n";
  EXPECT_FALSE(CheckText(deep).empty());
  EXPECT_FALSE(CheckText("package main\nconst c = 1e999999999999\n").empty());
  EXPECT_FALSE(CheckText(std::string("\xff\xfe\x00garbage", 10)).empty());
  EXPECT_FALSE(CheckText("package main\ntype T [1<<62]T\n").empty());
  // Stray closing tokens in statement, field and declaration lists are skipped, not looped on.
  for (const char* text : {"package main\nfunc f() {\n\tp)x(1)\n", "package main\n)\n",
                           "package main\ntype I interface {\n\tM[r() int\n",
                           "package main\ntype S struct {\n\tP{f func(int)\n",
                           "package main\nfunc F[T interface{ []byte )}](x T) {}\n"}) {
    EXPECT_FALSE(CheckText(text).empty()) << text;
  }
}

}  // namespace
}  // namespace drovo::interp
