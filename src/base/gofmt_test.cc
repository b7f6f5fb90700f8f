/*
 * Table-driven gtest cases compare Sprintf output with the text Go's fmt prints, covering flags
 * and widths, quoting, composites, error markers, explicit operand indexes and Errorf wrapping.
 * ToFmtValue turns Node into a named record, which the record and pointer cases depend on.
 */
#include "base/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace drovo {
namespace {

struct Node {
  std::string name;
  int port;
};
// The record carries the field names Name and Port, which %+v prints, and the type name
// config.Node.
FmtValue ToFmtValue(const Node& n) {
  return FmtValue::Record({{"Name", FmtValue::String(n.name)}, {"Port", FmtValue::Int(n.port)}},
                          "config.Node");
}

// Expected texts are what Go 1.19's fmt.Sprintf prints for the same format and arguments.
TEST(GoFmtTest, ScalarsWidthsAndFlags) {
  // Each case pairs the formatted result with the expected text. EXPECT_EQ inside the loop reports
  // every failing case rather than stopping at the first.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s|%v|%d", "a", 12, -7), "a|12|-7"},
      {Sprintf("%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), "   42|42   |-0042|+42| 42"},
      {Sprintf("%x|%X|%#x|%o|%#o|%b", 255, 255, 255, 8, 8, 5), "ff|FF|0xff|10|010|101"},
      // Zero padding fills the width with digits; the sign counts, the base prefix does not.
      {Sprintf("%#04x|%#06X|%+05x|%#08b|%#4x|%#05o|%O", 1000, 255, 255, 5, 1, 8, 8),
       "0x03e8|0X0000FF|+00ff|0b00000101| 0x1|00010|0o10"},
      {Sprintf("%x|% x|%X", "hi", "hi", "\xff"), "6869|68 69|FF"},
      {Sprintf("%t|%v", true, false), "true|false"},
      {Sprintf("%8s|%-8s|%.2s|%05s", "abc", "abc", "abc", "ab"), "     abc|abc     |ab|000ab"},
      {Sprintf("%c|%q|%U", 'x', 'x', 0x1F600), "x|'x'|U+1F600"},
      {Sprintf("%.3d|%8.3f|%e|%g", 7, 3.14159, 1234.5678, 0.000012),
       "007|   3.142|1.234568e+03|1.2e-05"},
      {Sprintf("%v|%v|%v|%v", 1.0, 1e6, 123456.0, 0.1), "1|1e+06|123456|0.1"},
      // A float32 prints the digits that read back as the same float32, not those of the double.
      {Sprintf("%v|%g|%.3f|%v", 3.14f, 0.1f, 3.14f, 1e20f), "3.14|0.1|3.140|1e+20"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v|%v|%f|%+f|%+v|% v", INFINITY, -INFINITY, INFINITY, NAN, NAN, NAN),
       "+Inf|-Inf|+Inf|+NaN|NaN| NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(GoFmtTest, QuotingUsesGoEscapes) {
  EXPECT_EQ(Sprintf("%q", "a\"b\\c\n\t\x01\x7f"), R"("a\"b\\c\n\t\x01\x7f")");
  EXPECT_EQ(Sprintf("%q", "héllo ☺"), "\"héllo ☺\"");
  EXPECT_EQ(Sprintf("%+q", "héllo"), R"("h\u00e9llo")");
  EXPECT_EQ(Sprintf("%q", "\xff"), R"("\xff")");
  EXPECT_EQ(Sprintf("%#q", "back`tick"), R"("back`tick")");
  EXPECT_EQ(Sprintf("%#q", "raw"), "`raw`");
  EXPECT_EQ(Sprintf("Required flag %q not set", "build-dir"),
            "Required flag \"build-dir\" not set");
}

TEST(GoFmtTest, CompositeValues) {
  std::vector<std::string> names = {"a", "b c"};
  EXPECT_EQ(Sprintf("%v", names), "[a b c]");
  EXPECT_EQ(Sprintf("%q", names), R"(["a" "b c"])");
  EXPECT_EQ(Sprintf("%v", std::vector<int>{}), "[]");
  std::map<std::string, int> m = {{"z", 1}, {"a", 2}};
  // Map output is sorted by key value rather than by insertion order, so "a" comes before "z" and,
  // below, 2 comes before 10.
  EXPECT_EQ(Sprintf("%v", m), "map[a:2 z:1]");
  std::map<int, std::string> by_int = {{10, "x"}, {2, "y"}};
  EXPECT_EQ(Sprintf("%v", by_int), "map[2:y 10:x]");
  Node n{"node1", 22};
  EXPECT_EQ(Sprintf("%v", n), "{node1 22}");
  EXPECT_EQ(Sprintf("%+v", n), "{Name:node1 Port:22}");
  EXPECT_EQ(Sprintf("%v", FmtValue::Pointer(ToFmtValue(n), "*config.Node")), "&{node1 22}");
  EXPECT_EQ(Sprintf("%v", FmtValue::Pointer(std::nullopt, "*config.Node")), "<nil>");
  EXPECT_EQ(Sprintf("%p", FmtValue::Pointer(std::nullopt, "*int")), "0x0");
  EXPECT_EQ(Sprintf("%v", std::vector<Node>{n, n}), "[{node1 22} {node1 22}]");
}

TEST(GoFmtTest, ErrorsAndBadArguments) {
  Error err = Error::New("boom");
  EXPECT_EQ(Sprintf("while x: %s", err), "while x: boom");
  EXPECT_EQ(Sprintf("%v", Error()), "<nil>");
  EXPECT_EQ(Sprintf("%d", "hi"), "%!d(string=hi)");
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(Sprintf("%d", 1, "x"), "1%!(EXTRA string=x)");
  // '!' is read as a verb that has no operand, so it reports MISSING.
  EXPECT_EQ(Sprintf("%!"), "%!!(MISSING)");
  EXPECT_EQ(Sprintf("%"), "%!(NOVERB)");
}

// Explicit operand indexes, for operands, widths and precisions.
TEST(GoFmtTest, ArgumentIndexes) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%[2]d %[1]d", 1, 2), "2 1"},
      {Sprintf("%[3]d|%[0]d|%[x]d|%[1]", 1, 2),
       "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)|%!(NOVERB)"},
      {Sprintf("%[1]d %d", 1, 2), "1 2"},
      {Sprintf("%d %d %[1]d", 1, 2), "1 2 1"},
      {Sprintf("%[2]*[1]d|%-[1]*.[1]*[2]d|%[1]x", 12, 5), "   12|000000000005|c"},
      {Sprintf("%[2]d", 1, 2, 3), "2"},
      {Sprintf("%[1]d%[1", 1), "1%!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(GoFmtTest, ErrorfWrapsTheWOperand) {
  Error cause = Error::New("disk full");
  // %w formats the cause's message like %v, and the resulting error matches the cause through Is.
  // Without %w, Unwrap gives nothing.
  Error err = Errorf("while writing %s: %w", "/x", cause);
  EXPECT_EQ(err.message(), "while writing /x: disk full");
  EXPECT_TRUE(err.Is(cause));
  Error plain = Errorf("code %d", 3);
  EXPECT_EQ(plain.message(), "code 3");
  EXPECT_FALSE(plain.Unwrap());
}

}  // namespace
}  // namespace drovo
