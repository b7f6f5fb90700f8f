// The embedding API: instances, loading by import path, calls across the boundary, failures that
// come back as errors, and cancellation.
#include "interp/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "run_program.h"

namespace drovo::interp {
namespace {

const std::string kFixture =
    std::string(DROVO_SOURCE_DIR_FOR_TESTS) + "/src/interp/testing/testdata";

std::shared_ptr<Instance> NewInstance(InstanceOptions options) {
  Result<std::shared_ptr<Instance>> inst = Instance::New(std::move(options));
  EXPECT_TRUE(inst.ok()) << inst.error().message();
  return inst ? std::move(*inst) : nullptr;
}

// An instance over in-memory files laid out as a GOPATH tree: `files` maps paths below
// src/ to their text.
std::shared_ptr<Instance> FromFiles(std::map<std::string, std::string> files) {
  std::map<std::string, std::string> tree;
  for (auto& [path, text] : files) tree["src/" + path] = std::move(text);
  InstanceOptions options;
  options.fs = std::make_shared<MemFS>(std::move(tree));
  options.gopath = "";
  return NewInstance(std::move(options));
}

std::string StringGlobal(Instance& inst, const std::string& pkg, const std::string& name) {
  Result<GoValue> v = inst.Global(pkg, name);
  if (!v) return "error: " + v.error().message();
  Result<std::string> s = v->String();
  return s ? *s : "error: " + s.error().message();
}

int64_t IntGlobal(Instance& inst, const std::string& pkg, const std::string& name) {
  Result<GoValue> v = inst.Global(pkg, name);
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v ? v->Int().value() : -1;
}

// The plugin fixture loads as a module and as the virtual GOPATH tree an embedding host builds
// (its source mounted at <gopath>/src/main/vendor/<module path>); the tag selects a file.
TEST(HostTest, LoadsModuleVendorAndBuildTags) {
  struct Case {
    const char* name;
    bool virtual_tree;
    std::set<std::string> tags;
    const char* want;
  } cases[] = {
      {"module", false, {}, "local+dep"},
      {"module with tag", false, {"drovo_plugin"}, "local+dep+tagged"},
      {"virtual tree", true, {}, "local+dep"},
      {"virtual tree with tag", true, {"drovo_plugin"}, "local+dep+tagged"},
  };
  for (const Case& c : cases) {
    InstanceOptions options;
    options.build_tags = c.tags;
    auto dir = std::make_shared<DirFS>(kFixture + "/plug");
    if (c.virtual_tree) {
      auto tree = std::make_shared<MountFS>();
      tree->Mount("fakedir/src/main/vendor/example.org/plug", dir);
      options.fs = tree;
      options.gopath = "fakedir";
    } else {
      options.fs = dir;
    }
    auto inst = NewInstance(std::move(options));
    ASSERT_TRUE(inst) << c.name;
    Error err = inst->Eval(Context::Background(), "example.org/plug");
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    EXPECT_EQ(StringGlobal(*inst, "example.org/plug", "Registered"), c.want) << c.name;
  }
}

TEST(HostTest, ImportErrorsAsGoReportsThem) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* want;
  } cases[] = {
      {"missing package",
       {{"main/vendor/p/p.go", "package p\n\nimport \"q/r\"\n\nvar _ = r.X\n"}},
       "src/main/vendor/p/p.go:3:8: cannot find package \"q/r\" in any of:\n"
       "\tsrc/main/vendor/q/r (vendor tree)\n"
       "\t$GOROOT/src/q/r (from $GOROOT)\n"
       "\tsrc/q/r (from $GOPATH)"},
      {"import cycle",
       {{"a/a.go", "package a\n\nimport \"b\"\n\nvar X = b.Y\n"},
        {"b/b.go", "package b\n\nimport \"a\"\n\nvar Y = a.X\n"}},
       "src/b/b.go:3:8: package a\n\timports b\n\timports a: import cycle not allowed"},
      {"a local import inside a GOPATH tree",
       {{"d/d.go", "package d\n\nimport \"./e\"\n\nvar _ = e.X\n"}},
       "src/d/d.go:3:8: local import \"./e\" in non-local package"},
      {"constraints exclude everything",
       {{"c/c.go", "//go:build never\n\npackage c\n"}},
       "build constraints exclude all Go files in src/c"},
  };
  for (const Case& c : cases) {
    auto inst = FromFiles(c.files);
    std::string root = c.files.begin()->first;
    root = root.substr(0, root.rfind('/'));
    if (root.starts_with("main/vendor/")) root = root.substr(12);
    Error err = inst->Eval(Context::Background(), root);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), c.want) << c.name;
  }
}

TEST(HostTest, TypeErrorsNameTheFileBeforeAnythingRuns) {
  auto inst = FromFiles(
      {{"p/ok.go", "package p\n\nimport \"fmt\"\n\nfunc init() { fmt.Println(\"ran\") }\n"},
       {"p/bad.go", "package p\n\nfunc f() int {\n\treturn \"x\"\n}\n"}});
  Error err = inst->Eval(Context::Background(), "p");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "src/p/bad.go:4:9: cannot use \"x\" (untyped string constant) as int value in "
            "assignment");
}

TEST(HostTest, InstancesKeepTheirOwnGlobalsAndReuseLoadedPackages) {
  std::map<std::string, std::string> files = {
      {"counter/c.go",
       "package counter\n\nvar N, Inits int\n\nfunc init() { Inits++ }\n\n"
       "func Inc() int { N++; return N }\n"},
      {"user/u.go", "package user\n\nimport \"counter\"\n\nvar Seen = counter.Inc()\n"}};
  auto a = FromFiles(files);
  auto b = FromFiles(files);
  ASSERT_FALSE(a->Eval(Context::Background(), "counter"));
  ASSERT_FALSE(b->Eval(Context::Background(), "counter"));
  Result<GoValue> inc = a->Global("counter", "Inc");
  ASSERT_TRUE(inc.ok()) << inc.error().message();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a->Call(Context::Background(), *inc, {}).ok());
  EXPECT_EQ(IntGlobal(*a, "counter", "N"), 3);
  EXPECT_EQ(IntGlobal(*b, "counter", "N"), 0);
  // A second package reuses the loaded one: its initialisation does not run again.
  ASSERT_FALSE(a->Eval(Context::Background(), "user"));
  EXPECT_EQ(IntGlobal(*a, "counter", "Inits"), 1);
  EXPECT_EQ(IntGlobal(*a, "user", "Seen"), 4);
  // A value of one instance is refused by another.
  EXPECT_FALSE(b->Call(Context::Background(), *inc, {}).ok());
}

// The library is parsed and checked once for the process, but each instance is a Go program of
// its own: the library's variables and the side effects of its initialisation are per instance,
// and an instance's own packages are known to it alone.
TEST(HostTest, InstancesShareTheLibraryButNotItsVariables) {
  std::map<std::string, std::string> files = {
      {"p/p.go",
       "package p\n\nimport (\n\t\"flag\"\n\t\"log\"\n)\n\n"
       "var Before = log.Prefix()\n\n"
       "// flag.CommandLine shared between instances would panic: \"flag redefined: n\".\n"
       "var N = flag.Int(\"n\", 1, \"\")\n\n"
       "func Set(s string) { log.SetPrefix(s) }\n\nfunc Get() string { return log.Prefix() }\n"}};
  auto a = FromFiles(files);
  ASSERT_FALSE(a->Eval(Context::Background(), "p"));
  Result<GoValue> set = a->Global("p", "Set");
  ASSERT_TRUE(set.ok()) << set.error().message();
  ASSERT_TRUE(a->Call(Context::Background(), *set, {a->String("a: ")}).ok());

  auto b = FromFiles(files);
  Error err = b->Eval(Context::Background(), "p");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(StringGlobal(*b, "p", "Before"), "");
  for (auto* inst : {a.get(), b.get()}) {
    Result<GoValue> get = inst->Global("p", "Get");
    ASSERT_TRUE(get.ok()) << get.error().message();
    Result<std::vector<GoValue>> r = inst->Call(Context::Background(), *get, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ((*r)[0].String().value(), inst == a.get() ? "a: " : "");
  }

  // Another instance's package of the same path is its own; the library packages it does not
  // import are not visible to it.
  auto c = FromFiles({{"p/p.go", "package p\n\nvar Before = \"c\"\n"}});
  ASSERT_FALSE(c->Eval(Context::Background(), "p"));
  EXPECT_EQ(StringGlobal(*c, "p", "Before"), "c");
  EXPECT_EQ(StringGlobal(*c, "log", "std"), "error: interp: package log is not loaded");

  // A type error in a package over the shared library is still reported before anything runs.
  std::string out;
  InstanceOptions options;
  options.fs = std::make_shared<MemFS>(std::map<std::string, std::string>{
      {"src/q/ok.go", "package q\n\nimport \"log\"\n\nfunc init() { log.Print(\"ran\") }\n"},
      {"src/q/bad.go", "package q\n\nvar X int = \"x\"\n"}});
  options.gopath = "";
  options.write_err = [&out](std::string_view s) { out += s; };
  auto d = NewInstance(std::move(options));
  err = d->Eval(Context::Background(), "q");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with(
      "src/q/bad.go:3:13: cannot use \"x\" (untyped string constant) as int value in "))
      << err.message();
  EXPECT_EQ(out, "");
}

// The library's functions and constants are resolved when something first names them, not
// when their package loads: every way of naming one must find it resolved, in each instance.
TEST(HostTest, LibraryDeclarationsResolveOnFirstUse) {
  std::map<std::string, std::string> files = {
      {"p/p.go",
       "package p\n\nimport (\n\t\"math\"\n\t. \"strings\"\n\t\"unicode/utf8\"\n)\n\n"
       "var buf [utf8.UTFMax]byte\n\n"
       "const Big = math.MaxInt32 >> 16\n\n"
       "var repeat = Repeat\n\n"
       "var Out = ToUpper(\"ab\") + repeat(\"-\", len(buf)) + Title(\"x\") +\n"
       "\tstring(rune('0'+Index(\"abc\", \"c\"))) + string(rune('0'+int(math.Sqrt(81)))) +\n"
       "\tstring(rune('0'+Big%10))\n"}};
  for (int round = 0; round < 2; ++round) {
    auto inst = FromFiles(files);
    Error err = inst->Eval(Context::Background(), "p");
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(StringGlobal(*inst, "p", "Out"), "AB----X297") << round;
    // A function nothing named before: the host looks it up by name.
    Result<GoValue> trim = inst->Global("strings", "TrimSpace");
    ASSERT_TRUE(trim.ok()) << trim.error().message();
    Result<std::vector<GoValue>> r =
        inst->Call(Context::Background(), *trim, {inst->String("  x ")});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ((*r)[0].String().value(), "x");
  }
  // A wrong use of one is a type error with its position, before anything runs.
  auto bad =
      FromFiles({{"q/q.go",
                  "package q\n\nimport (\n\t\"fmt\"\n\t\"strings\"\n)\n\n"
                  "func init() { fmt.Println(\"ran\") }\n\nvar X int = strings.ToLower(\"A\")\n"}});
  Error err = bad->Eval(Context::Background(), "q");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("src/q/q.go:10:") &&
              err.message().ends_with("as int value in variable declaration"))
      << err.message();
}

// A library variable whose initialiser has no effect is initialised when code first refers to
// it: at that moment in every instance that initialised its package, in an instance started
// later when it initialises the package, and when the host looks the variable up.
TEST(HostTest, LibraryVariablesInitialiseOnFirstReference) {
  // unicode.IsMark's body (checked on its first call) names unicode.Mark; nothing here does.
  std::map<std::string, std::string> files = {
      {"p/p.go",
       "package p\n\nimport \"unicode\"\n\n"
       "func Mark(r int) bool { return unicode.IsMark(rune(r)) }\n\n"
       "func In(t *unicode.RangeTable, r int) bool { return unicode.Is(t, rune(r)) }\n"}};
  auto call = [](Instance& inst, const std::string& fn, std::vector<GoValue> args) {
    Result<GoValue> f = inst.Global("p", fn);
    EXPECT_TRUE(f.ok()) << f.error().message();
    if (!f) return std::string("no ") + fn;
    Result<std::vector<GoValue>> r = inst.Call(Context::Background(), *f, std::move(args));
    if (!r) return r.error().message();
    return std::string((*r)[0].Bool().value() ? "true" : "false");
  };
  constexpr int kCombiningAcute = 0x301;
  constexpr int kCherokeeA = 0x13a0;
  auto a = FromFiles(files);
  ASSERT_FALSE(a->Eval(Context::Background(), "p"));
  auto b = FromFiles(files);
  ASSERT_FALSE(b->Eval(Context::Background(), "p"));
  EXPECT_EQ(call(*b, "Mark", {b->Int(kCombiningAcute)}), "true");
  EXPECT_EQ(call(*a, "Mark", {a->Int(kCombiningAcute)}), "true");
  auto c = FromFiles(files);
  ASSERT_FALSE(c->Eval(Context::Background(), "p"));
  EXPECT_EQ(call(*c, "Mark", {c->Int(kCombiningAcute)}), "true");
  for (auto* inst : {a.get(), b.get(), c.get()}) {
    Result<GoValue> table = inst->Global("unicode", "Cherokee");
    ASSERT_TRUE(table.ok()) << table.error().message();
    EXPECT_EQ(call(*inst, "In", {*table, inst->Int(kCherokeeA)}), "true");
  }
}

TEST(HostTest, FatalErrorsComeBackAsErrors) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> want;  // substrings of the error
  } cases[] = {
      {"deadlock",
       "package p\n\nfunc init() {\n\tch := make(chan int)\n\t<-ch\n}\n",
       {"fatal error: all goroutines are asleep - deadlock!"}},
      {"panic in a goroutine",
       "package p\n\nimport \"time\"\n\nfunc boom() {\n\tpanic(\"boom\")\n}\n\n"
       "func init() {\n\tgo boom()\n\ttime.Sleep(time.Hour)\n}\n",
       {"panic: boom\n\ngoroutine ", "p.boom()\n\tsrc/p/p.go:6"}},
      {"panic in init",
       "package p\n\nvar m map[string]int\n\nfunc init() {\n\tm[\"x\"] = 1\n}\n",
       {"panic: assignment to entry in nil map", "p.init()\n\tsrc/p/p.go:6"}},
      {"stack overflow",
       "package p\n\nfunc f(n int) int { return f(n+1) + 1 }\n\nvar X = f(0)\n",
       {"fatal error: stack overflow", "p.f(...)\n\tsrc/p/p.go:3"}},
      {"unlock of unlocked mutex",
       "package p\n\nimport \"sync\"\n\nfunc init() {\n\tvar mu sync.Mutex\n\tmu.Unlock()\n}\n",
       {"fatal error: sync: unlock of unlocked mutex"}},
  };
  for (const Case& c : cases) {
    auto inst = FromFiles({{"p/p.go", c.source}});
    Error err = inst->Eval(Context::Background(), "p");
    ASSERT_TRUE(err) << c.name;
    for (const std::string& want : c.want)
      EXPECT_NE(err.message().find(want), std::string::npos) << c.name << ": " << err.message();
  }
}

TEST(HostTest, CallsFromManyThreadsAndPanicsPerCall) {
  auto inst = FromFiles({{"calc/calc.go",
                          "package calc\n\n"
                          "func Adder(k int) func(int) int {\n"
                          "\ttotal := 0\n"
                          "\treturn func(x int) int { total++; return x*x + k }\n"
                          "}\n\n"
                          "func Fail(s string) string {\n\tpanic(\"bad \" + s)\n}\n"}});
  ASSERT_FALSE(inst->Eval(Context::Background(), "calc"));
  Result<GoValue> adder = inst->Global("calc", "Adder");
  ASSERT_TRUE(adder.ok());
  Result<std::vector<GoValue>> made = inst->Call(Context::Background(), *adder, {inst->Int(7)});
  ASSERT_TRUE(made.ok()) << made.error().message();
  GoValue fn = (*made)[0];
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t) {
    threads.emplace_back([&, t] {
      GoValue mine = fn;  // handles are copied and dropped on every thread
      for (int i = 0; i < 20; ++i) {
        int64_t x = t * 100 + i;
        Result<std::vector<GoValue>> r = inst->Call(Context::Background(), mine, {inst->Int(x)});
        if (!r || (*r)[0].Int().value() != x * x + 7) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);

  Result<GoValue> fail = inst->Global("calc", "Fail");
  Result<std::vector<GoValue>> r =
      inst->Call(Context::Background(), *fail, {inst->String("input")});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find(
                "panic: bad input\n\ngoroutine 1 [running]:\ncalc.Fail(...)\n\tsrc/calc/calc.go:9"),
            std::string::npos)
      << r.error().message();
  // A panic in a call ends that call only.
  EXPECT_TRUE(inst->Call(Context::Background(), fn, {inst->Int(2)}).ok());
  EXPECT_FALSE(inst->Dead());
}

TEST(HostTest, HostFunctionsCalledFromGo) {
  auto inst = FromFiles({{"cb/cb.go",
                          "package cb\n\ntype Fn func(int) int\n\n"
                          "func Square(x int) int { return x * x }\n\n"
                          "func Apply(f Fn, n int) int {\n\tsum := 0\n"
                          "\tfor i := 1; i <= n; i++ {\n\t\tsum += f(i)\n\t}\n\treturn sum\n}\n"}});
  ASSERT_FALSE(inst->Eval(Context::Background(), "cb"));
  Result<GoValue> square = inst->Global("cb", "Square");
  ASSERT_TRUE(square.ok());
  // The host function runs with the interpreter released: it calls back into Go from another
  // thread while the Go caller waits for it.
  Result<GoValue> fn = inst->MakeFunc("cb", "Fn", [&](const std::vector<GoValue>& args) {
    Result<std::vector<GoValue>> out = Error::New("not run");
    std::thread other([&] { out = inst->Call(Context::Background(), *square, {args[0]}); });
    other.join();
    if (!out) return Result<std::vector<GoValue>>(out.error());
    return Result<std::vector<GoValue>>(
        std::vector<GoValue>{inst->Int((*out)[0].Int().value() + 1)});
  });
  ASSERT_TRUE(fn.ok()) << fn.error().message();
  Result<GoValue> apply = inst->Global("cb", "Apply");
  Result<std::vector<GoValue>> r = inst->Call(Context::Background(), *apply, {*fn, inst->Int(4)});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)[0].Int().value(), (1 + 4 + 9 + 16) + 4);

  // A host error is a Go panic in the caller.
  Result<GoValue> failing = inst->MakeFunc("cb", "Fn", [](const std::vector<GoValue>&) {
    return Result<std::vector<GoValue>>(Error::New("host says no"));
  });
  r = inst->Call(Context::Background(), *apply, {*failing, inst->Int(1)});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("panic: host says no"), std::string::npos);
}

// Cancelling one instance's evaluation wherever it waits returns the context's error, runs no
// deferred call, and leaves another instance running.
TEST(HostTest, CancellationStopsOneInstanceOnly) {
  std::map<std::string, std::string> other_files = {
      {"spin/spin.go",
       "package spin\n\nfunc Sum(n int) int {\n\ts := 0\n\tfor i := 0; i < n; i++ {\n"
       "\t\ts += i % 7\n\t}\n\treturn s\n}\n"}};
  auto other = FromFiles(other_files);
  ASSERT_FALSE(other->Eval(Context::Background(), "spin"));
  Result<GoValue> sum = other->Global("spin", "Sum");
  ASSERT_TRUE(sum.ok());

  struct Case {
    const char* name;
    const char* body;  // the body of init
  } cases[] = {
      {"loop", "\tfor {\n\t\tFlag++\n\t}\n"},
      {"channel wait",
       "\tch := make(chan int)\n\tgo func() { for { time.Sleep(time.Millisecond) } }()\n\t<-ch\n"},
      {"select",
       "\tch := make(chan int)\n\tgo func() { time.Sleep(time.Hour) }()\n\tselect {\n\tcase "
       "<-ch:\n\tcase ch <- 1:\n\t}\n"},
      {"sleep", "\ttime.Sleep(time.Hour)\n"},
      {"timer", "\t<-time.After(time.Hour)\n"},
      {"wait group",
       "\tvar wg sync.WaitGroup\n\twg.Add(1)\n\tgo func() { time.Sleep(time.Hour) "
       "}()\n\twg.Wait()\n"},
  };
  for (const Case& c : cases) {
    std::string source =
        std::string(
            "package p\n\nimport (\n\t\"sync\"\n\t\"time\"\n)\n\n"
            "var _ sync.Mutex\nvar _ time.Duration\n\nvar Flag, Deferred, Started int\n\n"
            "func init() {\n\tdefer func() {\n\t\trecover()\n\t\tDeferred = 1\n\t}()\n"
            "\tStarted = 1\n") +
        c.body + "}\n";
    auto inst = FromFiles({{"p/p.go", source}});
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<bool> other_ok{true};
    std::thread canceller([&, cancel = cancel] {
      // The other instance keeps running meanwhile.
      for (int i = 0; i < 5; ++i) {
        Result<std::vector<GoValue>> r =
            other->Call(Context::Background(), *sum, {other->Int(1000)});
        if (!r || (*r)[0].Int().value() != 2997) other_ok = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Cancel mid-init, not before Eval began (a slow, loaded machine may start it late).
      auto started = [&] {
        Result<GoValue> v = inst->Global("p", "Started");
        return v.ok() && v->Int().value() == 1;
      };
      for (int i = 0; i < 60000 && !started(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      cancel();
    });
    Error err = inst->Eval(ctx, "p");
    canceller.join();
    EXPECT_TRUE(err.Is(Context::Canceled())) << c.name << ": " << err.message();
    EXPECT_TRUE(other_ok) << c.name;
    EXPECT_EQ(IntGlobal(*inst, "p", "Deferred"), 0) << c.name;
    EXPECT_TRUE(inst->Dead().Is(Context::Canceled())) << c.name;
  }
  Result<std::vector<GoValue>> r = other->Call(Context::Background(), *sum, {other->Int(10)});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].Int().value(), 24);
}

TEST(HostTest, GointerpRunsModulesAndGopathTrees) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"run", kFixture + "/plug/cmd/app"}, "local+dep dep\n"},
      {{"run", "-tags", "drovo_plugin", kFixture + "/plug/cmd/app"}, "local+dep+tagged dep\n"},
      {{"run", kFixture + "/gopath/src/app"}, "hello from the vendor tree and from GOPATH\n"},
      {{"run", kFixture + "/local"}, "hello from a local import\n"},
  };
  for (const Case& c : cases) {
    testing::ProgramOptions options;
    options.merge_stderr = true;
    options.env["GOPATH"] = kFixture + "/gopath";
    testing::ProgramResult run = testing::RunProgram(GOINTERP_PATH, c.args, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, c.want);
  }
}

}  // namespace
}  // namespace drovo::interp
