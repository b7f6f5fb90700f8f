/*
 * Exercises the reflection layer end to end. Native records and named types are described through
 * DescribeRt, and the tests check their descriptors, tags, reads and writes through views, Go's
 * zero and empty tests, %v formatting, run-time records, the order on Any, CopyValue and Go
 * declarations. Strconv parsing, float formatting and unquoting are checked against Go's results.
 * The Target, Tree and Plugin fixtures are shared by several tests, so changing their fields or
 * tags changes what many expectations must say.
 */
#include <gtest/gtest.h>

#include <limits>

#include "rt/go_decl.h"
#include "rt/native.h"
#include "rt/record.h"
#include "rt/strconv.h"

namespace drovo::rt_test {

struct Target {
  std::string Host;
  std::string Profile;
};
DROVO_RT_RECORD(Target)
void DescribeRt(rt::RecordDescriber<Target>& d) {
  d.Named("github.com/example/pkg/config", "Target");
  // The raw string needs the x delimiter because the tag text contains `)"`, which would end a
  // plain R"( literal.
  d.Field("Host", &Target::Host, R"x(yaml:"host" assert:"ip(value)")x");
  d.Field("Profile", &Target::Profile, R"(yaml:"profile,omitempty" assertNext:"")");
}

// Tree has one field of each kind the tests need: a string, a self-referencing list and pointer, a
// map of records, a dynamic value, an integer and a function.
struct Tree {
  std::string Name;
  std::vector<Tree> Children;
  std::shared_ptr<Tree> Parent;
  std::map<std::string, Target> Targets;
  rt::Any Extra;
  long Port = 0;
  // The lowercase name makes this the one unexported field, which DescribesNativeTypes checks and
  // GoDeclarations prints as is.
  std::function<void()> hook;
};
DROVO_RT_RECORD(Tree)
void DescribeRt(rt::RecordDescriber<Tree>& d) {
  d.Named("github.com/example/pkg/config", "Tree");
  d.Field("Name", &Tree::Name);
  d.Field("Children", &Tree::Children);
  d.Field("Parent", &Tree::Parent);
  d.Field("Targets", &Tree::Targets);
  d.Field("Extra", &Tree::Extra);
  d.Field("Port", &Tree::Port);
  d.Field("hook", &Tree::hook);
}

TEST(TypeTest, DescribesNativeTypes) {
  const rt::Type* t = rt::TypeOf<Tree>();
  EXPECT_EQ(t->kind(), rt::Kind::kStruct);
  EXPECT_EQ(t->String(), "config.Tree");
  EXPECT_EQ(t->pkg_path(), "github.com/example/pkg/config");
  ASSERT_EQ(t->fields().size(), 7u);
  EXPECT_EQ(t->fields()[1].type->String(), "[]config.Tree");
  // The field's list element is compared by pointer, so the self reference must resolve to the
  // very descriptor being built, not a second copy.
  EXPECT_EQ(t->fields()[1].type->elem(), t);  // self reference resolves to the same descriptor
  EXPECT_EQ(t->fields()[2].type->String(), "*config.Tree");
  EXPECT_EQ(t->fields()[3].type->String(), "map[string]config.Target");
  EXPECT_EQ(t->fields()[4].type->String(), "interface {}");
  EXPECT_EQ(t->fields()[5].type->String(), "int");
  EXPECT_TRUE(t->fields()[0].exported);
  EXPECT_FALSE(t->fields()[6].exported);
  // These assertions fix the width mapping: int describes as int32 and long long as int64, while
  // long (Port) describes as Go's int.
  EXPECT_EQ(rt::TypeOf<int>()->String(), "int32");
  EXPECT_EQ(rt::TypeOf<long long>()->String(), "int64");
  EXPECT_EQ((rt::TypeOf<std::array<double, 3>>()->String()), "[3]float64");
  EXPECT_EQ(rt::KindName(rt::TypeOf<std::shared_ptr<int>>()->kind()), "ptr");
}

TEST(TagTest, LookupTellsAbsentFromEmpty) {
  const auto& f = rt::TypeOf<Target>()->fields();
  EXPECT_EQ(f[0].tag.Lookup("yaml"), "host");
  EXPECT_EQ(f[0].tag.Lookup("assert"), std::optional<std::string>("ip(value)"));
  // Lookup separates a key present with an empty value ("") from a key that is absent (nullopt).
  EXPECT_EQ(f[1].tag.Lookup("assertNext"), "");
  EXPECT_EQ(f[1].tag.Lookup("assert"), std::nullopt);
  EXPECT_EQ(rt::Tag(R"(a:"x \"y\"" b:"")").Lookup("a"), "x \"y\"");
  // A word without a colon and quoted value yields nothing for that key.
  EXPECT_EQ(rt::Tag(R"(a:"x" broken)").Lookup("broken"), std::nullopt);
  EXPECT_EQ(rt::Tag(R"(a:"\u00e9\x41" b:"\q")").Lookup("a"), "\u00e9A");
  EXPECT_EQ(rt::Tag(R"(a:"\q")").Lookup("a"), std::nullopt);  // a bad escape hides the value
}

TEST(ValueTest, ReadsAndWritesThroughViews) {
  Tree tree;
  rt::Value v = rt::ValueOf(tree);
  v.FieldByName("Name").SetString("root");
  v.FieldByName("Port").SetInt(22);
  // The appended element's view is used before any further resize of Children, while it is still
  // valid.
  rt::Value child = v.FieldByName("Children").Append();
  child.FieldByName("Name").SetString("leaf");
  rt::Value parent = v.FieldByName("Parent").AllocElem();
  parent.FieldByName("Name").SetString("up");

  rt::Value targets = v.FieldByName("Targets");
  rt::Any key = rt::MakeAny(std::string("a"));
  rt::Any target = rt::MakeAny(Target{"10.0.0.1", "p"});
  // SetMapIndex moves from the value it is given, so `target` is not read again after this call.
  targets.SetMapIndex(key.value(), target.value());
  v.FieldByName("Extra").SetDynamic(rt::MakeAny(long{7}));

  EXPECT_EQ(tree.Name, "root");
  EXPECT_EQ(tree.Port, 22);
  ASSERT_EQ(tree.Children.size(), 1u);
  EXPECT_EQ(tree.Children[0].Name, "leaf");
  ASSERT_TRUE(tree.Parent);
  EXPECT_EQ(tree.Parent->Name, "up");
  EXPECT_EQ(tree.Targets["a"].Host, "10.0.0.1");
  EXPECT_EQ(v.FieldByName("Extra").Elem().Int(), 7);
  EXPECT_EQ(targets.MapIndex(key.value()).FieldByName("Profile").String(), "p");
  EXPECT_FALSE(targets.MapIndex(rt::MakeAny(std::string("b")).value()).valid());
  // The held value is an int32 holding 300, and 1 fits that kind, so no overflow is reported.
  EXPECT_TRUE(rt::ValueOf(rt::MakeAny(int{300})).Elem().OverflowInt(1) == false);
  rt::Any small = rt::MakeAny(static_cast<signed char>(0));
  // A signed char holds -128 to 127, so 128 overflows and -128 does not.
  EXPECT_TRUE(small.value().OverflowInt(128));
  EXPECT_FALSE(small.value().OverflowInt(-128));
}

TEST(ValueTest, IsZeroFollowsGo) {
  Tree tree;
  EXPECT_TRUE(rt::ValueOf(tree).IsZero());
  // Extra now holds a long 0, so it is a non-nil dynamic value and the record stops being zero.
  tree.Extra = rt::MakeAny(long{0});  // a non-nil interface holding zero is not zero
  EXPECT_FALSE(rt::ValueOf(tree).IsZero());
  Target t;
  EXPECT_TRUE(rt::ValueOf(t).IsZero());
  t.Profile = "x";
  EXPECT_FALSE(rt::ValueOf(t).IsZero());

  // The codecs' empty test: records and arrays are left to them, a held zero is not empty.
  EXPECT_FALSE(rt::ValueOf(Target{}).IsEmpty());
  // Even an array of length 0 is not empty here, because arrays are left to each codec.
  EXPECT_FALSE(rt::ValueOf(std::array<long, 0>{}).IsEmpty());
  EXPECT_FALSE(rt::ValueOf(tree.Extra).IsEmpty());
  EXPECT_TRUE(rt::ValueOf(tree.Targets).IsEmpty());
  EXPECT_TRUE(rt::ValueOf(tree.Port).IsEmpty());
  // Negative zero compares equal to 0, so it counts as empty.
  EXPECT_TRUE(rt::ValueOf(-0.0).IsEmpty());
}

TEST(FmtTest, PrintsGoDefaultForms) {
  Tree tree;
  tree.Name = "root";
  tree.Port = 22;
  tree.Targets["b"] = Target{"h", ""};
  tree.Extra = rt::MakeAny(std::vector<std::string>{"x", "y"});
  // The fields print in declaration order: the empty Children list as [], the nil Parent and nil
  // hook as <nil>, and the empty Profile as nothing after the space in {h }.
  EXPECT_EQ(Sprintf("%v", tree), "{root [] <nil> map[b:{h }] [x y] 22 <nil>}");
  EXPECT_EQ(Sprintf("%+v", Target{"h", "p"}), "{Host:h Profile:p}");
  auto ptr = std::make_shared<Target>(Target{"h", "p"});
  EXPECT_EQ(Sprintf("%v", rt::ValueOf(ptr)), "&{h p}");
  EXPECT_EQ(rt::ValueOf(tree.Extra).Text(), "[x y]");
  EXPECT_EQ(Sprintf("%v", rt::Any()), "<nil>");
}
TEST(StrconvTest, ParsesAndFormatsLikeGo) {
  EXPECT_EQ(rt::ParseInt("0x1F"), 31);
  EXPECT_EQ(rt::ParseInt("-017"), -15);
  EXPECT_EQ(rt::ParseInt("0b101"), 5);
  EXPECT_EQ(rt::ParseInt("0o17"), 15);
  // The negative magnitude 2^63 is the one value the sign lets through; the same digits without a
  // sign overflow int64 on the next line.
  EXPECT_EQ(rt::ParseInt("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(rt::ParseInt("9223372036854775808"), std::nullopt);
  EXPECT_EQ(rt::ParseUint("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(rt::ParseInt("12a"), std::nullopt);
  EXPECT_EQ(rt::ParseInt(""), std::nullopt);
  // A leading 0 selects octal, and 8 is not an octal digit.
  EXPECT_EQ(rt::ParseInt("08"), std::nullopt);
  struct Case {
    double f;
    char fmt;
    int bits;
    const char* want;
  } cases[] = {
      {1.5, 'g', 64, "1.5"},
      {1e6, 'g', 64, "1e+06"},
      {123456, 'g', 64, "123456"},
      {1234567, 'g', 64, "1.234567e+06"},
      {0.0001, 'g', 64, "0.0001"},
      {0.00001, 'g', 64, "1e-05"},
      {0.1f, 'g', 32, "0.1"},
      {1e21, 'e', 64, "1e+21"},
      {1e20, 'f', 64, "100000000000000000000"},
      {0.000001, 'f', 64, "0.000001"},
      {-2.5, 'f', 64, "-2.5"},
      {0, 'g', 64, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::FormatFloat(c.f, c.fmt, c.bits), c.want) << c.f;
}
TEST(StrconvTest, UnquotesLikeGo) {
  struct Case {
    std::string_view literal;
    std::optional<std::string> want;
  } cases[] = {
      {R"("a\tb\\\"")", "a\tb\\\""},
      {R"("\a\b\f\n\r\v")", "\a\b\f\n\r\v"},
      {R"("\x41\101\u00e9\U0001F600")", "AA\u00e9\U0001F600"},
      {R"("\377\xff")", "\xff\xff"},  // byte escapes stay single bytes
      {"\"\xff\"", "\uFFFD"},         // invalid UTF-8 becomes U+FFFD
      {R"('\'')", "'"},
      {"'\u00e9'", "\u00e9"},
      {"''", ""},
      {"`a\\n\r`", "a\\n"},       // raw: no escapes, carriage returns dropped
      {R"("\'")", std::nullopt},  // the other quote cannot be escaped
      {R"('\"')", std::nullopt},
      {R"('ab')", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("\0")", std::nullopt},
      {R"("\400")", std::nullopt},
      {R"("\x4")", std::nullopt},
      {R"("\ud800")", std::nullopt},
      {R"("\U00110000")", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {R"("a"b")", std::nullopt},
      {R"("a)", std::nullopt},
      {"`a`b`", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::Unquote(c.literal), c.want) << c.literal;
}

TEST(RecordTypeTest, RecordsDeclaredAtRunTime) {
  // An empty package path and name give an unnamed record, whose String is Go's struct literal
  // form with each tag quoted.
  auto type = rt::NewRecordType(
      "", "",
      {{"Struct0", rt::TypeOf<rt::Any>(), R"(json:"boot")"}, {"Count", rt::TypeOf<long>(), ""}});
  EXPECT_EQ(type->String(), "struct { Struct0 interface {} \"json:\\\"boot\\\"\"; Count int }");
  rt::Any a = rt::Any::New(type.get());
  auto target = std::make_shared<Target>();
  a.value().Field(0).SetDynamic(rt::MakeAny(target));
  a.value().Field(1).SetInt(3);
  // The first Elem gives the held shared_ptr, the second its Target. Writes land in the same
  // Target because the held pointer shares it.
  rt::Value held = a.value().Field(0).Elem().Elem();
  held.FieldByName("Host").SetString("h");
  EXPECT_EQ(target->Host, "h");
  rt::Any copy = rt::Any::CopyOf(a.value());
  EXPECT_EQ(copy.value().Field(1).Int(), 3);
  // Changing the copy's Count must leave the original at 3, showing that CopyOf copied the
  // record's field storage.
  copy.value().Field(1).SetInt(4);
  EXPECT_EQ(a.value().Field(1).Int(), 3);
  a.value().SetZero();
  EXPECT_TRUE(a.value().IsZero());
}

// The uint8_t underlying type is what gives this enum kind kUint8.
enum class PluginKind : uint8_t { kBootstrap, kProvisioner };
DROVO_RT_NAMED(PluginKind)
void DescribeRt(rt::NamedDescriber<PluginKind>& d) {
  d.Named("github.com/example/pkg/config", "PluginKind");
}

struct Role {
  std::string value;
};
DROVO_RT_NAMED(Role)
void DescribeRt(rt::NamedDescriber<Role>& d) {
  d.Named("github.com/example/pkg/config", "Role");
  // Underlying makes Role a named type with the kind of its one member, a string.
  d.Underlying(&Role::value);
}

struct Roles {
  std::vector<Role> items;
};
DROVO_RT_NAMED(Roles)
void DescribeRt(rt::NamedDescriber<Roles>& d) {
  d.Named("github.com/example/pkg/config", "Roles");
  d.Underlying(&Roles::items);
}

struct Plugin {
  PluginKind Kind = PluginKind::kBootstrap;
  Roles Allowed;
};
DROVO_RT_RECORD(Plugin)
void DescribeRt(rt::RecordDescriber<Plugin>& d) {
  d.Named("github.com/example/pkg/config", "Plugin");
  d.Field("Kind", &Plugin::Kind);
  d.Field("Allowed", &Plugin::Allowed);
}

TEST(NamedTypeTest, EnumsAndStrongTypedefsAreNamedGoTypes) {
  const rt::Type* kind = rt::TypeOf<PluginKind>();
  EXPECT_EQ(kind->String(), "config.PluginKind");
  EXPECT_EQ(kind->kind(), rt::Kind::kUint8);
  const rt::Type* roles = rt::TypeOf<Roles>();
  EXPECT_EQ(roles->String(), "config.Roles");
  EXPECT_EQ(roles->kind(), rt::Kind::kSlice);
  EXPECT_EQ(roles->elem()->String(), "config.Role");
  EXPECT_EQ(roles->elem()->kind(), rt::Kind::kString);

  Plugin p;
  rt::Value v = rt::ValueOf(p);
  // Writing 1 into the uint8 enum field selects kProvisioner, the enumerator with value 1.
  v.Field(0).SetUint(1);
  EXPECT_EQ(p.Kind, PluginKind::kProvisioner);
  // 256 is one past the largest uint8, so it overflows.
  EXPECT_TRUE(v.Field(0).OverflowUint(256));
  v.Field(1).Append().SetString("master");
  ASSERT_EQ(p.Allowed.items.size(), 1u);
  EXPECT_EQ(p.Allowed.items[0].value, "master");
  // The enum prints as its number, and the named list prints as its string elements.
  EXPECT_EQ(Sprintf("%+v", p), "{Kind:1 Allowed:[master]}");
  EXPECT_FALSE(v.IsZero());
  v.SetZero();
  EXPECT_TRUE(p.Allowed.items.empty());
  EXPECT_EQ(p.Kind, PluginKind::kBootstrap);
}

TEST(AnyOrderTest, KeysMapsAsGoCompares) {
  std::map<rt::Any, int> m;
  auto nan = std::numeric_limits<double>::quiet_NaN();
  // The ten keys form seven groups: nil, long 1 twice, the text 1, double 1.0, two NaNs that are
  // equivalent here, two equal Targets, and one PluginKind.
  const rt::Any keys[] = {rt::Any(),
                          rt::MakeAny(long{1}),
                          rt::MakeAny(std::string("1")),
                          rt::MakeAny(long{1}),  // equal to the second
                          rt::MakeAny(1.0),      // another type
                          rt::MakeAny(nan),
                          rt::MakeAny(nan),
                          rt::MakeAny(Target{"h", ""}),
                          rt::MakeAny(Target{"h", ""}),
                          rt::MakeAny(PluginKind::kProvisioner)};
  for (size_t i = 0; i < std::size(keys); ++i) m[keys[i]] = static_cast<int>(i);
  EXPECT_EQ(m.size(), 7u);
  // The second long 1 key, at index 3, overwrote the value stored under the first.
  EXPECT_EQ(m[rt::MakeAny(long{1})], 3);
  EXPECT_EQ(m.begin()->second, 0);  // nil first
  auto list = rt::MakeAny(std::vector<long>{1});
  // A list is only equivalent to itself; a separate list with the same elements compares unequal.
  EXPECT_EQ(rt::Compare(list.value(), list.value()), 0);
  EXPECT_NE(rt::Compare(list.value(), rt::MakeAny(std::vector<long>{1}).value()), 0);
}

}  // namespace drovo::rt_test

namespace drovo::rt_test {

// Builds a run-time record named other.Shape, used as a destination with a different descriptor
// from the native Target.
std::shared_ptr<const rt::Type> Shape(std::vector<rt::FieldDecl> fields) {
  return rt::NewRecordType("github.com/example/other", "Shape", std::move(fields));
}

TEST(CopyValueTest, CopiesByKindAcrossDescriptors) {
  Tree src;
  src.Name = "root";
  src.Children = {Tree{}, Tree{}};
  src.Children[1].Name = "leaf";
  src.Parent = std::make_shared<Tree>();
  src.Parent->Port = 8;
  src.Targets["a"] = Target{"10.0.0.1", "p"};
  src.Extra = rt::MakeAny(std::vector<std::string>{"x"});
  Tree dst;
  // An Error that tests false means the copy succeeded.
  ASSERT_FALSE(rt::CopyValue(rt::ValueOf(dst), rt::ValueOf(src)));
  EXPECT_EQ(Sprintf("%v", dst.Children), Sprintf("%v", src.Children));
  EXPECT_EQ(Sprintf("%v", dst.Extra), "[x]");
  EXPECT_EQ(dst.Children[1].Name, "leaf");
  ASSERT_TRUE(dst.Parent);
  // The pointer gets a fresh target, not the source's shared one.
  EXPECT_NE(dst.Parent, src.Parent);  // a fresh target
  EXPECT_EQ(dst.Parent->Port, 8);
  EXPECT_EQ(dst.Targets["a"].Profile, "p");

  Target target{"h", "prof"};
  struct Case {
    const char* name;
    std::vector<rt::FieldDecl> fields;
    const char* want;  // "" for success
  } cases[] = {
      {"same shape",
       {{"Host", rt::TypeOf<std::string>(), ""}, {"Profile", rt::TypeOf<std::string>(), ""}},
       ""},
      {"kind mismatch",
       {{"Host", rt::TypeOf<long>(), ""}, {"Profile", rt::TypeOf<std::string>(), ""}},
       "Host: cannot copy string into int"},
      {"missing field",
       {{"Host", rt::TypeOf<std::string>(), ""}},
       "Profile: no such field in other.Shape"},
  };
  // Each case copies the same native Target into a run-time record, and the error message must
  // match the path and cause, or be empty on success.
  for (const Case& c : cases) {
    auto shape = Shape(c.fields);
    rt::Any out = rt::Any::New(shape.get());
    EXPECT_EQ(rt::CopyValue(out.value(), rt::ValueOf(target)).message(), c.want) << c.name;
  }

  long long big = 300;
  signed char small = 0;
  // 300 cannot fit a signed char, so the range check fails.
  EXPECT_EQ(rt::CopyValue(rt::ValueOf(small), rt::ValueOf(big)).message(), "value out of range");

  Tree with_hook;
  // A non-nil function cannot be copied, and the error names the field path.
  with_hook.hook = [] {};
  EXPECT_EQ(rt::CopyValue(rt::ValueOf(dst), rt::ValueOf(with_hook)).message(),
            "hook: cannot copy func()");

  auto cyclic = std::make_shared<Tree>();
  cyclic->Parent = cyclic;
  std::shared_ptr<Tree> copy;
  // The Parent pointer leads back to its own Tree, so the copy stops with a cycle error at that
  // path.
  EXPECT_EQ(rt::CopyValue(rt::ValueOf(copy), rt::ValueOf(cyclic)).message(),
            "Parent: cyclic value");
  // Resetting the self-referencing pointers breaks the shared_ptr cycles so that these Trees can
  // be freed; the copy may have been partly written, hence the check.
  cyclic->Parent.reset();
  if (copy) copy->Parent.reset();
}

TEST(GoDeclarationsTest, DeclaresRecordsAndWhatTheyReferTo) {
  Result<std::string> text = rt::GoDeclarations({rt::TypeOf<Tree>()}, "config");
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Tree is declared first, and Target follows because Tree's Targets field refers to it.
  EXPECT_EQ(*text,
            "// Generated from the C++ descriptions of these types.\n\npackage config\n\n"
            "type Tree struct {\n"
            "\tName string\n"
            "\tChildren []Tree\n"
            "\tParent *Tree\n"
            "\tTargets map[string]Target\n"
            "\tExtra any\n"
            "\tPort int\n"
            "\thook func()\n"
            "}\n\n"
            "type Target struct {\n"
            "\tHost string `yaml:\"host\" assert:\"ip(value)\"`\n"
            "\tProfile string `yaml:\"profile,omitempty\" assertNext:\"\"`\n"
            "}\n");

  auto other = rt::NewRecordType("github.com/example/other", "Target", {});
  auto holder = rt::NewRecordType("github.com/example/other", "Holder",
                                  {{"A", rt::TypeOf<Target>(), ""}, {"B", other.get(), ""}});
  // Holder refers to two records both named Target from different packages, which cannot share one
  // Go package.
  Result<std::string> clash = rt::GoDeclarations({holder.get()}, "x");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(),
            "rt: two types named Target: github.com/example/pkg/config and "
            "github.com/example/other");
  // A plain list type is not a named record to declare, so this fails.
  EXPECT_FALSE(rt::GoDeclarations({rt::TypeOf<std::vector<int>>()}, "x").ok());
}

}  // namespace drovo::rt_test
