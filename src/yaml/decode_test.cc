/*
 * Checks the YAML decoder against go-yaml's results for configuration records, in-place filling,
 * collected versus fatal errors, strict keys, scalar resolution, aliases, merges and inline
 * fields. Most cases are tables that compare either the error message or the decoded value's %v
 * text. Tests that register a custom decoder with SetDecoder clear it with nullptr before they
 * end, because the registration applies to every later decode of that type.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_types.h"
#include "yaml/yaml.h"

namespace drovo::codec_test {
namespace {

// n2 has an empty role list and no ssh section, so its ssh record stays at its zero value.
constexpr std::string_view kConfig = R"(ssh:
  bastions:
    b1: {host: 10.0.0.1, profile: p}
  profiles:
    p:
      user: root
      port: 22
cluster:
  nodes:
    - name: n1
      advertise-address: 10.0.0.2
      roles: [master, worker]
      ssh:
        host: 10.0.0.2
        profile: p
    - name: n2
      roles: []
)";

TEST(YamlDecodeTest, FillsConfigurationRecords) {
  Config c;
  // A false Error means success; strict mode passes because every key maps to a field.
  ASSERT_FALSE(yaml::Unmarshal(kConfig, c, {.known_fields = true}));
  // SSH is a shared pointer here, and the decoder allocates it when the document has an ssh
  // section.
  ASSERT_TRUE(c.SSH);
  EXPECT_EQ(c.SSH->Bastions.at("b1"), (SSHTarget{"10.0.0.1", "p"}));
  EXPECT_EQ(c.SSH->Profiles.at("p").User, "root");
  EXPECT_EQ(c.SSH->Profiles.at("p").Port, 22);
  ASSERT_EQ(c.Cluster.Nodes.size(), 2u);
  EXPECT_EQ(c.Cluster.Nodes[0],
            (Node{"n1", "10.0.0.2", {"master", "worker"}, SSHTarget{"10.0.0.2", "p"}}));
  EXPECT_EQ(c.Cluster.Nodes[1].Name, "n2");
  EXPECT_TRUE(c.Cluster.Nodes[1].Roles.empty());
}

TEST(YamlDecodeTest, FillsExistingValuesInPlace) {
  Config c;
  c.SSH = std::make_shared<SSHConfig>();
  SSHConfig* before = c.SSH.get();
  c.SSH->Profiles["old"].User = "kept";
  c.roles = {"internal"};
  ASSERT_FALSE(yaml::Unmarshal("ssh:\n  profiles:\n    new: {user: u}\n", c));
  // An existing pointee is filled, and profiles already in the map survive because a mapping adds
  // entries without clearing.
  EXPECT_EQ(c.SSH.get(), before);  // the pointer was followed, not replaced
  EXPECT_EQ(c.SSH->Profiles.at("old").User, "kept");
  EXPECT_EQ(c.SSH->Profiles.at("new").User, "u");
  // Keys absent from the document leave their fields as they were.
  EXPECT_EQ(c.roles, std::vector<std::string>{"internal"});
  // null resets pointers, lists and maps
  ASSERT_FALSE(yaml::Unmarshal("ssh: null\n", c));
  EXPECT_FALSE(c.SSH);
}

TEST(YamlDecodeTest, CollectsTypeErrorsOfTheDocument) {
  Config c;
  Error err = yaml::Unmarshal(R"(ssh:
  profiles:
    p: {user: u, port: abc}
    q: {port: 1.5x}
    r: {port: [1]}
cluster:
  nodes: {name: x}
)",
                              c);
  // "1.5x" resolves as a string and [1] is a sequence; all four mismatches are listed in document
  // order in a single error.
  EXPECT_EQ(err.message(),
            "yaml: unmarshal errors:\n"
            "  line 3: cannot unmarshal !!str `abc` into int\n"
            "  line 4: cannot unmarshal !!str `1.5x` into int\n"
            "  line 5: cannot unmarshal !!seq into int\n"
            "  line 7: cannot unmarshal !!map into []config.Node");
  // what could be decoded was
  EXPECT_EQ(c.SSH->Profiles.at("p").User, "u");
}

TEST(YamlDecodeTest, StrictModeRejectsUnknownKeys) {
  Config c;
  constexpr std::string_view kDoc = "bogus: 1\ncluster:\n  nodes:\n    - name: a\n      extra: 2\n";
  // Strict mode reports unknown keys at both the top level and in a nested record, while lax mode
  // accepts the same document.
  EXPECT_EQ(yaml::Unmarshal(kDoc, c, {.known_fields = true}).message(),
            "yaml: unmarshal errors:\n"
            "  line 1: field bogus not found in type config.DrovoConfig\n"
            "  line 5: field extra not found in type config.Node");
  Config lax;
  EXPECT_FALSE(yaml::Unmarshal(kDoc, lax));
  EXPECT_EQ(lax.Cluster.Nodes.at(0).Name, "a");
}

TEST(YamlDecodeTest, ResolvesScalarsAsGoYaml) {
  struct Case {
    const char* doc;
    const char* want;  // %v of the decoded record, or the error text
  } cases[] = {
      {"b: true\ni: 0x10\ni8: -128\nu: 7\nf: 1e3\nf32: .5\ns: 012\na: 3",
       "{true 16 -128 7 1000 0.5 012 3 <nil>}"},
      {"a: yes", "yes"},
      {"a: 'true'", "true"},
      {"a: ~", "<nil>"},
      {"a: 1.5", "1.5"},
      {"a: [1, x, {k: v}]", "[1 x map[k:v]]"},
      {"a: 2001-12-14", "2001-12-14"},
      {"b: on\ni: 1_000\nf: 7", "{true 1000 0 0 7 0  <nil> <nil>}"},
      {"i: 1.0\nu: 3.0", "{false 1 0 3 0 0  <nil> <nil>}"},
      {"i: 2000.9",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `2000.9` into int"},
      {"u: 0.5", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `0.5` into uint32"},
      {"s: 1.10\nf: -.5e1", "{false 0 0 0 -5 0 1.10 <nil> <nil>}"},
      {"i8: 128", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `128` into int8"},
      {"u: -1", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `-1` into uint32"},
      {"b: 'true'", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `true` into bool"},
      {"i: \"12\"", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `12` into int"},
      {"i: a long text here",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `a long ...` into int"},
      {"b: 1", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
      {"s: [a]", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
  };
  for (const auto& c : cases) {
    Scalars s;
    Error err = yaml::Unmarshal(c.doc, s);
    std::string got;
    if (err) {
      got = err.message();
    } else if (std::string_view(c.doc).substr(0, 2) == "a:") {
      got = rt::ValueOf(s.A).Text();
    } else {
      got = Sprintf("%v", s);
    }
    EXPECT_EQ(got, c.want) << c.doc;
  }
  Scalars s;
  // The pointer field is allocated to hold 9, and .inf decodes to infinity.
  ASSERT_FALSE(yaml::Unmarshal("p: 9\nf: .inf", s));
  EXPECT_EQ(*s.P, 9);
  EXPECT_TRUE(std::isinf(s.F));
}

TEST(YamlDecodeTest, ReportsSyntaxErrorsWithTheirLine) {
  Config c;
  Error err = yaml::Unmarshal("cluster:\n  nodes: [a, b\nssh: x\n", c);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("yaml: line ", 0), 0u) << err.message();
  // Texts go-yaml gives where yaml-cpp's own would mislead; go-yaml leaves out a first line.
  auto nested = [](size_t levels) {
    std::string doc;
    for (size_t i = 0; i < levels; ++i) doc += std::string(i, ' ') + "a:\n";
    return doc;
  };
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"cluster:\n\tnodes: []\n", "yaml: line 2: found character that cannot start any token"},
      {"a:\n  b: 1\n\tc: 2\n", "yaml: line 3: found character that cannot start any token"},
      {"a:\n    b:\n\t\tc: 1\n", "yaml: line 3: found character that cannot start any token"},
      {"\ta: 1\n", "yaml: found character that cannot start any token"},
      {"a: |\n  x\n\ty\n", "yaml: line 3: found character that cannot start any token"},
      {"\n\n" + std::string(600, '[') + std::string(600, ']') + "\n",
       "yaml: line 3: exceeded max depth of 500"},
      {nested(600), "yaml: line 499: exceeded max depth of 500"},
  };
  for (const auto& tc : cases) {
    rt::Any any;
    EXPECT_EQ(yaml::Unmarshal(tc.doc, rt::ValueOf(any)).message(), tc.want) << tc.doc.substr(0, 30);
  }
  // Tabs are fine inside flow collections and after the indentation.
  rt::Any any;
  // Tabs inside a flow list and after "y:" are accepted.
  EXPECT_FALSE(yaml::Unmarshal("x: [1,\n\t2]\ny:\t3\n", rt::ValueOf(any)));
  err = yaml::Unmarshal("a: 1\na: 2\n", c);
  EXPECT_EQ(err.message(),
            "yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 1");
}

TEST(YamlDecodeTest, AliasesMergesAndTheirLimits) {
  std::map<std::string, Profile> profiles;
  // "other" merges user and port from b but its own port 2222 wins; "copy" is the plain alias.
  ASSERT_FALSE(yaml::Unmarshal(R"(base: &b {user: root, port: 22}
other:
  <<: *b
  port: 2222
copy: *b
)",
                               profiles));
  EXPECT_EQ(profiles.at("other").User, "root");
  EXPECT_EQ(profiles.at("other").Port, 2222);
  EXPECT_EQ(profiles.at("copy").Port, 22);

  rt::Any any;
  EXPECT_EQ(yaml::Unmarshal("a: &a [*a]\n", rt::ValueOf(any)).message(),
            "yaml: anchor 'a' value contains itself");
  // An alias before its anchor, or of none, is unknown.
  EXPECT_EQ(yaml::Unmarshal("a: 1\nb: [*later, x]\nc: &later 2\n", rt::ValueOf(any)).message(),
            "yaml: line 2: unknown anchor 'later' referenced");
  EXPECT_EQ(yaml::Unmarshal("base: &b {user: root}\nother:\n  <<: *bb\n", profiles).message(),
            "yaml: line 3: unknown anchor 'bb' referenced");

  // A billion laughs: rejected quickly instead of expanded.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c, ++prev) {
    laughs += Sprintf("%c: &%c [*%c, *%c, *%c, *%c, *%c, *%c, *%c, *%c, *%c, *%c]\n", c, c, prev,
                      prev, prev, prev, prev, prev, prev, prev, prev, prev);
  }
  EXPECT_EQ(yaml::Unmarshal(laughs, rt::ValueOf(any)).message(),
            "yaml: document contains excessive aliasing");
}

struct Holder {
  rt::Any V;
};
DROVO_RT_RECORD(Holder)
void DescribeRt(rt::RecordDescriber<Holder>& d) {
  d.Named("example.com/t", "YAMLConfig");
  d.Field("V", &Holder::V);
}

struct Plugin {
  Holder Config;
};
DROVO_RT_RECORD(Plugin)
void DescribeRt(rt::RecordDescriber<Plugin>& d) {
  d.Named("example.com/t", "Plugin");
  d.Field("Config", &Plugin::Config, R"(yaml:"config")");
}

TEST(YamlDecodeTest, CustomDecodersDecodeNestedNodesLeniently) {
  // A holder decodes its section into the value it holds (a pointer to a record).
  yaml::SetDecoder(rt::TypeOf<Holder>(), [](const yaml::Node& node, rt::Value target) -> Error {
    rt::Value held = target.FieldByName("V").Elem();
    if (!held.valid()) return Error();
    return node.Decode(held);
  });
  Plugin p;
  auto profile = std::make_shared<Profile>();
  p.Config.V = rt::MakeAny(profile);
  // The outer call is strict, yet "unknown" is not reported because Node::Decode is lenient; the
  // port error carries the shared prefix and so joins the outer list.
  Error err =
      yaml::Unmarshal("config:\n  user: u\n  unknown: 1\n  port: x\n", p, {.known_fields = true});
  EXPECT_EQ(err.message(),
            "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `x` into int");
  EXPECT_EQ(profile->User, "u");

  yaml::SetDecoder(rt::TypeOf<Holder>(), [](const yaml::Node& node, rt::Value) -> Error {
    return Errorf("custom failure at line %d", node.line);
  });
  // A message without the prefix is fatal and is returned unchanged.
  EXPECT_EQ(yaml::Unmarshal("config: {}\n", p).message(), "custom failure at line 1");
  yaml::SetDecoder(rt::TypeOf<Holder>(), nullptr);
}

struct Inline {
  SSHTarget Target;
  std::map<std::string, rt::Any> Rest;
  std::string Skipped;
  std::string Plain;
};
DROVO_RT_RECORD(Inline)
void DescribeRt(rt::RecordDescriber<Inline>& d) {
  d.Named("example.com/t", "Inline");
  // Target's keys host and profile are read at this level, Rest collects every key that matches no
  // field, "-" removes Skipped from the keys, and Plain is found as "plain".
  d.Field("Target", &Inline::Target, R"(yaml:",inline")");
  d.Field("Rest", &Inline::Rest, R"(yaml:",inline")");
  d.Field("Skipped", &Inline::Skipped, R"(yaml:"-")");
  d.Field("Plain", &Inline::Plain);
}

TEST(YamlDecodeTest, InlineSkipAndDefaultKeys) {
  Inline in;
  Error err = yaml::Unmarshal("host: h\nprofile: p\nplain: x\nskipped: y\nother: 3\n", in);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(in.Target, (SSHTarget{"h", "p"}));
  EXPECT_EQ(in.Plain, "x");
  EXPECT_EQ(in.Skipped, "");
  // "skipped" matches no field, so it lands in Rest.
  EXPECT_EQ(rt::ValueOf(in.Rest).Text(), "map[other:3 skipped:y]");
}

TEST(YamlDecodeTest, DecoderReadsDocumentsInTurn) {
  // Two documents separated by "---" are read one per Decode call.
  yaml::Decoder decoder("a: 1\n---\na: 2\n");
  std::map<std::string, long> m;
  ASSERT_FALSE(decoder.Decode(rt::ValueOf(m)));
  EXPECT_EQ(m["a"], 1);
  ASSERT_FALSE(decoder.Decode(rt::ValueOf(m)));
  EXPECT_EQ(m["a"], 2);
  EXPECT_TRUE(decoder.Decode(rt::ValueOf(m)).Is(yaml::Decoder::kEOF));
  // An empty document changes nothing.
  EXPECT_FALSE(yaml::Unmarshal("", m));
  EXPECT_EQ(m["a"], 2);
}

// Expected values are go-yaml v3's, except where a comment says otherwise.
TEST(YamlDecodeTest, DynamicValuesAndTags) {
  struct Case {
    const char* doc;
    const char* want;      // %v of the decoded value, or the error text
    const char* map_type;  // type held for a top-level mapping
  } cases[] = {
      {"1: a\nb: 2\n", "map[1:a b:2]", "map[interface {}]interface {}"},
      {"a: 1\n<<: {b: 2}\n", "map[a:1 b:2]", "map[string]interface {}"},
      {"~: a\n", "map[<nil>:a]", "map[interface {}]interface {}"},
      {"!!binary gIGC: 1\n", "map[\x80\x81\x82:1]", "map[interface {}]interface {}"},
      {"a: !!binary gIGC\n", "map[a:\x80\x81\x82]", ""},
      {"a: !!binary |\n  gI\n  GC\n", "map[a:\x80\x81\x82]", ""},
      {"a: ! 12\nb: !!str 12\nc: !!int '12'\nd: '12'\ne: |\n  12\n",
       "map[a:12 b:12 c:12 d:12 e:12\n]", ""},
      {"a: !!binary ==\n", "yaml: !!binary value contains invalid base64 data", ""},
      {"a: !!binary Z IGC\n", "yaml: !!binary value contains invalid base64 data", ""},
      // Timestamps stay text (go-yaml gives time.Time; there is no time type here).
      {"a: 2001-12-14\nb: 2001-12-14 21:59:43.10\n", "map[a:2001-12-14 b:2001-12-14 21:59:43.10]",
       ""},
      // Keys differing in type only are different keys (go-yaml reports the second as a repeated
      // key, yet writes such maps itself).
      {"1: a\n\"1\": b\n", "map[1:a 1:b]", "map[interface {}]interface {}"},
      {"!!binary YQ==: 1\nYQ==: 2\n", "map[YQ==:2 a:1]", "map[interface {}]interface {}"},
      {"'a': 1\na: 2\n",
       "yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 1", ""},
  };
  for (const auto& c : cases) {
    rt::Any any;
    Error err = yaml::Unmarshal(c.doc, rt::ValueOf(any));
    EXPECT_EQ(err ? err.message() : rt::ValueOf(any).Text(), c.want) << c.doc;
    // An empty map_type skips the check on the held type.
    if (*c.map_type) {
      ASSERT_FALSE(any.IsNil()) << c.doc;
      EXPECT_EQ(any.type()->String(), c.map_type) << c.doc;
    }
  }
}

struct Typed {
  long I = 0;
  std::vector<unsigned char> B;
  std::string S;
};
DROVO_RT_RECORD(Typed)
void DescribeRt(rt::RecordDescriber<Typed>& d) {
  d.Named("example.com/t", "Typed");
  d.Field("I", &Typed::I);
  d.Field("B", &Typed::B);
  d.Field("S", &Typed::S);
}

TEST(YamlDecodeTest, BinaryAndTimestampsIntoTypedFields) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"s: !!binary gIGC\n", ""},
      {"b: !!binary gIGC\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!binary `gIGC` into []uint8"},
      {"i: !!binary gIGC\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!binary `gIGC` into int"},
      {"i: 2001-12-14\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!timestamp `2001-12-14` into int"},
      {"i: 2001-2-30\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `2001-2-30` into int"},
      {"i: |\n  12\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `12\n` into int"},
      {"b: [1, 255]\n", ""},
  };
  for (const auto& c : cases) {
    Typed t;
    EXPECT_EQ(yaml::Unmarshal(c.doc, t).message(), c.want) << c.doc;
  }
  Typed t;
  ASSERT_FALSE(yaml::Unmarshal("s: !!binary gIGC\nb: [1, 255]\n", t));
  EXPECT_EQ(t.S, "\x80\x81\x82");
  EXPECT_EQ(t.B, (std::vector<unsigned char>{1, 255}));
}

struct StyleProbe {};
DROVO_RT_RECORD(StyleProbe)
void DescribeRt(rt::RecordDescriber<StyleProbe>& d) { d.Named("example.com/t", "StyleProbe"); }

TEST(YamlDecodeTest, NodesTellScalarStylesApart) {
  std::vector<std::string> seen;
  yaml::SetDecoder(rt::TypeOf<StyleProbe>(), [&seen](const yaml::Node& node, rt::Value) {
    // Odd positions are the values, so one entry is recorded per key of the probed mapping.
    for (size_t i = 1; i < node.content.size(); i += 2) {
      const yaml::Node* n = node.content[i];
      seen.push_back(Sprintf("%d %s %s", static_cast<int>(n->style), n->tag, n->ShortTag()));
    }
    return Error();
  });
  StyleProbe probe;
  ASSERT_FALSE(yaml::Unmarshal(
      "a: 'x'\nb: \"y\"\nc: |\n  l\nd: >\n  f\ne: !!str &x # note\n  'z'\nf: [1]\ng: {a: 1}\n"
      "h: ! 1\ni: plain\nj: !!binary |\n  gIGC\n",
      probe));
  yaml::SetDecoder(rt::TypeOf<StyleProbe>(), nullptr);
  using S = yaml::Node::Style;
  auto want = [](S style, const char* tag, const char* short_tag) {
    return Sprintf("%d %s %s", static_cast<int>(style), tag, short_tag);
  };
  // The tagged, anchored and commented e keeps its quoted style and its !!str tag; h's bare "!" is
  // recorded as an empty tag yet resolves to !!int.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      want(S::kSingleQuoted, "", "!!str"),
                      want(S::kDoubleQuoted, "", "!!str"),
                      want(S::kLiteral, "", "!!str"),
                      want(S::kFolded, "", "!!str"),
                      want(S::kSingleQuoted, "!!str", "!!str"),
                      want(S::kFlow, "", "!!seq"),
                      want(S::kFlow, "", "!!map"),
                      want(S::kPlain, "", "!!int"),
                      want(S::kPlain, "", "!!str"),
                      want(S::kLiteral, "!!binary", "!!binary"),
                  }));
  // Byte order marks do not shift what is read.
  rt::Any any;
  ASSERT_FALSE(
      yaml::Unmarshal("\xEF\xBB\xBF"
                      "a: '1'\nb: 2\n",
                      rt::ValueOf(any)));
  EXPECT_EQ(rt::ValueOf(any).Text(), "map[a:1 b:2]");
  // The quoted '1' stays a string in the dynamic map and is not resolved as an int.
  EXPECT_EQ(rt::ValueOf(any).Elem().MapIndex(rt::MakeAny(std::string("a")).value()).Elem().kind(),
            rt::Kind::kString);
}

}  // namespace
}  // namespace drovo::codec_test
