// Go storage seen through the reflection layer: the codecs and the assertion engine work on
// records declared in Go, in place.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interp/host.h"
#include "json/json.h"
#include "rt/native.h"
#include "tagverify/tagverify.h"
#include "yaml/yaml.h"

namespace drovo::interp {
namespace {

// Go source of package plug, compiled into the shared instance. Sample's second port has an empty
// name and number 80, so both of its assert tags fail while the first port passes. Level is an
// int8 and a Limits value is a uint16, which sets the decode range errors below. Meta is embedded,
// so its Owner sits at the record's top level. Summary sorts map keys so its text is the same from
// run to run.
const char* const kPlugin = R"go(package plug

import (
	"sort"
	"strconv"
)

type Level int8

type Port struct {
	Name   string `yaml:"name" json:"name" assert:"len(value) > 0" assertError:"needs a name"`
	Number int    `yaml:"number" json:"number" assert:"value >= 1024" assertError:"port too low"`
}

type Meta struct {
	Owner string `yaml:"owner" json:"owner"`
}

type Config struct {
	Meta   `yaml:",inline"`
	Name   string            `yaml:"name" json:"name"`
	Level  Level             `yaml:"level" json:"level"`
	Ratio  float32           `yaml:"ratio" json:"ratio"`
	Ports  []Port            `yaml:"ports" json:"ports"`
	Limits map[string]uint16 `yaml:"limits" json:"limits,omitempty"`
	Next   *Config           `yaml:"next" json:"next,omitempty"`
	Extra  any               `yaml:"extra" json:"extra"`
	Tags   [2]string         `yaml:"tags" json:"tags"`
	hidden int
}

type WithFunc struct {
	Name string      `yaml:"name" json:"name"`
	Hook func() int  `yaml:"hook" json:"hook"`
	Ch   chan string `yaml:"ch" json:"ch"`
}

var Sample = &Config{
	Meta:   Meta{Owner: "ops"},
	Name:   "web",
	Level:  -3,
	Ratio:  0.5,
	Ports:  []Port{{"http", 8080}, {"", 80}},
	Limits: map[string]uint16{"cpu": 2, "mem": 512},
	Next:   &Config{Name: "db"},
	Extra:  []any{"x", 1.5, true},
	Tags:   [2]string{"a", "b"},
}

var Scratch = &Config{Name: "scratch", Limits: map[string]uint16{"cpu": 2}}

var Funcs = &WithFunc{Name: "f", Hook: func() int { return 1 }, Ch: make(chan string)}

// Plain string building: fmt's printers and strings.Builder refer to themselves, cycles the
// interpreter never frees, which the leak checker would report.
func join(parts []string) string {
	s := ""
	for i, p := range parts {
		if i > 0 {
			s += " "
		}
		s += p
	}
	return s
}

func describe(v any) string {
	switch x := v.(type) {
	case map[string]any:
		keys := make([]string, 0, len(x))
		for k := range x {
			keys = append(keys, k)
		}
		sort.Strings(keys)
		parts := []string{}
		for _, k := range keys {
			parts = append(parts, k+"="+describe(x[k]))
		}
		return "{" + join(parts) + "}"
	case []any:
		parts := []string{}
		for _, e := range x {
			parts = append(parts, describe(e))
		}
		return "[" + join(parts) + "]"
	case map[string][]int32:
		return "map[k:" + strconv.Itoa(len(x["k"])) + "]:map[string][]int32"
	case string:
		return x + ":string"
	case int:
		return strconv.Itoa(x) + ":int"
	case float64:
		return strconv.FormatFloat(x, 'g', -1, 64) + ":float64"
	case bool:
		return strconv.FormatBool(x) + ":bool"
	case *Config:
		return "config"
	case nil:
		return "nil"
	default:
		return "?"
	}
}

func Summary(c *Config) string {
	s := c.Name + " owner=" + c.Owner + " level=" + strconv.Itoa(int(c.Level)) + " ratio=" +
		strconv.FormatFloat(float64(c.Ratio), 'g', -1, 32)
	for _, p := range c.Ports {
		s += " " + p.Name + ":" + strconv.Itoa(p.Number)
	}
	keys := []string{}
	for k := range c.Limits {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	for _, k := range keys {
		s += " " + k + "<" + strconv.Itoa(int(c.Limits[k]))
	}
	if c.Next != nil {
		s += " next=" + c.Next.Name + "/" + strconv.Itoa(len(c.Next.Ports))
	}
	return s + " extra=" + describe(c.Extra) + " tags=[" + strconv.Quote(c.Tags[0]) + " " +
		strconv.Quote(c.Tags[1]) + "]"
}
)go";

// Types with their own codec forms (Go methods the codecs call).
const char* const kHooks = R"go(package plug

import (
	"errors"
	"strconv"
	"strings"
)

// Celsius is text in both codecs ("21C").
type Celsius int

func (c Celsius) MarshalText() ([]byte, error) { return []byte(strconv.Itoa(int(c)) + "C"), nil }

func (c *Celsius) UnmarshalText(b []byte) error {
	s := string(b)
	if !strings.HasSuffix(s, "C") {
		return errors.New("celsius needs a C suffix: " + s)
	}
	n, err := strconv.Atoi(strings.TrimSuffix(s, "C"))
	if err != nil {
		return err
	}
	*c = Celsius(n)
	return nil
}

// Size is written in KiB ("2k") by its own JSON and YAML methods.
type Size struct{ Bytes int }

func (s Size) MarshalJSON() ([]byte, error) {
	return []byte(`"` + strconv.Itoa(s.Bytes/1024) + `k"`), nil
}

func (s *Size) UnmarshalJSON(b []byte) error {
	str, err := strconv.Unquote(string(b))
	if err != nil {
		return errors.New("size wants a string, not " + string(b))
	}
	return s.set(str)
}

func (s Size) MarshalYAML() (interface{}, error) {
	if s.Bytes < 0 {
		return nil, errors.New("negative size")
	}
	return strconv.Itoa(s.Bytes/1024) + "k", nil
}

func (s *Size) UnmarshalYAML(unmarshal func(interface{}) error) error {
	var str string
	if err := unmarshal(&str); err != nil {
		return err
	}
	if str == "boom" {
		panic("size boom")
	}
	return s.set(str)
}

func (s *Size) set(str string) error {
	n, err := strconv.Atoi(strings.TrimSuffix(str, "k"))
	if err != nil {
		return err
	}
	s.Bytes = n * 1024
	return nil
}

// Loop unmarshals into its own type, for ever unless stopped.
type Loop struct{ N int }

func (l *Loop) UnmarshalYAML(unmarshal func(interface{}) error) error { return unmarshal(l) }

var ALoop = &Loop{}

type Hooked struct {
	Temp  Celsius    `yaml:"temp" json:"temp"`
	Disk  Size       `yaml:"disk" json:"disk"`
	Disks []Size     `yaml:"disks" json:"disks"`
	Ptr   *Size      `yaml:"ptr" json:"ptr"`
	Phase complex128 `yaml:"-" json:"-"`
}

func HookedSummary(h *Hooked) string {
	s := "temp=" + strconv.Itoa(int(h.Temp)) + " disk=" + strconv.Itoa(h.Disk.Bytes) + " disks="
	for _, d := range h.Disks {
		s += strconv.Itoa(d.Bytes) + ","
	}
	if h.Ptr != nil {
		s += " ptr=" + strconv.Itoa(h.Ptr.Bytes)
	}
	return s
}
)go";

// One instance for all tests (loading fmt takes a while under the sanitizers); each test works on
// values of its own.
std::shared_ptr<Instance> Plugin() {
  // A function-local static is initialised once, even when tests run the lambda from several
  // threads. On failure it holds a null pointer, so each test's ASSERT_TRUE(inst) fails instead of
  // crashing, and the EXPECTs inside record the reason in the first test that gets here.
  static std::shared_ptr<Instance> shared = [] {
    InstanceOptions options;
    // Both files sit under src/plug, so the two sources form the single package plug.
    options.fs = std::make_shared<MemFS>(std::map<std::string, std::string>{
        {"src/plug/plug.go", kPlugin}, {"src/plug/hooks.go", kHooks}});
    options.gopath = "";
    Result<std::shared_ptr<Instance>> inst = Instance::New(std::move(options));
    EXPECT_TRUE(inst.ok()) << inst.error().message();
    if (!inst) return std::shared_ptr<Instance>();
    // Evaluating "plug" loads the package, which the later Global and New calls look up by that
    // name.
    Error e = (*inst)->Eval(Context::Background(), "plug");
    EXPECT_FALSE(e) << e.message();
    return *inst;
  }();
  return shared;
}

// Calls the Go function `func` with cfg as its only argument and returns its first result as text.
// Each failing step returns "error: " plus the message, so an EXPECT_EQ on the result shows why
// instead of aborting the test.
std::string Summary(Instance& inst, const GoValue& cfg, const char* func = "Summary") {
  Result<GoValue> fn = inst.Global("plug", func);
  if (!fn) return "error: " + fn.error().message();
  Result<std::vector<GoValue>> out = inst.Call(Context::Background(), *fn, {cfg});
  if (!out) return "error: " + out.error().message();
  Result<std::string> s = (*out)[0].String();
  return s ? *s : "error: " + s.error().message();
}

// The top-level owner key fills the embedded Meta, because of its inline yaml tag. Extra decodes
// into a map[string]any, where 1 becomes int, 2.5 becomes float64 and the list becomes []any, as
// the expected Summary shows.
const char* const kDocument = R"(
owner: ops
name: api
level: 7
ratio: 0.25
ports:
  - {name: http, number: 8080}
  - {name: grpc, number: 9090}
limits: {cpu: 4, mem: 1024}
next:
  name: cache
  ports: [{name: redis, number: 6379}]
extra: {a: 1, b: [x, true], c: 2.5}
tags: [blue, green]
)";

TEST(BridgeTest, YamlDecodesIntoAGoRecordInPlace) {
  auto inst = Plugin();
  ASSERT_TRUE(inst);
  // New yields a pointer to a fresh zero Config, hence the "*plug.Config" type name.
  Result<GoValue> cfg = inst->New("plug", "Config");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->TypeName(), "*plug.Config");
  // View hands over the pointer. Elem is the Go struct itself, so the codec's writes land in the
  // Go record and no copy is made.
  Error err = cfg->View([](rt::Value v) {
    EXPECT_EQ(v.type()->String(), "*plug.Config");
    EXPECT_EQ(v.Elem().type()->pkg_path(), "plug");
    return yaml::Unmarshal(kDocument, v.Elem());
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Summary(*inst, *cfg),
            "api owner=ops level=7 ratio=0.25 http:8080 grpc:9090 cpu<4 mem<1024 next=cache/1 "
            "extra={a=1:int b=[x:string true:bool] c=2.5:float64} tags=[\"blue\" \"green\"]");

  // Decoding again over the filled record replaces what the document names, as Go does.
  err = cfg->View([](rt::Value v) {
    // Only the named keys change: name and ports are replaced and next is set to nil. Owner,
    // level, ratio and limits keep their values. The first 46 characters, "again owner=ops level=7
    // ratio=0.25 one:1 cpu<4", show that the single port replaced both old ones and the limits
    // survived.
    return yaml::Unmarshal("name: again\nports: [{name: one, number: 1}]\nnext: null\n", v.Elem());
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Summary(*inst, *cfg).substr(0, 46), "again owner=ops level=7 ratio=0.25 one:1 cpu<4");

  // The codecs' own errors come out: values out of range and values of the wrong kind.
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"level: 300\n", "cannot unmarshal !!int `300` into plug.Level"},
      {"limits: {cpu: -1}\n", "cannot unmarshal !!int `-1` into uint16"},
      {"ports: {a: 1}\n", "cannot unmarshal !!map into []plug.Port"},
  };
  // Each case decodes into a new Config, so a partly decoded earlier case cannot affect the next
  // one.
  for (const Case& c : cases) {
    Result<GoValue> fresh = inst->New("plug", "Config");
    ASSERT_TRUE(fresh.ok());
    err = fresh->View([&](rt::Value v) { return yaml::Unmarshal(c.doc, v.Elem()); });
    ASSERT_TRUE(err) << c.doc;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
  }
}

TEST(BridgeTest, JsonEncodesAndDecodesGoRecords) {
  auto inst = Plugin();
  ASSERT_TRUE(inst);
  Result<GoValue> sample = inst->Global("plug", "Sample");
  ASSERT_TRUE(sample.ok());
  // ToAny wraps the Go pointer as an rt::Any, and marshalling it writes the pointed-to struct.
  Result<rt::Any> any = sample->ToAny();
  ASSERT_TRUE(any.ok());
  Result<std::string> text = json::Marshal(any->value());
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Owner comes first because the embedded Meta is the first field. The nested record leaves out
  // limits and next (omitempty) but writes its nil ports and extra as null. The unexported hidden
  // field never appears.
  EXPECT_EQ(
      *text,
      R"({"owner":"ops","name":"web","level":-3,"ratio":0.5,"ports":[{"name":"http",)"
      R"("number":8080},{"name":"","number":80}],"limits":{"cpu":2,"mem":512},"next":)"
      R"({"owner":"","name":"db","level":0,"ratio":0,"ports":null,"extra":null,"tags":["",""]},)"
      R"("extra":["x",1.5,true],"tags":["a","b"]})");

  // Decoding through a view changes the Go record the global points to.
  Result<GoValue> scratch = inst->Global("plug", "Scratch");
  ASSERT_TRUE(scratch.ok());
  Result<rt::Any> target = scratch->ToAny();
  ASSERT_TRUE(target.ok());
  // The decode merges into Scratch's existing map, so cpu=2 stays beside the new mem=8. The
  // numbers inside extra become float64, as in "1:float64".
  Error err = json::Unmarshal(R"({"name":"renamed","ports":[{"name":"p","number":2000}],)"
                              R"("limits":{"mem":8},"extra":{"k":[1,"v"]}})",
                              target->value());
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Summary(*inst, *scratch),
            "renamed owner= level=0 ratio=0 p:2000 cpu<2 mem<8 "
            "extra={k=[1:float64 v:string]} tags=[\"\" \"\"]");
}

TEST(BridgeTest, TagverifyReportsGoFieldPaths) {
  auto inst = Plugin();
  ASSERT_TRUE(inst);
  Result<GoValue> sample = inst->Global("plug", "Sample");
  ASSERT_TRUE(sample.ok());
  // The lambda declares -> Error because its two return statements yield different expression
  // types.
  Error err = sample->View([](rt::Value v) -> Error {
    auto tv = tagverify::New(v);
    if (!tv) return tv.error();
    return (*tv)->Assert();
  });
  ASSERT_TRUE(err);
  // Only ports[1] fails: an empty name breaks len(value) > 0, and 80 breaks value >= 1024. Fields
  // are named by their tag names.
  EXPECT_EQ(err.message(),
            "2 errors occurred:\n"
            "\t* ports[1].name: needs a name (current '')\n"
            "\t* ports[1].number: port too low (current '80')\n\n");
}

// Funcs and channels have no codec form: each codec says so, nothing aborts.
TEST(BridgeTest, FuncsAndChannelsAreCodecErrors) {
  auto inst = Plugin();
  ASSERT_TRUE(inst);
  Result<GoValue> funcs = inst->Global("plug", "Funcs");
  ASSERT_TRUE(funcs.ok());
  Result<rt::Any> any = funcs->ToAny();
  ASSERT_TRUE(any.ok());
  // Elem of the pointer is the WithFunc record. Fields are numbered in declaration order: 0 Name,
  // 1 Hook, 2 Ch.
  rt::Value record = any->value().Elem();
  EXPECT_EQ(record.Field(1).kind(), rt::Kind::kFunc);
  // Func and chan descriptors keep their Go type string, so error messages can name the exact
  // type.
  EXPECT_EQ(record.Field(1).type()->String(), "func() int");
  EXPECT_EQ(record.Field(2).kind(), rt::Kind::kChan);
  EXPECT_EQ(record.Field(2).type()->String(), "chan string");
  // A channel made by make and a non-nil func are seen as set values, not as zero or nil.
  EXPECT_FALSE(record.Field(2).IsZero());
  EXPECT_FALSE(record.Field(1).IsNil());

  // JSON refuses the whole record as soon as it meets the func field.
  Result<std::string> text = json::Marshal(any->value());
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "json: unsupported type: func() int");
  Result<std::string> yaml_text = yaml::Marshal(any->value());
  EXPECT_FALSE(yaml_text.ok());
  // Decoding into the record directly fails at hook. The name key, which comes first in the
  // document, has already been written by then.
  Error err = yaml::Unmarshal("name: g\nhook: x\n", record);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("func() int"), std::string::npos) << err.message();
  // What could be decoded was.
  EXPECT_EQ(record.Field(0).String(), "g");
  // A Go copy made by rt refuses the func as well.
  rt::Any copy = rt::Any::New(record.type());
  // A copy made by rt stops at Hook as well and names the field in its message.
  EXPECT_EQ(rt::CopyValue(copy.value(), record).message(), "Hook: cannot copy func() int");
}

// Go methods give types their own form in both codecs, decoding in place and encoding back;
// their errors and panics are the codecs' errors.
TEST(BridgeTest, GoMethodsAreCodecHooks) {
  auto inst = Plugin();
  ASSERT_TRUE(inst);
  // On failure it returns an empty GoValue after recording the error, so the later calls fail
  // without crashing.
  auto fresh = [&] {
    Result<GoValue> h = inst->New("plug", "Hooked");
    EXPECT_TRUE(h.ok());
    return h.ok() ? *h : GoValue();
  };
  auto decode = [](const GoValue& h, bool json_text, const std::string& text) {
    return h.View([&](rt::Value v) {
      return json_text ? json::Unmarshal(text, v.Elem()) : yaml::Unmarshal(text, v.Elem());
    });
  };
  // Size.set multiplies by 1024, so "2k" becomes 2048 and "1k, 3k" become 1024 and 3072. Celsius
  // strips its "C" suffix, so "21C" becomes 21.
  const char* const want = "temp=21 disk=2048 disks=1024,3072, ptr=4096";

  GoValue h = fresh();
  // The ptr key makes a new Size for the nil pointer, then hands it to UnmarshalYAML.
  Error err = decode(h, false, "temp: 21C\ndisk: 2k\ndisks: [1k, 3k]\nptr: 4k\n");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Summary(*inst, h, "HookedSummary"), want);
  Result<rt::Any> any = h.ToAny();
  ASSERT_TRUE(any.ok());
  // Celsius is written through MarshalText and Size through MarshalYAML (2048/1024 gives "2k").
  // Phase is left out by its yaml:"-" tag.
  Result<std::string> text = yaml::Marshal(any->value());
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "temp: 21C\ndisk: 2k\ndisks:\n    - 1k\n    - 3k\nptr: 4k\n");
  // In JSON the MarshalText result is quoted, and Size uses its own MarshalJSON.
  text = json::Marshal(any->value());
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, R"({"temp":"21C","disk":"2k","disks":["1k","3k"],"ptr":"4k"})");

  h = fresh();
  // Decoding the JSON just produced into a fresh record gives back the same values.
  err = decode(h, true, *text);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Summary(*inst, h, "HookedSummary"), want);

  struct Case {
    bool json;
    const char* text;
    const char* want;
  } cases[] = {
      {false, "temp: 21F\n", "celsius needs a C suffix: 21F"},
      {false, "disk: xk\n", "strconv.Atoi: parsing \"x\": invalid syntax"},
      {false, "disk: boom\n", "panic: size boom"},
      // The unmarshal func's own type error, returned as is, joins the document's list.
      {false, "disk: [1]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {true, R"({"temp": 5})", "json: cannot unmarshal number into Go value of type plug.Celsius"},
      {true, R"({"disk": 5})", "size wants a string, not 5"},
  };
  for (const Case& c : cases) {
    // A fresh record per case keeps one case's partial writes out of the next.
    err = decode(fresh(), c.json, c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << c.text << ": " << err.message();
  }

  // A method that decodes into its own type is stopped.
  Result<GoValue> loop = inst->Global("plug", "ALoop");
  ASSERT_TRUE(loop.ok());
  err = loop->View([](rt::Value v) { return yaml::Unmarshal("1\n", v); });
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("plug.Loop.UnmarshalYAML nested 50 deep"), std::string::npos)
      << err.message();

  // An encoder's error ends the encoding with Go's text.
  h = fresh();
  err = h.View([](rt::Value v) {
    // Field 0 of Disk is Bytes. Setting it to -1 makes MarshalYAML return its error.
    v.Elem().FieldByName("Disk").Field(0).SetInt(-1);
    return Error();
  });
  // h now names a new record, so a new Any is taken for it.
  any = h.ToAny();
  ASSERT_TRUE(any.ok());
  text = yaml::Marshal(any->value());
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().message().find("negative size"), std::string::npos)
      << text.error().message();

  // Complex numbers are described with their kind; the codecs refuse them.
  rt::Value phase = any->value().Elem().FieldByName("Phase");
  EXPECT_EQ(phase.kind(), rt::Kind::kComplex128);
  text = json::Marshal(phase);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "json: unsupported type: complex128");
}

// Native values stored into Go interfaces become Go values of the same shape; Go values taken
// out stay Go values.
TEST(BridgeTest, DynamicValuesCrossBothWays) {
  auto inst = Plugin();
  ASSERT_TRUE(inst);
  Result<GoValue> cfg = inst->New("plug", "Config");
  ASSERT_TRUE(cfg.ok());
  Error err = cfg->View([](rt::Value v) -> Error {
    rt::Value extra = v.Elem().FieldByName("Extra");
    // A native map is not this runtime's descriptor, so Store builds a Go type of the same shape
    // and copies into it. The expected type string shows the native int element arriving as int32.
    std::map<std::string, std::vector<int>> native{{"k", {1, 2}}};
    extra.SetDynamic(rt::MakeAny(native));
    EXPECT_EQ(extra.Elem().type()->String(), "map[string][]int32");
    // The Go value is read back through rt.
    EXPECT_EQ(extra.Elem().Len(), 1u);
    rt::Value ports = v.Elem().FieldByName("Ports");
    // Ports is nil, with length and capacity 0. For n=1 Resize makes a new backing array of
    // capacity max(1, 2*0) = 1 with a zero Port. That Port is then named "n", with Number 0, so
    // Summary prints "n:0".
    ports.Resize(1);
    ports.Index(0).FieldByName("Name").SetString("n");
    v.Elem().FieldByName("Tags").Index(0).SetString(std::string(extra.Elem().type()->String()));
    return {};
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Summary(*inst, *cfg),
            " owner= level=0 ratio=0 n:0 extra=map[k:2]:map[string][]int32 "
            "tags=[\"map[string][]int32\" \"\"]");

  // A Go value stored into a Go interface keeps its Go type; nil empties the interface.
  err = cfg->View([](rt::Value v) -> Error {
    rt::Value extra = v.Elem().FieldByName("Extra");
    // CopyOf of this runtime's own descriptor keeps the Go type, so describe takes its *Config
    // case and prints "config".
    extra.SetDynamic(rt::Any::CopyOf(v));
    EXPECT_EQ(extra.Elem().type()->String(), "*plug.Config");
    return {};
  });
  ASSERT_FALSE(err) << err.message();
  // The first 40 characters end just after "extra=config", confirming the case describe took.
  EXPECT_EQ(Summary(*inst, *cfg).substr(0, 40), " owner= level=0 ratio=0 n:0 extra=config");
  err = cfg->View([](rt::Value v) -> Error {
    // An empty Any counts as nil, and Store empties the interface, so describe prints "nil".
    v.Elem().FieldByName("Extra").SetDynamic(rt::Any());
    return {};
  });
  EXPECT_NE(Summary(*inst, *cfg).find("extra=nil"), std::string::npos);
}

// Storage operations take the interpreter lock by themselves: host threads decode into Go
// records while Go code reads them.
TEST(BridgeTest, ViewsAreSafeFromManyThreads) {
  auto inst = Plugin();
  ASSERT_TRUE(inst);
  std::vector<GoValue> configs;
  std::vector<rt::Any> anys;
  for (int i = 0; i < 4; ++i) {
    Result<GoValue> cfg = inst->New("plug", "Config");
    ASSERT_TRUE(cfg.ok());
    configs.push_back(*cfg);
    // Each Any shares the Go storage of its handle. All are made before the threads start, so the
    // vectors are only read while threads run.
    anys.push_back(cfg->ToAny().value());
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread uses only its own record t. The bridge's storage operations take the interpreter
    // lock themselves, so Go calls from other threads are serialised with them.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string doc = "name: t" + std::to_string(t) +
                          "\nports: [{name: p, number: " + std::to_string(i) +
                          "}]\nextra: {n: " + std::to_string(i) + "}\n";
        if (yaml::Unmarshal(doc, anys[t].value().Elem())) ++failures;
        std::string s = Summary(*inst, configs[t]);
        // Summary must start with this thread's name "t<n> ", which shows that no other thread's
        // decode landed in this record.
        if (s.find("t" + std::to_string(t) + " ") != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // The Any keeps the Go storage alive after the handle is gone.
  rt::Any kept = anys[0];
  // Dropping the handles and the other Anys leaves `kept` as the only owner of record 0's storage.
  configs.clear();
  anys.clear();
  // Thread 0's last decode set the name to "t0", and that value is still readable.
  EXPECT_EQ(kept.value().Elem().FieldByName("Name").String(), "t0");
}

}  // namespace
}  // namespace drovo::interp
