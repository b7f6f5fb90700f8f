// Host packages: Go declarations of the host whose body-less functions are C++.
#include "interp/host_package.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interp/host.h"
#include "rt/go_decl.h"
#include "rt/native.h"
#include "yaml/yaml.h"

namespace drovo::interp {

// A record of the host shared with Go code: described once in C++, its Go declaration generated.
enum class Mode : uint8_t { kOff, kOn };
// Mode's Go declaration comes out as "type Mode uint8", following the enum's underlying type.
DROVO_RT_NAMED(Mode);
inline void DescribeRt(rt::NamedDescriber<Mode>& d) {
  d.Named("example.org/tool/pkg/plugin", "Mode");
}

// Field names are kept exactly as written, since they become the Go field names.
struct Endpoint {
  std::string Host;
  long Port = 0;
};
DROVO_RT_RECORD(Endpoint);
inline void DescribeRt(rt::RecordDescriber<Endpoint>& d) {
  d.Named("example.org/tool/pkg/plugin", "Endpoint");
  // The third argument becomes the Go field's struct tag verbatim.
  d.Field("Host", &Endpoint::Host, R"(yaml:"host")");
  d.Field("Port", &Endpoint::Port, R"(yaml:"port")");
}

// The fields cover each kind the record bridge maps: a string, a named enum, a slice of records, a
// map, a shared_ptr (a Go pointer), a fixed array, an Any and an untagged lower-case field.
struct PluginConfig {
  std::string Name;
  interp::Mode Mode = interp::Mode::kOff;
  std::vector<Endpoint> Endpoints;
  std::map<std::string, std::string> Labels;
  std::shared_ptr<Endpoint> Primary;
  std::array<uint16_t, 2> Range{};
  rt::Any Extra;
  signed char level = 0;
};
DROVO_RT_RECORD(PluginConfig);
inline void DescribeRt(rt::RecordDescriber<PluginConfig>& d) {
  d.Named("example.org/tool/pkg/plugin", "PluginConfig");
  d.Field("Name", &PluginConfig::Name, R"(yaml:"name")");
  d.Field("Mode", &PluginConfig::Mode, R"(yaml:"mode")");
  d.Field("Endpoints", &PluginConfig::Endpoints, R"(yaml:"endpoints")");
  d.Field("Labels", &PluginConfig::Labels, R"(yaml:"labels,omitempty")");
  d.Field("Primary", &PluginConfig::Primary, R"(yaml:"primary")");
  d.Field("Range", &PluginConfig::Range, R"(yaml:"range")");
  d.Field("Extra", &PluginConfig::Extra, R"(yaml:"extra")");
  // No tag: the generated Go field has none.
  d.Field("level", &PluginConfig::level);
}

namespace {

// A host package of one body-less function, bound below to the "Double" native; hostpkg's Quad
// imports it.
const char* const kBase = R"go(package base

// Double is bound to the host.
func Double(x int) int
)go";

// Go bodies and natives are mixed: Counter keeps its counter in an unsafe.Pointer handle, Window's
// UnmarshalYAML is a Go hook that runs while the DecodeWindows native decodes, and Misuse reads an
// argument it does not have.
const char* const kHostPkg = R"go(package hostpkg

import (
	"errors"
	"strconv"
	"strings"
	"unsafe"

	"example.org/tool/pkg/base"
)

var ErrNegative = errors.New("negative")

var LastHandle unsafe.Pointer

type Counter struct {
	handle unsafe.Pointer
	Name   string
}

type Settings struct {
	Name  string `yaml:"name"`
	Ports []int  `yaml:"ports"`
}

func newHandle() unsafe.Pointer
func add(h unsafe.Pointer, n int) int

func NewCounter(name string) *Counter {
	LastHandle = newHandle()
	return &Counter{handle: LastHandle, Name: name}
}

func (c *Counter) Add(n int) int { return add(c.handle, n) }
func (c *Counter) Label(prefix string) string
func (c Counter) Kind() string

func AddTo(h unsafe.Pointer, n int) int { return add(h, n) }

func Sum(xs ...int) int
func Split(s, sep string) []string
func Join(parts []string) string
func Flags(b bool, u uint8, f float32) (bool, uint8, float32)
func Divide(a, b float64) (float64, error)
func Parse(text string) (Settings, error)
func Each(fn func(int) int, n int) int
func Fail(msg string)
func Misuse() int
func Quad(x int) int { return base.Double(base.Double(x)) }

// Window reads itself from "from-to".
type Window struct{ From, To int }

func (w *Window) UnmarshalYAML(unmarshal func(interface{}) error) error {
	var s string
	if err := unmarshal(&s); err != nil {
		return err
	}
	from, to, ok := strings.Cut(s, "-")
	if !ok {
		return errors.New("window needs from-to: " + s)
	}
	w.From, _ = strconv.Atoi(from)
	w.To, _ = strconv.Atoi(to)
	return nil
}

// DecodeWindows decodes YAML in a native: the Go methods it meets run nested in this goroutine.
func DecodeWindows(text string, out *[]Window) error
)go";

// Each function returns one string that the table in NativesSeeArgumentsAndSetResults compares;
// recovered turns a panic into "panic: " plus its text, so it needs a string panic value.
const char* const kUser = R"go(package user

import (
	"strconv"

	"example.org/tool/pkg/hostpkg"
)

func itoa(n int) string { return strconv.Itoa(n) }

func recovered(f func()) (s string) {
	defer func() { s = "panic: " + recover().(string) }()
	f()
	return "no panic"
}

func Counter() string {
	c := hostpkg.NewCounter("hits")
	c.Add(2)
	return itoa(c.Add(3)) + " " + c.Label("the") + " " + c.Kind()
}

func Variadic() string {
	return itoa(hostpkg.Sum(1, 2, 3)) + " " + itoa(hostpkg.Sum()) + " " + itoa(hostpkg.Sum([]int{4, 5}...))
}

func Strings() string {
	p := hostpkg.Split("a,b,c", ",")
	empty := hostpkg.Split("", ",")
	return itoa(len(p)) + p[2] + " " + hostpkg.Join(p) + " " + strconv.FormatBool(empty == nil)
}

func Scalars() string {
	b, u, f := hostpkg.Flags(true, 250, 1.5)
	return strconv.FormatBool(b) + " " + itoa(int(u)) + " " + strconv.FormatFloat(float64(f), 'g', -1, 32)
}

func Errors() string {
	q, err := hostpkg.Divide(1, 4)
	_, err2 := hostpkg.Divide(1, 0)
	return strconv.FormatFloat(q, 'g', -1, 64) + " " + strconv.FormatBool(err == nil) + " " + err2.Error()
}

func Records() string {
	s, err := hostpkg.Parse("name: web\nports: [80, 443]\n")
	_, bad := hostpkg.Parse("ports: x\n")
	return s.Name + " " + itoa(len(s.Ports)) + " " + itoa(s.Ports[1]) + " " + strconv.FormatBool(err == nil) +
		" " + strconv.FormatBool(bad != nil)
}

func Callback() string {
	return itoa(hostpkg.Each(func(i int) int { return i * i }, 4))
}

func Panics() string {
	return recovered(func() { hostpkg.Fail("boom") }) + " | " + recovered(func() { hostpkg.Misuse() })
}

func Imports() string { return itoa(hostpkg.Quad(5)) }

func Windows() string {
	var ws []hostpkg.Window
	err := hostpkg.DecodeWindows("[8-17, 20-22]", &ws)
	s := itoa(len(ws)) + " " + itoa(ws[1].From) + "-" + itoa(ws[1].To) + " " + strconv.FormatBool(err == nil)
	return s + " " + hostpkg.DecodeWindows("[oops]", &ws).Error()
}
)go";

// Registers "base" before "hostpkg", whose Quad imports it; both stay registered for the whole
// test binary.
void RegisterFixtures() {
  RegisterHostPackage({"example.org/tool/pkg/base",
                       {{"base.go", kBase}},
                       {{"Double", [](NativeCall& c) { c.SetInt(0, 2 * c.IntArg(0)); }}}});
  HostPackage pkg;
  pkg.import_path = "example.org/tool/pkg/hostpkg";
  pkg.files = {{"hostpkg.go", kHostPkg}};
  // Each handle is a new C++ counter starting at 0, travelling through Go as an unsafe.Pointer.
  pkg.natives["newHandle"] = [](NativeCall& c) { c.SetHost(0, std::make_shared<int64_t>(0)); };
  pkg.natives["add"] = [](NativeCall& c) {
    // Null when the pointer holds another C++ type, which HostObjectsCrossBothWays checks.
    std::shared_ptr<int64_t> total = c.HostArg<int64_t>(0);
    if (!total) return c.Panic("not a counter");
    *total += c.IntArg(1);
    c.SetInt(0, *total);
  };
  // Argument 0 is the *Counter receiver; Elem gives the struct, so Label("the") on a counter named
  // "hits" yields "the hits".
  pkg.natives["(*Counter).Label"] = [](NativeCall& c) {
    rt::Value self = c.RtArg(0).Elem();
    c.SetString(0, c.StringArg(1) + " " + std::string(self.FieldByName("Name").String()));
  };
  // A value receiver arrives as the struct itself, whose type string is "hostpkg.Counter".
  pkg.natives["Counter.Kind"] = [](NativeCall& c) { c.SetString(0, c.RtArg(0).type()->String()); };
  // The variadic parameter is one slice argument: Sum(1, 2, 3) is 6, Sum() an empty slice giving
  // 0, Sum([]int{4, 5}...) 9.
  pkg.natives["Sum"] = [](NativeCall& c) {
    rt::Value xs = c.RtArg(0);
    int64_t sum = 0;
    for (size_t i = 0; i < xs.Len(); ++i) sum += xs.Index(i).Int();
    c.SetInt(0, sum);
  };
  // For "a,b,c" the cuts land at 1 and 3, giving "a", "b" and, after the last npos, "c"; an empty
  // string gives no parts, hence a nil slice.
  pkg.natives["Split"] = [](NativeCall& c) {
    std::string s = c.StringArg(0), sep = c.StringArg(1);
    std::vector<std::string> parts;
    for (size_t start = 0; !s.empty();) {
      size_t at = s.find(sep, start);
      parts.push_back(s.substr(start, at - start));
      if (at == std::string::npos) break;
      start = at + sep.size();
    }
    c.SetStrings(0, parts);
  };
  pkg.natives["Join"] = [](NativeCall& c) {
    std::string out;
    // Parts are joined with "+", so the three parts of "a,b,c" give "a+b+c".
    for (const std::string& p : c.StringsArg(0)) out += (out.empty() ? "" : "+") + p;
    c.SetString(0, out);
  };
  pkg.natives["Flags"] = [](NativeCall& c) {
    c.SetBool(0, c.BoolArg(0));
    c.SetUint(1, c.UintArg(1) + 10);  // wraps at the result's width: 260 is 4
    // 1.5 doubles to 3, which the float32 result holds exactly.
    c.SetFloat(2, c.FloatArg(2) * 2);
  };
  pkg.natives["Divide"] = [](NativeCall& c) {
    double b = c.FloatArg(1);
    // SetError returns void, so returning it ends the native with result 0 left at its zero value.
    if (b == 0) return c.SetError(1, Error::New("division by zero"));
    c.SetFloat(0, c.FloatArg(0) / b);
    c.SetError(1, Error());
  };
  pkg.natives["Parse"] = [](NativeCall& c) {
    // Decodes straight into result 0; "ports: x" cannot become []int, so that call's error is
    // non-nil.
    c.SetError(1, yaml::Unmarshal(c.StringArg(0), c.RtResult(0)));
  };
  // The Go func is kept as a handle so another thread can call it; squares of 1 to 4 sum to 30.
  pkg.natives["Each"] = [](NativeCall& c) {
    GoValue fn = c.HandleArg(0);
    int64_t n = c.IntArg(1);
    std::shared_ptr<Instance> inst = c.instance();
    int64_t total = 0;
    std::string failure;
    // The callback runs on another thread while this goroutine waits with the lock released.
    c.Unlocked([&] {
      // The callback runs on a new thread through the instance's public Call while this goroutine
      // waits in Unlocked.
      std::thread other([&] {
        for (int64_t i = 1; i <= n; ++i) {
          Result<std::vector<GoValue>> r = inst->Call(Context::Background(), fn, {inst->Int(i)});
          if (!r) {
            failure = r.error().message();
            return;
          }
          total += (*r)[0].Int().value();
        }
      });
      other.join();
    });
    // A failed callback becomes a panic of this native only after the lock is held again.
    if (!failure.empty()) return c.Panic(failure);
    c.SetInt(0, total);
  };
  pkg.natives["Fail"] = [](NativeCall& c) { c.Panic(c.StringArg(0)); };
  pkg.natives["DecodeWindows"] = [](NativeCall& c) {
    // Decodes through the *[]Window argument, so each element's UnmarshalYAML runs as a Go hook
    // nested in this goroutine; for "[oops]" the hook's own error comes back.
    c.SetError(0, yaml::Unmarshal(c.StringArg(0), c.RtArg(1)));
  };
  // The function has no parameters, so IntArg(3) records the misuse panic and SetInt stores 0
  // under it.
  pkg.natives["Misuse"] = [](NativeCall& c) { c.SetInt(0, c.IntArg(3)); };
  RegisterHostPackage(std::move(pkg));
}

// The static makes the fixtures register once per process, on the first call; each file goes under
// "src/" in an in-memory tree with an empty gopath.
std::shared_ptr<Instance> NewUser(const std::map<std::string, std::string>& files) {
  static const bool registered = (RegisterFixtures(), true);
  (void)registered;
  std::map<std::string, std::string> tree;
  for (const auto& [path, text] : files) tree["src/" + path] = text;
  InstanceOptions options;
  options.fs = std::make_shared<MemFS>(std::move(tree));
  options.gopath = "";
  Result<std::shared_ptr<Instance>> inst = Instance::New(std::move(options));
  EXPECT_TRUE(inst.ok()) << inst.error().message();
  return inst ? *inst : nullptr;
}

// Failures come back as "error: " text rather than aborting, so the table's EXPECT_EQ shows them.
std::string CallString(Instance& inst, const std::string& pkg, const std::string& name) {
  Result<GoValue> fn = inst.Global(pkg, name);
  if (!fn) return "error: " + fn.error().message();
  Result<std::vector<GoValue>> out = inst.Call(Context::Background(), *fn, {});
  if (!out) return "error: " + out.error().message();
  Result<std::string> s = (*out)[0].String();
  return s ? *s : "error: " + s.error().message();
}

// Traces: Counter adds 2 then 3, so 5; Flags gives 250 + 10 as uint8, 4; Divide(1, 4) is 0.25;
// Quad(5) doubles twice to 20.
TEST(HostPackageTest, NativesSeeArgumentsAndSetResults) {
  auto inst = NewUser({{"user/user.go", kUser}});
  ASSERT_TRUE(inst);
  Error err = inst->Eval(Context::Background(), "user");
  ASSERT_FALSE(err) << err.message();
  struct Case {
    const char* func;
    const char* want;
  } cases[] = {
      {"Counter", "5 the hits hostpkg.Counter"},
      {"Variadic", "6 0 9"},
      {"Strings", "3c a+b+c true"},
      {"Scalars", "true 4 3"},
      {"Errors", "0.25 true division by zero"},
      {"Records", "web 2 443 true true"},
      {"Callback", "30"},
      {"Windows", "2 20-22 true window needs from-to: oops"},
      {"Panics",
       "panic: boom | panic: interp: host native example.org/tool/pkg/hostpkg.Misuse: IntArg(3) "
       "with 0 arguments"},
      {"Imports", "20"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallString(*inst, "user", c.func), c.want) << c.func;
}

// Host objects travel in unsafe.Pointer values; the Go value keeps its object alive.
TEST(HostPackageTest, HostObjectsCrossBothWays) {
  auto inst = NewUser({{"user/user.go", kUser}});
  ASSERT_TRUE(inst);
  ASSERT_FALSE(inst->Eval(Context::Background(), "user"));
  ASSERT_EQ(CallString(*inst, "user", "Counter").substr(0, 1), "5");
  Result<GoValue> last = inst->Global("example.org/tool/pkg/hostpkg", "LastHandle");
  ASSERT_TRUE(last.ok()) << last.error().message();
  std::shared_ptr<int64_t> total = last->Host<int64_t>();
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 5);
  EXPECT_FALSE(last->Host<std::string>());  // another C++ type is no match

  // A C++ object handed in as a pointer is shared, not copied: AddTo adds 7 to 100 and the C++
  // side sees 107 too.
  auto mine = std::make_shared<int64_t>(100);
  GoValue handle = inst->HostPointer(mine);
  Result<GoValue> add_to = inst->Global("example.org/tool/pkg/hostpkg", "AddTo");
  ASSERT_TRUE(add_to.ok());
  Result<std::vector<GoValue>> r =
      inst->Call(Context::Background(), *add_to, {handle, inst->Int(7)});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)[0].Int().value(), 107);
  EXPECT_EQ(*mine, 107);
  // A pointer to another type makes the native refuse it.
  r = inst->Call(Context::Background(), *add_to,
                 {inst->HostPointer(std::make_shared<std::string>("x")), inst->Int(1)});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("panic: not a counter"), std::string::npos);
}

// A registration counts for programs that load the package afterwards; programs that loaded it
// keep the natives they were bound to.
TEST(HostPackageTest, RegisteringAgainReplacesForLaterPrograms) {
  const std::string path = "example.org/tool/pkg/ver";
  auto version = [](const std::string& v) { return [v](NativeCall& c) { c.SetString(0, v); }; };
  const std::string source = "package ver\n\nfunc Version() string\n";
  RegisterHostPackage({path, {{"ver.go", source}}, {{"Version", version("1")}}});
  const std::map<std::string, std::string> user = {
      {"v/v.go",
       "package v\n\nimport \"example.org/tool/pkg/ver\"\n\n"
       "func Get() string { return ver.Version() }\n"},
      {"v2/v2.go",
       "package v2\n\nimport \"example.org/tool/pkg/ver\"\n\n"
       "func Get() string { return ver.Version() }\n"}};
  auto first = NewUser(user);
  ASSERT_FALSE(first->Eval(Context::Background(), "v"));
  EXPECT_EQ(CallString(*first, "v", "Get"), "1");

  // The second registration also changes the Go source: only programs loading it afterwards see
  // Extra.
  RegisterHostPackage({path,
                       {{"ver.go", source + "\nfunc Extra() string { return \"x\" }\n"}},
                       {{"Version", version("2")}}});
  auto second = NewUser(user);
  ASSERT_FALSE(second->Eval(Context::Background(), "v"));
  EXPECT_EQ(CallString(*second, "v", "Get"), "2");
  ASSERT_TRUE(second->Global(path, "Extra").ok());

  ASSERT_FALSE(ReplaceHostNative(path, "Version", version("3")));
  auto third = NewUser(user);
  ASSERT_FALSE(third->Eval(Context::Background(), "v"));
  EXPECT_EQ(CallString(*third, "v", "Get"), "3");
  EXPECT_EQ(CallString(*first, "v", "Get"), "1");
  EXPECT_EQ(CallString(*second, "v", "Get"), "2");
  // What an instance loads later still gets the package it already uses.
  ASSERT_FALSE(first->Eval(Context::Background(), "v2"));
  EXPECT_EQ(CallString(*first, "v2", "Get"), "1");
  ASSERT_FALSE(second->Eval(Context::Background(), "v2"));
  EXPECT_EQ(CallString(*second, "v2", "Get"), "2");

  // An unregistered path is refused with the message shown, and nothing is registered.
  EXPECT_EQ(ReplaceHostNative("example.org/none", "F", version("x")).message(),
            "interp: no host package example.org/none is registered");
}

// A host package is checked and compiled once for every instance that imports it, but each
// instance keeps its own variables and runs its initialisation itself. One that imports a
// package of the instance's own tree cannot be shared: each instance sees its own.
TEST(HostPackageTest, InstancesShareCodeNotState) {
  RegisterHostPackage({"example.org/tool/pkg/state",
                       {{"state.go",
                         "package state\n\nimport \"strconv\"\n\n"
                         "var inits int\nvar n = start()\n\n"
                         "func start() int { inits++; return 10 }\n"
                         "func init() { inits += 100 }\n"
                         "func Next() string { n++; return strconv.Itoa(n) + \"/\" + "
                         "strconv.Itoa(inits) }\n"}},
                       {}});
  // mixed imports "own" from the instance's own tree, so Name reports "a" in one instance and "b"
  // in the other.
  RegisterHostPackage({"example.org/tool/pkg/mixed",
                       {{"mixed.go",
                         "package mixed\n\nimport \"own\"\n\n"
                         "func Name() string { return own.Name }\n"}},
                       {}});
  auto user = [](const std::string& name) {
    return std::map<std::string, std::string>{
        {"u/u.go",
         "package u\n\nimport (\n\t\"example.org/tool/pkg/mixed\"\n"
         "\t\"example.org/tool/pkg/state\"\n)\n\n"
         "func Next() string { return state.Next() }\n"
         "func Name() string { return mixed.Name() }\n"},
        {"own/own.go", "package own\n\nvar Name = \"" + name + "\"\n"}};
  };
  auto a = NewUser(user("a"));
  auto b = NewUser(user("b"));
  ASSERT_TRUE(a && b);
  Error err = a->Eval(Context::Background(), "u");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(CallString(*a, "u", "Next"), "11/101");
  EXPECT_EQ(CallString(*a, "u", "Next"), "12/101");
  err = b->Eval(Context::Background(), "u");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(CallString(*b, "u", "Next"), "11/101");
  EXPECT_EQ(CallString(*a, "u", "Next"), "13/101");
  EXPECT_EQ(CallString(*a, "u", "Name"), "a");
  EXPECT_EQ(CallString(*b, "u", "Name"), "b");
}

// A host package with a type error fails in every instance that imports it, with the error.
TEST(HostPackageTest, BrokenHostPackageFailsEveryInstance) {
  RegisterHostPackage({"example.org/tool/pkg/broken",
                       {{"broken.go", "package broken\n\nvar X int = \"s\"\n"}},
                       {}});
  for (int i = 0; i < 2; ++i) {
    auto inst = NewUser(
        {{"w/w.go", "package w\n\nimport \"example.org/tool/pkg/broken\"\n\nvar Y = broken.X\n"}});
    ASSERT_TRUE(inst);
    Error err = inst->Eval(Context::Background(), "w");
    ASSERT_TRUE(err) << i;
    EXPECT_NE(err.message().find("broken.go:3:13: cannot use \"s\""), std::string::npos)
        << i << ": " << err.message();
  }
}

// The Go declaration of a C++ record is generated; values cross in both directions by copy.
TEST(HostPackageTest, RecordsDeclaredOnceInCpp) {
  Result<std::string> decl = rt::GoDeclarations({rt::TypeOf<PluginConfig>()}, "plugin");
  ASSERT_TRUE(decl.ok()) << decl.error().message();
  EXPECT_NE(
      decl->find("type PluginConfig struct {\n\tName string `yaml:\"name\"`\n"
                 "\tMode Mode `yaml:\"mode\"`\n\tEndpoints []Endpoint `yaml:\"endpoints\"`\n"),
      std::string::npos)
      << *decl;
  EXPECT_NE(decl->find("type Mode uint8\n"), std::string::npos) << *decl;
  RegisterHostPackage({"example.org/tool/pkg/plugin", {{"types.go", *decl}}, {}});
  auto inst =
      NewUser({{"cfg/cfg.go",
                "package cfg\n\nimport (\n\t\"strconv\"\n\n\t\"example.org/tool/pkg/plugin\"\n)\n\n"
                "func Touch(c *plugin.PluginConfig) string {\n"
                "\tc.Name += \"!\"\n"
                "\tc.Mode = plugin.Mode(1)\n"
                "\tc.Endpoints = append(c.Endpoints, plugin.Endpoint{Host: \"added\", Port: 9})\n"
                "\tc.Labels[\"touched\"] = \"yes\"\n"
                "\tc.Primary.Port++\n"
                "\tc.Range[1] = 65535\n"
                "\tx := c.Extra.([]any)\n"
                "\treturn c.Endpoints[0].Host + \" \" + strconv.Itoa(len(x)) + \" \" + "
                "x[0].(string) + \" \" +\n"
                "\t\tstrconv.Itoa(int(c.level))\n"
                "}\n"}});
  ASSERT_TRUE(inst);
  Error err = inst->Eval(Context::Background(), "cfg");
  ASSERT_FALSE(err) << err.message();

  PluginConfig native;
  native.Name = "web";
  native.Endpoints = {{"a", 1}};
  native.Labels = {{"k", "v"}};
  native.Primary = std::make_shared<Endpoint>(Endpoint{"p", 80});
  native.Range = {1, 2};
  native.Extra = rt::MakeAny(std::vector<rt::Any>{rt::MakeAny(std::string("s"))});
  native.level = -2;
  Result<GoValue> go = inst->New("example.org/tool/pkg/plugin", "PluginConfig");
  ASSERT_TRUE(go.ok()) << go.error().message();
  // View exposes the *PluginConfig handle; its Elem is the struct that the C++ record is copied
  // into.
  err = go->View([&](rt::Value v) { return rt::CopyValue(v.Elem(), rt::ValueOf(native)); });
  ASSERT_FALSE(err) << err.message();
  Result<GoValue> touch = inst->Global("cfg", "Touch");
  ASSERT_TRUE(touch.ok());
  Result<std::vector<GoValue>> out = inst->Call(Context::Background(), *touch, {*go});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ((*out)[0].String().value(), "a 1 s -2");

  PluginConfig back;
  err = go->View([&](rt::Value v) { return rt::CopyValue(rt::ValueOf(back), v.Elem()); });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(back.Name, "web!");
  EXPECT_EQ(back.Mode, Mode::kOn);
  ASSERT_EQ(back.Endpoints.size(), 2u);
  EXPECT_EQ(back.Endpoints[1].Host, "added");
  // The map had one entry, "k", and Go added "touched", so two.
  EXPECT_EQ(back.Labels.size(), 2u);
  ASSERT_TRUE(back.Primary);
  EXPECT_EQ(back.Primary->Port, 81);
  EXPECT_EQ(native.Primary->Port, 80);  // Go changed its own copy
  EXPECT_EQ(back.Range[1], 65535);
  EXPECT_EQ(Sprintf("%v", back.Extra), "[s]");
  EXPECT_EQ(back.level, -2);
}

}  // namespace
}  // namespace drovo::interp
