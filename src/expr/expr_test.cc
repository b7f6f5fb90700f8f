/*
 * Exercises the expression language through its public API against an environment holding two
 * reflected record types, integers, a text, a list and two functions. The Run helper evaluates
 * each source twice, unchecked through Eval and checked through Compile with env_ as the type
 * source, and requires both texts to match, so the table tests cover both paths. Separate tests
 * cover rejections only a checked compile makes, reuse of a checked program on other types, count
 * indexes kept while the environment is stable, error identity and depth limits.
 */
#include "expr/expr.h"

#include <gtest/gtest.h>

#include "base/gofmt.h"
#include "rt/native.h"
#include "rt/record.h"

namespace drovo::expr_test {

using expr::Compile;
using expr::Env;
using expr::Eval;
using expr::Value;

// Described to the reflection layer so expressions can reach Name, Port and Tags by these names.
struct Inner {
  std::string Name;
  long Port = 0;
  std::vector<std::string> Tags;
};
DROVO_RT_RECORD(Inner)
void DescribeRt(rt::RecordDescriber<Inner>& d) {
  d.Named("github.com/example/expr_test", "Inner");
  d.Field("Name", &Inner::Name);
  d.Field("Port", &Inner::Port);
  d.Field("Tags", &Inner::Tags);
}

// Nil stays null for the nil-pointer cases, Dyn holds a dynamic text that reads back unwrapped,
// and hidden is described yet a checked compile of o.hidden is refused.
struct Outer {
  std::vector<Inner> Items;
  std::map<std::string, Inner> ByName;
  std::shared_ptr<Inner> Ptr;
  std::shared_ptr<Inner> Nil;
  int Small = 0;
  unsigned short U16 = 0;
  rt::Any Dyn;
  std::string hidden;
};
DROVO_RT_RECORD(Outer)
void DescribeRt(rt::RecordDescriber<Outer>& d) {
  d.Named("github.com/example/expr_test", "Outer");
  d.Field("Items", &Outer::Items);
  d.Field("ByName", &Outer::ByName);
  d.Field("Ptr", &Outer::Ptr);
  d.Field("Nil", &Outer::Nil);
  d.Field("Small", &Outer::Small);
  d.Field("U16", &Outer::U16);
  d.Field("Dyn", &Outer::Dyn);
  d.Field("hidden", &Outer::hidden);
}

class ExprTest : public ::testing::Test {
 protected:
  ExprTest() {
    // Ports 22, 80 and 0 and tag lists of sizes 2, 0 and 1 are what the predicate cases count
    // against; for example map(o.Items, {len(.Tags) + n}) gives [5 3 4] with n at 3.
    outer_.Items = {{"a", 22, {"x", "y"}}, {"b", 80, {}}, {"c", 0, {"x"}}};
    outer_.ByName = {{"x", {"bx", 443, {}}}};
    outer_.Ptr = std::make_shared<Inner>(Inner{"pointed", 1, {}});
    outer_.Small = 7;
    outer_.U16 = 65535;
    outer_.Dyn = rt::MakeAny(std::string("held"));
    outer_.hidden = "secret";
    // o views outer_ in place: the stable-environment test renames items after this and sees the
    // new counts.
    env_.Set("o", Value::FromRt(rt::ValueOf(outer_)));
    // p is set while outer_ptr_ is still null; the p.Ptr.Port case expecting 1 relies on the view
    // reading the member, which the constructor's last step fills.
    env_.Set("p", Value::FromRt(rt::ValueOf(outer_ptr_)));
    env_.Set("n", Value::Int(3));
    env_.Set("s", Value::String("abc"));
    env_.Set("list", Value::List({Value::Int(1), Value::Int(2), Value::Int(3)}));
    env_.Set("double", Value::Func([](std::span<const Value> args) -> Result<Value> {
               return Value::Int(args[0].AsInt() * 2);
             }));
    // boom always fails, so the and/or cases that still succeed show the right operand was never
    // evaluated.
    env_.Set("boom", Value::Func([](std::span<const Value>) -> Result<Value> {
               return Error::New("boom failed");
             }));
    outer_ptr_ = std::make_shared<Outer>(outer_);
  }

  // The %v text of the result, or the error text; checked and unchecked compiles must agree.
  std::string Run(const std::string& source) {
    std::string unchecked;
    auto r = Eval(source, env_);
    unchecked = r.ok() ? Sprintf("%v", *r) : "error: " + r.error().message();
    // A checked failure is returned before comparing, because Eval reports the same parse error
    // with the plain error: prefix.
    auto program = Compile(source, &env_);
    if (!program.ok()) return "compile error: " + program.error().message();
    auto checked = expr::Run(**program, env_);
    std::string text =
        checked.ok() ? Sprintf("%v", *checked) : "error: " + checked.error().message();
    EXPECT_EQ(text, unchecked) << source;
    return text;
  }

  Outer outer_;
  std::shared_ptr<Outer> outer_ptr_;
  Env env_;
};

// Expected texts are the %v forms. Worked cases: o.Items[-1] counts from the end and gives c; a
// missing map key gives a zero Inner, so Port is 0 and Name is empty; -1 < o.U16 holds because
// 65535 is compared by value; one(o.Items, {.Port > 20}) is false since both 22 and 80 match; all
// over the empty Tags of item b is true; count with 'x' in .Tags gives 2, items a and c.
TEST_F(ExprTest, EvaluatesEachConstruct) {
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      // literals and arithmetic
      {"1 + 2 * 3", "7"},
      {"0x10 - 1", "15"},
      {"7 % 3", "1"},
      {"1.5 * 2", "3"},
      {"-n", "-3"},
      {"'a' + \"b\" + '\\n'", "ab\n"},
      {R"('\'\"' + "\'\"")", "'\"'\""},  // either quote escaped in either literal
      {R"('\x41\101\u00e9\t')", "AA\u00e9\t"},
      {"nil", "<nil>"},
      // comparisons across widths and kinds
      {"o.Small == 7", "true"},
      {"o.U16 > o.Small", "true"},
      {"-1 < o.U16", "true"},
      {"1 == 1.0", "true"},
      {"'abc' < 'abd'", "true"},
      {"s == 'abc' && s != 'x'", "true"},
      {"n >= 3 and n <= 3", "true"},
      // logic
      {"not true or true", "true"},
      {"!(false || false)", "true"},
      {"false and boom()", "false"},
      {"true or boom()", "true"},
      {"n > 2 ? 'big' : 'small'", "big"},
      {"n > 5 ? 'big' : n > 2 ? 'mid' : 'small'", "mid"},
      // member access and indexing
      {"o.Items[1].Name", "b"},
      {"o.Items[-1].Name", "c"},
      {"o.ByName['x'].Port", "443"},
      {"o.ByName.x.Name", "bx"},
      {"o.ByName['missing'].Port", "0"},
      {"o.ByName['missing'].Name == ''", "true"},
      {"o.Ptr.Name", "pointed"},
      {"p.Ptr.Port", "1"},
      {"o.Nil == nil", "true"},
      {"o.Ptr == nil", "false"},
      {"o.Dyn", "held"},
      {"list[0] + list[2]", "4"},
      // in
      {"'x' in o.Items[0].Tags", "true"},
      {"'z' not in o.Items[0].Tags", "true"},
      {"'x' in o.ByName", "true"},
      {"'y' in o.ByName", "false"},
      {"2 in list", "true"},
      {"1 in nil", "false"},
      // len and calls
      {"len(s)", "3"},
      {"len(o.Items)", "3"},
      {"len(o.ByName)", "1"},
      {"len(o.Items[1].Tags)", "0"},
      {"double(n)", "6"},
      {"double(len(list))", "6"},
      // predicates
      {"all(o.Items, {.Name != ''})", "true"},
      {"all(o.Items[1].Tags, {# == 'q'})", "true"},
      {"none(o.Items, {.Port > 1000})", "true"},
      {"any(o.Items, {.Port == 80})", "true"},
      {"one(o.Items, {.Port > 20})", "false"},
      {"one(o.Items, {.Port == 0})", "true"},
      {"count(o.Items, {'x' in .Tags})", "2"},
      {"count(o.Items, {any(#.Tags, {# == 'y'})})", "1"},
      {"filter(list, {# > 1})", "[2 3]"},
      {"map(o.Items, {.Name})", "[a b c]"},
      {"map(o.Items, {len(.Tags) + n})", "[5 3 4]"},
      {"all(list, # > 0)", "true"},
      {"count(o.Items, {.Name == s})", "0"},
      {"count(o.Items, {.Name != 'a'})", "2"},
      {"one(o.Items, {'b' == .Name})", "true"},
      {"none(o.Items, {.Name == o.Items[0].Name})", "false"},
      {"count(o.Items, {.Port == 22})", "1"},
      {"count(o.Items, {.Name == nil})", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.source), c.want) << c.source;
}

// Run-time failures read error:, lexing and parsing failures compile error:. Columns count
// characters from 1 and the caret line has one dot per earlier character: in the second line of n
// ==\n  'é' + ), the bracket is character 9 although é takes two bytes, and only that line is
// shown.
TEST_F(ExprTest, ReportsErrorsWithPositionAndCaret) {
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"1 +", "compile error: unexpected token EOF (1:4)\n | 1 +\n | ...^"},
      {"a @ b", "compile error: unrecognized character: U+0040 '@' (1:3)\n | a @ b\n | ..^"},
      {"'abc", "compile error: literal not terminated (1:1)\n | 'abc\n | ^"},
      {"'a' + 'b\\", "compile error: literal not terminated (1:7)\n | 'a' + 'b\\\n | ......^"},
      {"s + 'a\\qb'", "compile error: invalid char escape (1:7)\n | s + 'a\\qb'\n | ......^"},
      {"'\\ud800'", "compile error: invalid char escape (1:2)\n | '\\ud800'\n | .^"},
      {"(1", "compile error: unexpected token EOF (1:3)\n | (1\n | ..^"},
      {"n == and",
       "compile error: unexpected token Identifier(\"and\") (1:6)\n | n == and\n | .....^"},
      {"#.Name",
       "compile error: cannot use pointer accessor outside closure (1:1)\n | #.Name\n | ^"},
      {"n ==\n  'é' + )",
       "compile error: unexpected token Bracket(\")\") (2:9)\n |   'é' + )\n | ........^"},
      {"o.Nil.Name",
       "error: cannot fetch Name from *expr_test.Inner (1:7)\n | o.Nil.Name\n | ......^"},
      {"list[5]", "error: index out of range: 5 (array length is 3) (1:5)\n | list[5]\n | ....^"},
      {"boom()", "error: boom failed (1:1)\n | boom()\n | ^"},
      {"1 % 0", "error: integer divide by zero (1:3)\n | 1 % 0\n | ..^"},
      {"o.Dyn.X", "error: cannot fetch X from string (1:7)\n | o.Dyn.X\n | ......^"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.source), c.want) << c.source;
}

// With env_ as the type source each source is refused at compile time; the messages lack the
// prefixes of the Run helper because they are read straight from the error.
TEST_F(ExprTest, CheckedCompileRejectsWhatCannotFit) {
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"missing > 1", "unknown name missing (1:1)\n | missing > 1\n | ^"},
      {"s > 1", "invalid operation: > (mismatched types string and int) (1:3)\n | s > 1\n | ..^"},
      {"o.Missing", "type expr_test.Outer has no field Missing (1:3)\n | o.Missing\n | ..^"},
      {"o.hidden", "type expr_test.Outer has no field hidden (1:3)\n | o.hidden\n | ..^"},
      {"s.Name", "type string has no field Name (1:3)\n | s.Name\n | ..^"},
      {"all(s, {# == 1})",
       "builtin all takes only array (got string) (1:1)\n | all(s, {# == 1})\n | ^"},
      {"all(o.Items, {.Name})",
       "predicate should return boolean (got string) (1:16)\n | all(o.Items, {.Name})\n | "
       "...............^"},
      {"o.Small and true",
       "invalid operation: && (mismatched types int and bool) (1:9)\n | o.Small and true\n | "
       "........^"},
      {"n ? 1 : 2", "non-bool expression (type int) used as condition (1:3)\n | n ? 1 : 2\n | ..^"},
      {"len(n)", "invalid argument for len (type int) (1:1)\n | len(n)\n | ^"},
      {"!s", "invalid operation: ! (mismatched type string) (1:1)\n | !s\n | ^"},
      {"n(1)", "n is not callable (type int) (1:1)\n | n(1)\n | ^"},
      {"len(s, s)", "invalid number of arguments (expected 1, got 2) (1:1)\n | len(s, s)\n | ^"},
  };
  for (const auto& c : cases) {
    auto program = Compile(c.source, &env_);
    ASSERT_FALSE(program.ok()) << c.source;
    EXPECT_EQ(program.error().message(), c.want);
  }
}

// A program compiled against one record type stays correct for values of other types: the
// specialisation is only a hint.
TEST_F(ExprTest, CheckedProgramRunsOnOtherTypes) {
  Env env;
  Inner inner{"inner", 5, {}};
  env.Set("x", Value::FromRt(rt::ValueOf(inner)));
  auto program = Compile("x.Name + '!'", &env);
  ASSERT_TRUE(program.ok()) << program.error().message();

  // Name is the second field here but the first in Inner, so the run must not reuse Inner's
  // layout; Field(1) below is that Name.
  auto other = rt::NewRecordType(
      "github.com/example/plugin", "Other",
      {{"Extra", rt::TypeOf<long>(), ""}, {"Name", rt::TypeOf<std::string>(), ""}});
  rt::Any value = rt::Any::New(other.get());
  value.value().Field(1).SetString("declared later");
  env.Set("x", Value::FromAny(value));
  auto r = expr::Run(**program, env);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->AsString(), "declared later!");

  // An int has no fields, so the checked program fails at run time, pointing at the selector at
  // column 3.
  env.Set("x", Value::Int(1));
  r = expr::Run(**program, env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot fetch Name from int (1:3)\n | x.Name + '!'\n | ..^");
}

// While the environment is stable, counts of a text field are indexed once and reused; a new
// SetStable(true) drops the index.
TEST_F(ExprTest, StableEnvironmentReusesFieldCounts) {
  auto program = Compile("count(o.Items, {.Name == s})", &env_);
  ASSERT_TRUE(program.ok());
  env_.SetStable(true);
  for (const char* name : {"a", "b", "zz", "a"}) {
    env_.Set("s", Value::String(name));
    auto r = expr::Run(**program, env_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->AsInt(), std::string(name) == "zz" ? 0 : 1) << name;
  }
  outer_.Items[1].Name = "a";
  env_.SetStable(true);
  env_.Set("s", Value::String("a"));
  EXPECT_EQ(expr::Run(**program, env_)->AsInt(), 2);
  env_.SetStable(false);
  outer_.Items[2].Name = "a";
  EXPECT_EQ(expr::Run(**program, env_)->AsInt(), 3);
}

// A list a function returns afresh dies with its run; while counts are kept, its storage must not
// pass to a later list (the pool below hands released storage to the next call, as an allocator
// would), or that list would be answered with the old counts.
TEST_F(ExprTest, StableCountsAreNotServedToALaterListAtTheSameAddress) {
  // storage owns every list for the whole test; released is the pool the next call of fresh takes
  // from first.
  std::vector<std::unique_ptr<std::vector<Inner>>> storage;
  std::vector<std::vector<Inner>*> released;
  std::vector<std::vector<std::string>> names = {{"a", "a"}, {"a", "b"}};
  size_t call = 0;
  env_.Set("fresh", Value::Func([&](std::span<const Value>) -> Result<Value> {
             std::vector<Inner>* list = nullptr;
             if (released.empty()) {
               storage.push_back(std::make_unique<std::vector<Inner>>());
               list = storage.back().get();
             } else {
               list = released.back();
               released.pop_back();
             }
             list->clear();
             // The first call lists a, a and the second a, b, so correct counts are 2 then 1; an
             // index kept from the first list would answer 2 twice.
             for (const auto& name : names.at(call)) list->push_back(Inner{name, 0, {}});
             ++call;
             // Dropping the last owner returns the list to the pool instead of freeing it, which
             // lets a later call reuse the same address.
             std::shared_ptr<const void> owner(
                 list, [&released, list](const void*) { released.push_back(list); });
             return Value::FromRt(rt::ValueOf(*list), std::move(owner));
           }));
  auto program = Compile("count(fresh(), {.Name == 'a'})", &env_);
  ASSERT_TRUE(program.ok()) << program.error().message();
  env_.SetStable(true);
  std::vector<int64_t> counts;
  for (size_t run = 0; run < names.size(); ++run) {
    auto r = expr::Run(**program, env_);
    EXPECT_TRUE(r.ok()) << r.error().message();
    counts.push_back(r.ok() ? r->AsInt() : -1);
  }
  env_.SetStable(false);  // releases the kept lists while `released` still exists
  EXPECT_EQ(counts, (std::vector<int64_t>{2, 1}));
}

// Without types an unknown name passes compilation and fails only when run, at the name's
// position.
TEST_F(ExprTest, UnknownNameAtRunTimeWhenUnchecked) {
  auto r = Eval("nope == 1", env_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "unknown name nope (1:1)\n | nope == 1\n | ^");
}

// The function's error must survive the position rendering, so Is still matches the very error
// returned.
TEST_F(ExprTest, FunctionErrorsStayReachable) {
  Error sentinel = Error::New("sentinel");
  env_.Set("fail", Value::Func([&](std::span<const Value>) -> Result<Value> { return sentinel; }));
  auto r = Eval("fail()", env_);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(sentinel));
}

// Trees too deep to compile, run and free on the stack are refused, whether the depth comes from
// nesting or from a long flat chain, which the parser builds without recursing.
TEST_F(ExprTest, RejectsDeepTreesWithoutCrashing) {
  auto repeat = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Nested brackets, selector and index chains, a flat + chain, an or chain, a long closure body
  // and stacked negations each exceed the depth bound in a different way.
  const std::string too_deep[] = {
      repeat("(", 5000) + "1" + repeat(")", 5000),
      "o" + repeat(".Items", 20000),
      "1" + repeat("+1", 100000),
      "n" + repeat("[0]", 20000),
      "true" + repeat(" or true", 100000),
      "count(list, {" + repeat("# + ", 5000) + "1 > 0})",
      repeat("!", 100000) + "true",
  };
  for (const auto& source : too_deep) {
    auto r = Compile(source);
    ASSERT_FALSE(r.ok()) << source.substr(0, 40);
    EXPECT_NE(r.error().message().find("expression nested too deeply"), std::string::npos)
        << source.substr(0, 40);
  }
  // A long chain below the bound still compiles and runs.
  auto sum = Eval("1" + repeat(" + 1", 900), env_);
  ASSERT_TRUE(sum.ok()) << sum.error().message();
  EXPECT_EQ(sum->AsInt(), 901);
}

}  // namespace drovo::expr_test
