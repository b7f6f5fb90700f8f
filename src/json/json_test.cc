/*
 * Exercises the JSON codec on records described to the reflection layer: encoding against
 * encoding/json's expected text, decoding into existing values, syntax errors with offsets, type
 * errors, embedded records with the ,string option, round trips, and per-type encoders and
 * decoders. Each record is a plain struct registered with DROVO_RT_RECORD and described by a
 * DescribeRt overload that gives its package path, its name and its fields with their tags.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rt/native.h"

namespace drovo::json_test {
namespace {

// Step's tags cover each naming case: explicit names, no tag (Count, lower), omitempty, "-", and
// an omitempty tag with an empty name, which keeps the declared name "Empty". Next points to the
// same type so that nesting and null can be tested.
struct Step {
  std::string Name;
  bool Done = false;
  long Count = 0;
  double Ratio = 0;
  std::vector<std::string> Tags;
  std::map<std::string, long> Marks;
  std::shared_ptr<Step> Next;
  std::string Hidden;
  std::string Empty;
  // Set in the encoding test but absent from its expected text.
  std::string lower;
  bool operator==(const Step&) const = default;
};
DROVO_RT_RECORD(Step)
void DescribeRt(rt::RecordDescriber<Step>& d) {
  d.Named("example.com/drovo/pkg/state", "Step");
  d.Field("Name", &Step::Name, R"(json:"name")");
  d.Field("Done", &Step::Done, R"(json:"done")");
  d.Field("Count", &Step::Count);
  d.Field("Ratio", &Step::Ratio, R"(json:"ratio,omitempty")");
  d.Field("Tags", &Step::Tags, R"(json:"tags")");
  d.Field("Marks", &Step::Marks, R"(json:"marks,omitempty")");
  d.Field("Next", &Step::Next, R"(json:"next")");
  d.Field("Hidden", &Step::Hidden, R"(json:"-")");
  d.Field("Empty", &Step::Empty, R"(json:",omitempty")");
  d.Field("lower", &Step::lower);
}

// Neither field has a tag, so their JSON names are "State" and "Others"; the decode test reaches
// them through lowercase keys by the case-insensitive match.
struct Holder {
  rt::Any State;
  std::map<std::string, rt::Any> Others;
};
DROVO_RT_RECORD(Holder)
void DescribeRt(rt::RecordDescriber<Holder>& d) {
  d.Named("example.com/t", "Holder");
  d.Field("State", &Holder::State);
  d.Field("Others", &Holder::Others);
}

TEST(JsonEncodeTest, FollowsEncodingJson) {
  Step s;
  s.Name = "<a&b>";
  s.Done = true;
  s.Count = -3;
  s.Tags = {"x", "\u2028\t\x01"};
  s.Marks = {{"z", 1}, {"a", 2}};
  s.Hidden = "h";
  s.lower = "l";
  s.Next = std::make_shared<Step>();
  s.Next->Ratio = 1e21;
  // The expected text drops Hidden ("-"), lower, the empty Empty, the zero outer Ratio and the
  // empty inner Marks; the outer Marks comes out sorted, and the inner nil Tags and Next are null.
  auto text = json::Marshal(s);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(
      *text,
      R"({"name":"\u003ca\u0026b\u003e","done":true,"Count":-3,"tags":["x","\u2028\t\u0001"],)"
      R"("marks":{"a":2,"z":1},"next":{"name":"","done":false,"Count":0,"ratio":1e+21,)"
      R"("tags":null,"next":null}})");

  // Go switches to exponent form below 1e-6 or at 1e21 and above, with the exponent's leading zero
  // dropped: 1e20 is written in full, 1e-7 as "1e-7", 0.000001 stays plain, and -0 keeps its sign.
  struct Case {
    double f;
    const char* want;
  } floats[] = {{1.5, "1.5"},   {1e20, "100000000000000000000"},
                {1e-7, "1e-7"}, {0.000001, "0.000001"},
                {-0.0, "-0"},   {123456789, "123456789"}};
  for (const auto& c : floats) EXPECT_EQ(*json::Marshal(c.f), c.want);
  EXPECT_EQ(json::Marshal(std::nan("")).error().message(), "json: unsupported value: NaN");
  // A []uint8 list becomes base64 text: the bytes 'h', 'i', '!' give "aGkh".
  EXPECT_EQ(*json::Marshal(std::vector<unsigned char>{'h', 'i', '!'}), R"("aGkh")");
  // Integer map keys are written as strings and sorted as text, so "10" comes before "9".
  EXPECT_EQ(*json::Marshal(std::map<long, bool>{{10, true}, {9, false}}),
            R"({"10":true,"9":false})");
  // The invalid byte 0xFF is replaced by U+FFFD, written as an escape.
  EXPECT_EQ(*json::Marshal(std::string("bad\xff")), R"("bad\ufffd")");
  // An empty dynamic value encodes as null.
  EXPECT_EQ(*json::Marshal(rt::Any()), "null");
}

TEST(JsonDecodeTest, MatchesFieldsAndFillsInPlace) {
  Step s;
  s.Next = std::make_shared<Step>();
  // The raw pointer is kept to check that decoding fills the existing record instead of allocating
  // a new one.
  Step* next = s.Next.get();
  s.Next->Tags = {"keep"};
  s.Hidden = "kept";
  // The input covers case-insensitive matching ("NAME", "count"), an unknown member with nested
  // content that is skipped, filling the existing Next in place, and "Hidden", which is not
  // decoded because its tag is "-".
  ASSERT_FALSE(json::Unmarshal(R"({"NAME":"n","done":true,"count":7,"unknown":{"a":[1,2]},
      "next":{"ratio":0.5},"Hidden":"x","marks":{"m":1},"tags":["a","b"]})",
                               s));
  EXPECT_EQ(s.Name, "n");
  EXPECT_TRUE(s.Done);
  EXPECT_EQ(s.Count, 7);
  EXPECT_EQ(s.Next.get(), next);
  EXPECT_EQ(next->Ratio, 0.5);
  // Members absent from the input leave fields as they were, so the inner Tags keeps its old
  // content.
  EXPECT_EQ(next->Tags, std::vector<std::string>{"keep"});
  EXPECT_EQ(s.Hidden, "kept");
  EXPECT_EQ(s.Marks.at("m"), 1);
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"a", "b"}));
  // null sets a pointer to nil and a list to empty.
  ASSERT_FALSE(json::Unmarshal(R"({"next":null,"tags":null})", s));
  EXPECT_FALSE(s.Next);
  EXPECT_TRUE(s.Tags.empty());

  // A record field holding a pointer in a dynamic value is filled through it; map entries
  // are fresh values, as in encoding/json.
  Holder h;
  auto record = std::make_shared<Step>();
  h.State = rt::MakeAny(record);
  h.Others["other"] = rt::MakeAny(std::make_shared<Step>());
  // "state" and "others" match the untagged fields without regard to case.
  ASSERT_FALSE(json::Unmarshal(R"({"state":{"name":"b"},"others":{"other":{"x":1.5}}})", h));
  EXPECT_EQ(record->Name, "b");
  // The map entry's pointer is not followed; the entry becomes a fresh generic map, which prints
  // as map[x:1.5].
  EXPECT_EQ(rt::ValueOf(h.Others["other"]).Text(), "map[x:1.5]");
}

// Each case pairs the message with the offset where scanning stopped; at the end of input the
// offset is the input's length, for example 6 for {"a":1.
TEST(JsonDecodeTest, SyntaxErrorsAsEncodingJsonWithOffsets) {
  struct Case {
    const char* in;
    const char* want;
    size_t offset;
  } cases[] = {
      {"", "unexpected end of JSON input", 0},
      {"{\"a\":1", "unexpected end of JSON input", 6},
      {"x", "invalid character 'x' looking for beginning of value", 0},
      {"{\"a\" 1}", "invalid character '1' after object key", 5},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair", 7},
      {"[1 2]", "invalid character '2' after array element", 3},
      {"{1:2}", "invalid character '1' looking for beginning of object key string", 1},
      {"1 2", "invalid character '2' after top-level value", 2},
      {"\"a\tb\"", "invalid character '\\t' in string literal", 2},
      {"\"\\x\"", "invalid character 'x' in string escape code", 2},
      {"-a", "invalid character 'a' in numeric literal", 1},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal", 2},
      {"tru", "unexpected end of JSON input", 3},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')", 2},
  };
  for (const auto& c : cases) {
    Step s;
    // Starting from 99 shows that the offset is written on every error.
    size_t offset = 99;
    EXPECT_EQ(json::Unmarshal(c.in, s, &offset).message(), c.want) << c.in;
    EXPECT_EQ(offset, c.offset) << c.in;
  }
  // 20000 opening brackets go past the 10000-level nesting limit, reported at the bracket that
  // would open one level too many.
  std::string deep(20000, '[');
  rt::Any any;
  EXPECT_EQ(json::Unmarshal(deep, rt::ValueOf(any)).message(),
            "invalid character '[' exceeded max depth");
}

TEST(JsonDecodeTest, TypeErrorsKeepDecodingAndReportTheFirst) {
  Step s;
  // Three members mismatch (count as a string, next.done as a number, tags as an object); decoding
  // still sets Name, and only the first mismatch is returned.
  Error err = json::Unmarshal(R"({"count":"x","name":"n","next":{"done":1},"tags":{}})", s);
  EXPECT_EQ(err.message(),
            "json: cannot unmarshal string into Go struct field Step.Count of type int");
  EXPECT_EQ(s.Name, "n");
  // The field path joins the names from the top record down: Step, then the JSON name next, then
  // Count.
  err = json::Unmarshal(R"({"next":{"count":1.5}})", s);
  EXPECT_EQ(err.message(),
            "json: cannot unmarshal number 1.5 into Go struct field Step.next.Count of type int");
  // long is reported under Go's name int and signed char as int8; 300 does not fit in int8.
  long n = 0;
  EXPECT_EQ(json::Unmarshal("[1]", n).message(),
            "json: cannot unmarshal array into Go value of type int");
  signed char small = 0;
  EXPECT_EQ(json::Unmarshal("300", small).message(),
            "json: cannot unmarshal number 300 into Go value of type int8");
}

struct BaseRecord {
  std::string ID;
  std::string Kind;
};
DROVO_RT_RECORD(BaseRecord)
void DescribeRt(rt::RecordDescriber<BaseRecord>& d) {
  d.Named("example.com/t", "Base");
  d.Field("ID", &BaseRecord::ID, R"(json:"id")");
  d.Field("Kind", &BaseRecord::Kind);
}

// Derived embeds Base, so Base's fields are promoted: id appears at the top level, while Base's
// Kind is hidden by Derived's own Kind, which is one level shallower.
struct Derived {
  BaseRecord Base;
  std::string Kind;
  long Port = 0;
};
DROVO_RT_RECORD(Derived)
void DescribeRt(rt::RecordDescriber<Derived>& d) {
  d.Named("example.com/t", "Derived");
  d.Embedded("Base", &Derived::Base);
  d.Field("Kind", &Derived::Kind);
  // ",string" writes the number as a JSON string and requires a quoted number when decoding.
  d.Field("Port", &Derived::Port, R"(json:"port,string")");
}

TEST(JsonCodecTest, EmbeddedFieldsAndStringOption) {
  Derived d;
  d.Base.ID = "i";
  d.Base.Kind = "hidden";
  d.Kind = "outer";
  d.Port = 22;
  EXPECT_EQ(*json::Marshal(d), R"({"id":"i","Kind":"outer","port":"22"})");
  Derived back;
  ASSERT_FALSE(json::Unmarshal(*json::Marshal(d), back));
  EXPECT_EQ(back.Base.ID, "i");
  EXPECT_EQ(back.Kind, "outer");
  EXPECT_EQ(back.Port, 22);
  // An unquoted number for a ,string field is rejected with encoding/json's message.
  EXPECT_EQ(json::Unmarshal(R"({"port":22})", back).message(),
            "json: invalid use of ,string struct tag, trying to unmarshal unquoted value into int");
}

TEST(JsonCodecTest, RoundTripsRecords) {
  Step s;
  // Name mixes characters that must be escaped with a non-ASCII one; INT64_MIN and 0.1 check that
  // integers and floats come back exactly.
  s.Name = "a\"b\\c\n\u00e9";
  s.Count = INT64_MIN;
  s.Ratio = 0.1;
  s.Tags = {"", "t"};
  s.Marks = {{"k", 5}};
  s.Next = std::make_shared<Step>();
  s.Next->Name = "inner";
  auto text = json::Marshal(s);
  ASSERT_TRUE(text.ok());
  Step back;
  ASSERT_FALSE(json::Unmarshal(*text, back)) << *text;
  EXPECT_EQ(back.Name, s.Name);
  EXPECT_EQ(back.Count, s.Count);
  EXPECT_EQ(back.Ratio, s.Ratio);
  EXPECT_EQ(back.Tags, s.Tags);
  EXPECT_EQ(back.Marks, s.Marks);
  ASSERT_TRUE(back.Next);
  EXPECT_EQ(back.Next->Name, "inner");
}

struct Version {
  long Major = 0;
  long Minor = 0;
};
DROVO_RT_RECORD(Version)
void DescribeRt(rt::RecordDescriber<Version>& d) {
  d.Named("example.com/t", "Version");
  d.Field("Major", &Version::Major);
  d.Field("Minor", &Version::Minor);
}

struct Release {
  Version V;
  std::shared_ptr<Version> P;
  std::shared_ptr<Version> Q;
  long N = 0;
};
DROVO_RT_RECORD(Release)
void DescribeRt(rt::RecordDescriber<Release>& d) {
  d.Named("example.com/t", "Release");
  d.Field("V", &Release::V, R"(json:"v")");
  d.Field("P", &Release::P, R"(json:"p")");
  d.Field("Q", &Release::Q, R"(json:"q")");
  d.Field("N", &Release::N, R"(json:"n")");
}

// Outputs compared with encoding/json and a Version type with MarshalJSON/UnmarshalJSON methods.
TEST(JsonCodecTest, TypesWithTheirOwnEncoderAndDecoder) {
  const rt::Type* type = rt::TypeOf<Version>();
  std::string mode;
  // Reads a Version's two fields by index; mode selects an error, invalid text, or text with
  // blanks and characters that must be escaped.
  json::SetEncoder(type, [&mode](rt::Value v) -> Result<std::string> {
    if (mode == "err") return Error::New("boom");
    if (mode == "bad") return std::string("x");
    if (mode == "ws") return std::string(" { \"a\" : \"<&>\u2028\" } ");
    return Sprintf("\"%d.%d\"", v.Field(0).Int(), v.Field(1).Int());
  });
  std::vector<std::string> seen;
  // Records every text it receives and stores that text's length in Major, so the checks can tell
  // which text each call was given.
  json::SetDecoder(type, [&seen](std::string_view text, rt::Value v) -> Error {
    seen.emplace_back(text);
    if (text == "\"bad\"") return Error::New("bad version");
    v.Field(0).SetInt(static_cast<int64_t>(text.size()));
    return Error();
  });

  Release r;
  r.V = Version{1, 2};
  r.Q = std::make_shared<Version>(Version{3, 4});
  // P is nil and written as null without calling the encoder; V and the Version behind Q go
  // through it.
  EXPECT_EQ(*json::Marshal(r), R"({"v":"1.2","p":null,"q":"3.4","n":0})");
  mode = "err";
  EXPECT_EQ(json::Marshal(r).error().message(),
            "json: error calling MarshalJSON for type t.Version: boom");
  mode = "bad";
  EXPECT_EQ(json::Marshal(r).error().message(),
            "json: error calling MarshalJSON for type t.Version: invalid character 'x' looking "
            "for beginning of value");
  mode = "ws";
  // The text with blanks comes out compacted, with "<", "&", ">" and U+2028 escaped inside the
  // string.
  EXPECT_EQ(
      *json::Marshal(r),
      R"({"v":{"a":"\u003c\u0026\u003e\u2028"},"p":null,"q":{"a":"\u003c\u0026\u003e\u2028"},"n":0})");

  Release back;
  back.Q = std::make_shared<Version>();
  // V is not a pointer, so the decoder gets "null" for it (Major becomes 4, the length of "null");
  // P is allocated and the decoder gets the raw text with its inner blanks (length 12); "q":null
  // sets Q to nil without a call, so seen holds two texts.
  ASSERT_FALSE(json::Unmarshal(R"({"v": null, "p" : [1, {"a":2}] ,"q":null})", back));
  EXPECT_EQ(seen, (std::vector<std::string>{"null", R"([1, {"a":2}])"}));
  EXPECT_EQ(back.V.Major, 4);
  ASSERT_TRUE(back.P);
  EXPECT_EQ(back.P->Major, 12);
  EXPECT_FALSE(back.Q);
  // The decoder's error ends decoding and wins over an earlier type error.
  EXPECT_EQ(json::Unmarshal(R"({"n":"x","v":"bad","p":1})", back).message(), "bad version");
  // Empty functions remove the registrations, and Version is written field by field again.
  json::SetEncoder(type, nullptr);
  json::SetDecoder(type, nullptr);
  EXPECT_EQ(*json::Marshal(r),
            R"({"v":{"Major":1,"Minor":2},"p":null,"q":{"Major":3,"Minor":4},"n":0})");
}

}  // namespace
}  // namespace drovo::json_test
