#include "tagverify/tagverify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/gofmt.h"
#include "rt/native.h"
#include "rt/record.h"
#include "testing/config_shape.h"

namespace drovo::tagverify_test {

using namespace drovo::tagverify_testing;  // NOLINT: the configuration-shaped records
using tagverify::New;
using tagverify::Option;
using tagverify::WithFuncOrVar;

std::vector<Option> ConfigOptions(const DrovoConfig& c) {
  return {WithFuncOrVar("nodeRoles", rt::Any::CopyOf(rt::ValueOf(c.nodeRoles))),
          WithFuncOrVar("sshEnabled", rt::Any::CopyOf(rt::ValueOf(c.sshEnabled)))};
}

// The failure texts of validating `c`, or the hard error prefixed with "hard: ".
std::vector<std::string> Failures(DrovoConfig& c, bool cache = true) {
  auto options = ConfigOptions(c);
  options.push_back(tagverify::WithCache(cache));
  auto tv = New(rt::ValueOf(c), options);
  if (!tv.ok()) return {"new: " + tv.error().message()};
  Error err = (*tv)->Assert();
  std::vector<std::string> out;
  for (const Error& e : (*tv)->AssertErrors()) out.push_back(e.message());
  if (err && MultiError::PartsOf(err).empty()) out.push_back("hard: " + err.message());
  return out;
}

TEST(ConfigRulesTest, ValidConfigurationPasses) {
  for (bool cache : {true, false}) {
    DrovoConfig c = MakeConfig(5);
    EXPECT_EQ(Failures(c, cache), std::vector<std::string>{}) << cache;
  }
  DrovoConfig empty;  // no ssh section, no nodes, SSH off
  EXPECT_EQ(Failures(empty), std::vector<std::string>{});
}

TEST(ConfigRulesTest, ReportsEachBrokenRule) {
  using Edit = void (*)(DrovoConfig&);
  struct Case {
    const char* what;
    Edit edit;
    std::vector<std::string> want;
  } cases[] = {
      {"host not an ip",
       [](DrovoConfig& c) { c.Cluster.Nodes[1].SSH.Host = "not-ip"; },
       {"cluster.nodes[1].ssh.host: not-ip is not a valid IP address"}},
      {"duplicate names",
       [](DrovoConfig& c) { c.Cluster.Nodes[2].Name = c.Cluster.Nodes[0].Name; },
       {"cluster.nodes[0].name: is required and must be unique (current 'node-0')",
        "cluster.nodes[2].name: is required and must be unique (current 'node-0')"}},
      {"no roles declared",
       [](DrovoConfig& c) {
         c.nodeRoles.clear();
         c.Cluster.Nodes.resize(1);
       },
       {"cluster.nodes[0].roles: valid roles are:  (value: [\"master\"])"}},
      {"bad role",
       [](DrovoConfig& c) {
         c.Cluster.Nodes[0].Roles = {"master", "chef"};
       },
       {"cluster.nodes[0].roles: valid roles are: master, worker, storage (value: [\"master\" "
        "\"chef\"])"}},
      {"unknown profile",
       [](DrovoConfig& c) { c.Cluster.Nodes[0].SSH.Profile = "nope"; },
       {"cluster.nodes[0].ssh.profile: nope is not a registered ssh profile"}},
      {"bad advertise address",
       [](DrovoConfig& c) { c.Cluster.Nodes[0].AdvertiseAddress = "10.0.0.01"; },
       {"cluster.nodes[0].advertise-address: 10.0.0.01 is not a valid IP address"}},
      {"bastion loop",
       [](DrovoConfig& c) { c.SSH.Profiles["jumper"].Bastion = "jump"; },
       {"ssh.bastions: bastion loop detected"}},
      {"unknown bastion",
       [](DrovoConfig& c) { c.SSH.Profiles["admin"].Bastion = "gone"; },
       {"ssh.profiles['admin'].bastion: gone is not a registered bastion profile"}},
      {"neither key nor password",
       [](DrovoConfig& c) { c.SSH.Profiles["default"].Password = ""; },
       {"ssh.profiles['default'].key: an existing key path or a password is required (current '')",
        "ssh.profiles['default'].password: a ssh password or an existing key path is required "
        "(current '')"}},
      {"missing user",
       [](DrovoConfig& c) { c.SSH.Profiles["default"].User = ""; },
       {"ssh.profiles['default'].user: requires a user (current '')"}},
      {"passphrase without key",
       [](DrovoConfig& c) { c.SSH.Profiles["default"].Passphrase = "pp"; },
       {"ssh.profiles['default'].passphrase: passphrase require a key path (current 'pp')"}},
      {"existing key file",
       [](DrovoConfig& c) {
         c.SSH.Profiles["default"].Password = "";
         c.SSH.Profiles["default"].Key = "/proc/self/exe";
       },
       {}},
      {"port 0 and 65536",
       [](DrovoConfig& c) {
         c.SSH.Profiles["default"].Port = 0;
         c.SSH.Profiles["jumper"].Port = 65536;
       },
       {"ssh.profiles['default'].port: requires a port number between 1 and 65535 (current '0')",
        "ssh.profiles['jumper'].port: requires a port number between 1 and 65535 (current "
        "'65536')"}},
      {"port 1 and 65535",
       [](DrovoConfig& c) {
         c.SSH.Profiles["default"].Port = 1;
         c.SSH.Profiles["jumper"].Port = 65535;
       },
       {}},
      {"no nodes with ssh",
       [](DrovoConfig& c) { c.Cluster.Nodes.clear(); },
       {"cluster.nodes: at least one node must be provided (current '[]')"}},
  };
  for (const auto& c : cases) {
    for (bool cache : {true, false}) {
      DrovoConfig config = MakeConfig(3);
      c.edit(config);
      EXPECT_EQ(Failures(config, cache), c.want) << c.what << " cache=" << cache;
    }
  }
}

// ---- Small records for the engine's own behaviours.

struct Item {
  std::string Name;
};
DROVO_RT_RECORD(Item)
void DescribeRt(rt::RecordDescriber<Item>& d) {
  d.Named("github.com/example/tv", "Item");
  d.Field("Name", &Item::Name,
          R"t(json:"name" assert:"len(value) > 0" assertError:"needs a name")t");
}

struct Holder {
  std::vector<Item> Items;
  std::map<std::string, std::shared_ptr<Item>> ByKey;
  std::shared_ptr<Item> Ptr;
  rt::Any Plugin;
  std::string Plain;
  std::string hidden;
};
DROVO_RT_RECORD(Holder)
void DescribeRt(rt::RecordDescriber<Holder>& d) {
  d.Named("github.com/example/tv", "Holder");
  d.Field("Items", &Holder::Items, R"t(yaml:"items")t");
  d.Field("ByKey", &Holder::ByKey, R"t(yaml:"-" json:"bykey")t");
  d.Field("Ptr", &Holder::Ptr,
          R"t(yaml:"ptr" assert:"value == nil or value.Name == 'x'" assertError:"bad pointer")t");
  d.Field("Plugin", &Holder::Plugin, R"t(yaml:"plugin" assertNext:"-")t");
  d.Field("Plain", &Holder::Plain, R"t(assert:"")t");
  d.Field("hidden", &Holder::hidden, R"t(assert:"broken(" assertError:"never")t");
}

TEST(TagVerifyTest, NamesFollowTagsIndexesKeysAndAssertNext) {
  Holder h;
  h.Items = {{""}, {""}, {""}};
  h.ByKey["k"] = std::make_shared<Item>();
  h.Ptr = std::make_shared<Item>(Item{"y"});
  h.Plugin = rt::MakeAny(std::make_shared<Item>());
  auto tv = New(rt::ValueOf(h));
  ASSERT_TRUE(tv.ok()) << tv.error().message();
  Error err = (*tv)->Assert();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "6 errors occurred:\n"
            "\t* items[0].name: needs a name (current '')\n"
            "\t* items[1].name: needs a name (current '')\n"
            "\t* items[2].name: needs a name (current '')\n"
            "\t* ByKey['k'].name: needs a name (current '')\n"
            "\t* ptr: bad pointer (current '{y}')\n"
            "\t* name: needs a name (current '')\n\n");  // assertNext: no name of its own
  // A second run appends to the first run's failures.
  (void)(*tv)->Assert();
  EXPECT_EQ((*tv)->AssertErrors().size(), 12u);
}

TEST(TagVerifyTest, OneFailureUsesTheSingularText) {
  auto h = std::make_shared<Holder>();  // a pointer to the record works as well
  h->Items = {{"ok"}, {""}};
  auto tv = New(rt::ValueOf(h));
  ASSERT_TRUE(tv.ok());
  EXPECT_EQ((*tv)->Assert().message(),
            "1 error occurred:\n\t* items[1].name: needs a name (current '')\n\n");
  Holder fine;
  auto ok = New(rt::ValueOf(fine));
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE((*ok)->Assert());
  EXPECT_TRUE((*ok)->AssertErrors().empty());
}

struct Rule {
  std::string F;
  std::string G;
};
DROVO_RT_RECORD(Rule)
// The tags of F and G are set per test through run-time record types (rt/record.h), which also
// shows that records declared at run time validate like native ones.
std::shared_ptr<const rt::Type> RuleType(const std::string& tag_f, const std::string& tag_g = "") {
  return rt::NewRecordType(
      "github.com/example/plugin", "Rule",
      {{"F", rt::TypeOf<std::string>(), tag_f}, {"G", rt::TypeOf<std::string>(), tag_g}});
}
void DescribeRt(rt::RecordDescriber<Rule>& d) { d.Named("github.com/example/tv", "Rule"); }

// Validates a run-time record with F = "f", G = "g"; returns the error text or "ok".
std::string Validate(const std::string& tag_f, const std::string& tag_g = "",
                     std::vector<Option> options = {}) {
  auto type = RuleType(tag_f, tag_g);
  rt::Any v = rt::Any::New(type.get());
  v.value().Field(0).SetString("f");
  v.value().Field(1).SetString("g");
  auto tv = New(v.value(), std::move(options));
  if (!tv.ok()) return "new: " + tv.error().message();
  Error err = (*tv)->Assert();
  return err ? err.message() : "ok";
}

TEST(TagVerifyTest, BrokenRulesAreHardErrors) {
  struct Case {
    std::string tag_f, tag_g, want;
  } cases[] = {
      {R"t(assert:"")t", "", "ok"},
      {R"t(assert:"true")t", "", "no assertError or assertErrorf tag field found (Rule.F)"},
      {R"t(assert:"true" assertError:"" assertErrorf:"'x'")t", "",
       "tags assertError and assertErrorf are mutually exclusive (Rule.F)"},
      {R"t(assert:"value ==" assertError:"e")t", "",
       "unexpected token Bracket(\")\") (1:16)\n | assert(value ==)\n | ...............^"},
      {R"t(assert:"value > 1" assertError:"e")t", "",
       "invalid operation: > (mismatched types string and int) (1:14)\n"
       " | assert(value > 1)\n | .............^"},
      {R"t(assert:"value" assertError:"e")t", "",
       "expression didn't returned a boolean/error or nil type for F (1:1)\n"
       " | assert(value)\n | ^"},
      {R"t(assert:"nil" assertError:"e")t", "", "ok"},
      {R"t(assert:"deref(nil)" assertError:"e")t", "",
       "deref: nil value (1:8)\n | assert(deref(nil))\n | .......^"},
      // The walk stops at the hard error: G's failure is never reported.
      {R"t(assert:"false" assertErrorf:"'%s', undefined")t", R"t(assert:"false" assertError:"g")t",
       "unknown name undefined (1:14)\n | errorf('%s', undefined)\n | .............^ (1:1)\n"
       " | assert(false)\n | ^"},
      {R"t(assert:"false" assertErrorf:"'%s/%s', value, struct.G")t", "",
       "1 error occurred:\n\t* F: f/g\n\n"},
      {R"t(assert:"false" assertErrorf:"'%v', err")t", "", "1 error occurred:\n\t* F: <nil>\n\n"},
      {R"t(assert:"check(value)" assertErrorf:"'%v', err")t", "",
       "1 error occurred:\n\t* F: f is wrong\n\n"},
      {R"t(assert:"check(value)" assertError:"bad")t", "",
       "1 error occurred:\n\t* F: bad (error: f is wrong)\n\n"},
      {R"t(yaml:"-" json:"jf" assert:"false" assertError:"x")t", "",
       "1 error occurred:\n\t* F: x (current 'f')\n\n"},
      {R"t(yaml:",omitempty" json:"jf" assert:"false" assertError:"x")t", "",
       "1 error occurred:\n\t* jf: x (current 'f')\n\n"},
  };
  auto check = WithFuncOrVar("check", [](std::span<const expr::Value> args) -> Result<expr::Value> {
    return expr::Value::FromError(Errorf("%s is wrong", args[0].AsString()));
  });
  for (const auto& c : cases) {
    for (bool cache : {true, false}) {
      std::string got = Validate(c.tag_f, c.tag_g, {check, tagverify::WithCache(cache)});
      // Without the cache, type errors surface when the rule runs: same text.
      EXPECT_EQ(got, c.want) << c.tag_f << " cache=" << cache;
    }
  }
}

TEST(TagVerifyTest, NewChecksItsArgumentAndNames) {
  std::string text;
  EXPECT_EQ(New(rt::ValueOf(text)).error().message(), "got string instead of a struct");
  auto pp = std::make_shared<std::shared_ptr<Item>>();
  EXPECT_EQ(New(rt::ValueOf(pp)).error().message(), "got ptr instead of a struct");
  std::shared_ptr<Item> nil;
  EXPECT_EQ(New(rt::ValueOf(nil)).error().message(), "got invalid instead of a struct");
  EXPECT_EQ(Validate(R"t(assert:"true" assertError:"e")t", "",
                     {WithFuncOrVar("value", rt::MakeAny(std::string("x")))}),
            "new: expr func/var value is already registered");
  // Replacing a built-in is allowed.
  auto fake_ip = WithFuncOrVar("ip", [](std::span<const expr::Value>) -> Result<expr::Value> {
    return expr::Value::Bool(true);
  });
  EXPECT_EQ(Validate(R"t(assert:"ip(value)" assertError:"e")t", "", {fake_ip}), "ok");
  EXPECT_EQ(Validate(R"t(assert:"ip(value)" assertError:"e")t"),
            "1 error occurred:\n\t* F: e (current 'f')\n\n");
  // The record name comes from the pointed-to type when given a pointer.
  auto item = std::make_shared<Item>();
  auto tv = New(rt::ValueOf(item));
  ASSERT_TRUE(tv.ok());
}

TEST(TagVerifyTest, CachedRuleTextCompilesOnce) {
  const std::string tag =
      R"t(assert:"value == 'f' and len(value) == 1" assertError:"cache probe")t";
  EXPECT_EQ(Validate(tag), "ok");
  size_t before = tagverify::CacheCompilations();
  EXPECT_EQ(Validate(tag), "ok");
  EXPECT_EQ(tagverify::CacheCompilations(), before);

  // A run that fails is not cached: the next instance compiles again.
  const std::string failing = R"t(assert:"deref(value) == 'f' or true" assertError:"x")t";
  before = tagverify::CacheCompilations();
  auto bad = Validate(
      failing, "", {WithFuncOrVar("deref", [](std::span<const expr::Value>) -> Result<expr::Value> {
        return Error::New("refused");
      })});
  EXPECT_NE(bad.find("refused"), std::string::npos);
  EXPECT_EQ(Validate(failing), "ok");
  EXPECT_EQ(tagverify::CacheCompilations(), before + 2);
  EXPECT_EQ(Validate(failing), "ok");
  EXPECT_EQ(tagverify::CacheCompilations(), before + 2);
}

struct Loop {
  std::shared_ptr<Loop> Next;
};
DROVO_RT_RECORD(Loop)
void DescribeRt(rt::RecordDescriber<Loop>& d) {
  d.Named("github.com/example/tv", "Loop");
  d.Field("Next", &Loop::Next);
}

// Records that point back at themselves end the walk with a hard error instead of exhausting the
// stack.
TEST(TagVerifyTest, CyclicRecordsStopTheWalk) {
  auto loop = std::make_shared<Loop>();
  loop->Next = loop;
  auto tv = New(rt::ValueOf(loop));
  ASSERT_TRUE(tv.ok());
  Error err = (*tv)->Assert();
  loop->Next.reset();  // break the cycle so that the test does not leak
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("records nested deeper than 1000 levels (Loop.Next.Next.", 0), 0u)
      << err.message().substr(0, 200);
}

// Instances on several threads share the compiled-expression cache.
TEST(TagVerifyTest, InstancesOnSeveralThreadsShareTheCache) {
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> results(4);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] {
      for (int round = 0; round < 5; ++round) {
        DrovoConfig c = MakeConfig(20);
        c.Cluster.Nodes[t].SSH.Host = "bad";
        auto failures = Failures(c);
        if (round == 0) results[t] = failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], std::vector<std::string>{Sprintf(
                              "cluster.nodes[%d].ssh.host: bad is not a valid IP address", t)});
  }
}

TEST(HelpersTest, IP) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"10.0.0.1", true},
      {"255.255.255.255", true},
      {"256.1.1.1", false},
      {"01.2.3.4", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"", false},
      {"::1", true},
      {"fe80::1%eth0", false},
      {"::ffff:10.0.0.1", true},
      {"::ffff:10.0.0.01", false},
      {"2001:db8::/32", false},
      {"[::1]", false},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tagverify::IsIP(c.text), c.want) << c.text;
  EXPECT_TRUE(tagverify::IsAbsPath("/x"));
  EXPECT_FALSE(tagverify::IsAbsPath("x/y"));
  EXPECT_TRUE(tagverify::IsFile("/proc/self"));
  EXPECT_FALSE(tagverify::IsFile("/nonexistent/drovo"));
  std::map<std::string, long> m{{"a", 1}, {"b", 2}};
  auto keys = tagverify::MapKey(expr::Value::FromRt(rt::ValueOf(m)));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(tagverify::MapKey(expr::Value::Int(1)).empty());
}

TEST(TagVerifyTest, PluginSectionIsNamedUnderItsHolder) {
  DrovoConfig c = MakeConfig(1);
  c.Cluster.Bootstrap.V = rt::MakeAny(std::make_shared<Item>());
  EXPECT_EQ(Failures(c),
            std::vector<std::string>{"cluster.bootstrap.name: needs a name (current '')"});
  auto type = RuleType(R"t(assert:"true")t");
  c.Cluster.Bootstrap.V = rt::Any::New(type.get());
  auto tv = New(rt::ValueOf(c), ConfigOptions(c));
  ASSERT_TRUE(tv.ok());
  EXPECT_EQ((*tv)->Assert().message(),
            "no assertError or assertErrorf tag field found (DrovoConfig.Cluster.Bootstrap.F)");
}

}  // namespace drovo::tagverify_test
