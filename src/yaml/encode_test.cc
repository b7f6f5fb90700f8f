/*
 * Checks the encoder's exact output against expected YAML, and where the text should read back,
 * decodes it again and compares it with the input. Cases cover record layout and indentation,
 * quoting of text that would resolve to another type, scalars and empty collections, natural key
 * order, custom encoders, !!binary and long keys, and float keys of dynamic maps.
 * CustomEncodersAndDynamicValues registers encoders in the process-wide registry and removes its
 * own at the end, so later tests see none.
 */
#include <gtest/gtest.h>

#include "test_types.h"
#include "yaml/yaml.h"

namespace drovo::codec_test {
namespace {

// The profiles come out p2 before p10, natural order rather than byte order. Empty text is dropped
// for some fields, such as bastion and n1's advertise-address, while n2's empty host and profile
// are written as "".
TEST(YamlEncodeTest, WritesConfigurationWithFourSpaceIndent) {
  Config c;
  c.SSH = std::make_shared<SSHConfig>();
  c.SSH->Profiles["p10"] = Profile{"", "root", 22};
  c.SSH->Profiles["p2"] = Profile{"b", "u", 2222};
  c.Cluster.Nodes.push_back(Node{"n1", "", {"master", "worker"}, SSHTarget{"10.0.0.1", "p2"}});
  c.Cluster.Nodes.push_back(Node{"n2", "10.0.0.3", {}, SSHTarget{}});
  // The expected text has no top-level roles key, so this member is not written.
  c.roles = {"never written"};
  auto text = yaml::Marshal(c);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, R"(ssh:
    profiles:
        p2:
            bastion: b
            user: u
            port: 2222
        p10:
            user: root
            port: 22
cluster:
    nodes:
        - name: n1
          roles:
            - master
            - worker
          ssh:
            host: 10.0.0.1
            profile: p2
        - name: n2
          advertise-address: 10.0.0.3
          roles: []
          ssh:
            host: ""
            profile: ""
)");
  Config back;
  // Unmarshal returns an Error that tests false when decoding succeeded. known_fields makes any
  // key the encoder invented a failure.
  ASSERT_FALSE(yaml::Unmarshal(*text, back, {.known_fields = true}));
  EXPECT_EQ(back.Cluster.Nodes, c.Cluster.Nodes);
  EXPECT_EQ(back.SSH->Profiles.at("p2").Bastion, "b");
}

// Each case pins both the chosen style and, except for the binary one, that the text reads back to
// the same string. Single quotes, double quotes with escapes, and "|-" against "|" for a trailing
// line break all come from the emitter.
TEST(YamlEncodeTest, QuotesTextThatWouldReadBackDifferently) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", "plain\n"},
      {"true", "\"true\"\n"},
      {"yes", "\"yes\"\n"},
      {"123", "\"123\"\n"},
      {"1.5", "\"1.5\"\n"},
      {"", "\"\"\n"},
      {"null", "\"null\"\n"},
      {"~", "\"~\"\n"},
      {"1:20", "\"1:20\"\n"},
      {"2001-12-14", "\"2001-12-14\"\n"},
      {"a: b", "'a: b'\n"},
      {"- x", "'- x'\n"},
      {"#x", "'#x'\n"},
      {" lead", "' lead'\n"},
      {"it's", "it's\n"},
      {"tab\there", "\"tab\\there\"\n"},
      {"two\nlines", "|-\n    two\n    lines\n"},
      {"ends\n", "|\n    ends\n"},
      {"a: x\"y", "'a: x\"y'\n"},
      {"<<", "\"<<\"\n"},  // go-yaml writes it plain, and reads that back as a merge key
      {"héllo", "héllo\n"},
      {std::string("bin\xff", 4), "!!binary Ymlu/w==\n"},
  };
  for (const auto& c : cases) {
    auto text = yaml::Marshal(c.in);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.want) << c.in;
    std::string back;
    // The fourth-byte test picks out only the invalid-UTF-8 case, which is not read back here.
    if (c.in.size() < 4 || c.in[3] != '\xff') {
      ASSERT_FALSE(yaml::Unmarshal(*text, back)) << *text;
      EXPECT_EQ(back, c.in);
    }
  }
}

// Zero and nil members are all written, not omitted. 1e6 shows the exponent form "1e+06", and the
// float32 0.1 prints at its own precision.
TEST(YamlEncodeTest, ScalarsNilsAndEmptyCollections) {
  Scalars s;
  s.F = 1e6;
  s.F32 = 0.1f;
  s.I8 = -3;
  auto text = yaml::Marshal(s);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "b: false\ni: 0\ni8: -3\nu: 0\nf: 1e+06\nf32: 0.1\ns: \"\"\na: null\np: null\n");
  std::map<std::string, std::vector<long>> empty;
  // An empty map or sequence is written in flow form, as "{}" or "[]", even where a block would
  // otherwise follow.
  EXPECT_EQ(*yaml::Marshal(empty), "{}\n");
  empty["k"] = {};
  EXPECT_EQ(*yaml::Marshal(empty), "k: []\n");
  std::vector<std::vector<long>> nested = {{1, 2}, {3}};
  EXPECT_EQ(*yaml::Marshal(nested), "- - 1\n  - 2\n- - 3\n");
  std::map<std::string, std::string> multi = {{"k", "a\nb"}};
  EXPECT_EQ(*yaml::Marshal(std::vector<std::map<std::string, std::string>>{multi}),
            "- k: |-\n    a\n    b\n");
  // Literal blocks that start with a blank or a line break carry their indentation, counted from
  // the enclosing collection (go-yaml writes "- |4" here, which does not read back).
  std::vector<std::string> leading = {"\nx\n", " a\nb"};
  auto blocks = yaml::Marshal(leading);
  ASSERT_TRUE(blocks.ok());
  EXPECT_EQ(*blocks, "- |2\n\n  x\n- |2-\n   a\n  b\n");
  std::vector<std::string> back;
  ASSERT_FALSE(yaml::Unmarshal(*blocks, back)) << *blocks;
  EXPECT_EQ(back, leading);
  // In a map the indentation indicator is 4, the full four-space step.
  EXPECT_EQ(*yaml::Marshal(std::map<std::string, std::string>{{"k", "\nx\n"}}), "k: |4\n\n    x\n");
}

// "B" precedes every lower-case key by code point. a1, a2 and a10 follow the digit runs' values,
// and -1 sorts before 10 numerically. The value y is quoted and x is not, as StringNode decides.
TEST(YamlEncodeTest, SortsMapKeysNaturally) {
  std::map<std::string, long> m = {{"a10", 1}, {"a2", 2}, {"a1", 3}, {"B", 4}, {"b", 5}};
  EXPECT_EQ(*yaml::Marshal(m), "B: 4\na1: 3\na2: 2\na10: 1\nb: 5\n");
  std::map<long, std::string> ints = {{10, "x"}, {-1, "y"}};
  EXPECT_EQ(*yaml::Marshal(ints), "-1: \"y\"\n10: x\n");
}

// Bootstrap holds a pointer to a Profile behind a dynamic value. Without an encoder it is written
// as a mapping; with one it becomes the User text. A failing encoder's error message reaches the
// caller unchanged, and nullptr unregisters the encoder.
TEST(YamlEncodeTest, CustomEncodersAndDynamicValues) {
  struct Wrapper {};
  ClusterConfig c;
  c.Bootstrap = rt::MakeAny(std::make_shared<Profile>(Profile{"", "u", 1}));
  EXPECT_EQ(*yaml::Marshal(c), "bootstrap:\n    user: u\n    port: 1\nnodes: []\n");
  yaml::SetEncoder(rt::TypeOf<Profile>(), [](rt::Value v) -> Result<rt::Any> {
    return rt::MakeAny(std::string(v.FieldByName("User").String()));
  });
  EXPECT_EQ(*yaml::Marshal(c), "bootstrap: u\nnodes: []\n");
  yaml::SetEncoder(rt::TypeOf<Profile>(),
                   [](rt::Value) -> Result<rt::Any> { return Error::New("no"); });
  EXPECT_EQ(yaml::Marshal(c).error().message(), "no");
  yaml::SetEncoder(rt::TypeOf<Profile>(), nullptr);
}

// Expected texts are go-yaml v3's, except where a comment says otherwise.
TEST(YamlEncodeTest, BinaryTextLongKeysAndTimestamps) {
  // 60 bytes encode to 80 base64 characters, broken into 70 and 10. 52 bytes give 72 characters
  // ending in "==", broken into 70 and 2. Keys of 129 characters take the explicit "? " form.
  const std::string bin60(60, '\xff'), bin52(52, '\xff');
  const std::string line70(70, '/');
  const std::string k129(129, 'k'), j129(129, 'j');
  EXPECT_EQ(*yaml::Marshal(std::map<std::string, std::string>{{"k", bin60}}),
            "k: !!binary |\n    " + line70 + "\n    //////////\n");
  EXPECT_EQ(*yaml::Marshal(std::map<std::string, std::string>{{"k", bin52}}),
            "k: !!binary |\n    " + line70.substr(1) + "w\n    ==\n");
  EXPECT_EQ(*yaml::Marshal(std::map<std::string, std::string>{{bin60, "v"}}),
            "? !!binary |\n    " + line70 + "\n    //////////\n: v\n");
  std::map<std::string, rt::Any> keys;
  keys["a\nb"] = rt::MakeAny(std::string("v"));
  keys[k129] = rt::MakeAny(std::map<std::string, long>{{"x", 1}});
  keys[j129] = rt::MakeAny(std::vector<long>{1, 2});
  EXPECT_EQ(*yaml::Marshal(keys), "? |-\n    a\n    b\n: v\n? " + j129 + "\n:   - 1\n    - 2\n? " +
                                      k129 + "\n:   x: 1\n");
  EXPECT_EQ(*yaml::Marshal(
                std::map<std::string, std::map<std::string, std::string>>{{"n", {{k129, "v"}}}}),
            "\"n\":\n    ? " + k129 + "\n    : v\n");
  // go-yaml writes literal blocks after "- " and "? " whose lines yaml-cpp cannot read (not
  // indented past the tag): the text is double-quoted there.
  const std::string quoted52 = "!!binary \"" + line70.substr(1) + "w\\n==\\n\"";
  EXPECT_EQ(*yaml::Marshal(std::vector<std::string>{bin52}), "- " + quoted52 + "\n");
  EXPECT_EQ(*yaml::Marshal(std::vector<std::map<std::string, std::string>>{{{bin52, "x"}}}),
            "- ? " + quoted52 + "\n  : x\n");
  EXPECT_EQ(*yaml::Marshal(std::vector<std::map<std::string, std::string>>{{{"k", bin52}}}),
            "- k: !!binary |\n    " + line70.substr(1) + "w\n    ==\n");
  EXPECT_EQ(*yaml::Marshal(std::map<std::array<long, 2>, std::string>{{{1, 2}, "x"}}),
            "?   - 1\n    - 2\n: x\n");
  // Only the texts the resolver reads as timestamps are quoted; the expected list pins which ones.
  EXPECT_EQ(*yaml::Marshal(std::vector<std::string>{"2001-12-14t21:59:43.10-05:00",
                                                    "2001-12-14 21:59:43.10 -5", "2001-2-30",
                                                    "2004-2-29", "2001-12-14 21:59:43"}),
            "- \"2001-12-14t21:59:43.10-05:00\"\n- 2001-12-14 21:59:43.10 -5\n- 2001-2-30\n"
            "- \"2004-2-29\"\n- \"2001-12-14 21:59:43\"\n");

  // Round trips through dynamic values.
  for (const char* doc : {"!!binary /w==: v\n/w==: w\n", "1: a\n\"1\": b\n"}) {
    rt::Any any;
    ASSERT_FALSE(yaml::Unmarshal(doc, rt::ValueOf(any))) << doc;
    auto text = yaml::Marshal(any);
    ASSERT_TRUE(text.ok());
    rt::Any back;
    ASSERT_FALSE(yaml::Unmarshal(*text, rt::ValueOf(back))) << *text;
    EXPECT_EQ(*yaml::Marshal(back), *text);
    EXPECT_EQ(rt::ValueOf(back).Elem().Len(), 2u) << *text;
  }
}

// The long key 1 sorts before the tagged 1.0 because equal numbers fall back to kind order, and
// 1.5 follows by value.
TEST(YamlEncodeTest, FloatKeysOfDynamicMapsKeepTheirType) {
  // go-yaml writes both keys as "1" and cannot read its output back; the float key is tagged.
  std::map<rt::Any, rt::Any> m;
  m[rt::MakeAny(1.0)] = rt::MakeAny(std::string("a"));
  m[rt::MakeAny(long{1})] = rt::MakeAny(std::string("b"));
  m[rt::MakeAny(1.5)] = rt::MakeAny(std::string("c"));
  auto text = yaml::Marshal(m);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "1: b\n!!float 1: a\n1.5: c\n");
  rt::Any back;
  ASSERT_FALSE(yaml::Unmarshal(*text, rt::ValueOf(back)));
  EXPECT_EQ(rt::ValueOf(back).Elem().Len(), 3u);
  // With double keys the key type is not an interface, so no tag is added.
  EXPECT_EQ(*yaml::Marshal(std::map<double, long>{{1.0, 2}}), "1: 2\n");
}

}  // namespace
}  // namespace drovo::codec_test
