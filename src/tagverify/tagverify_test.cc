/*
 * Tests the validator end to end on records described through DescribeRt and on records built at
 * run time. An inventory exercises rules over variables, global, sibling fields, whole-tree
 * counts, map keys and both error forms. Small records cover naming, hard errors, the
 * compiled-expression cache, the depth limit, concurrent use and the helper predicates. Failures
 * and Validate wrap New and Assert and turn the outcome into text, so each case compares strings.
 * Most cases run with the cache both on and off and must give the same text.
 */
#include "tagverify/tagverify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/gofmt.h"
#include "rt/native.h"
#include "rt/record.h"

namespace drovo::tagverify_test {

using tagverify::New;
using tagverify::Option;
using tagverify::WithFuncOrVar;

// ---- A small inventory whose rules each show one behaviour of the engine: variables under `? :`,
// `global` and `in` over a map, `struct` siblings, `count` over the whole tree, `all` with `#`,
// `mapkey` with chained map indexes (missing keys read as zero values), integers of other widths,
// the built-ins ip, file and strjoin, both error forms, and names from tags, indexes and map keys.

struct Account {
  std::string Key;
  std::string Password;
  std::string Via;  // an account to go through first
};
DROVO_RT_RECORD(Account)
void DescribeRt(rt::RecordDescriber<Account>& d) {
  d.Named("github.com/example/inventory", "Account");
  // Passes when the key is empty or names an existing file. The deploy account's /proc/self/exe
  // satisfies it.
  d.Field("Key", &Account::Key,
          R"t(yaml:"key,omitempty" assert:"len(value) == 0 or file(value)" )t"
          R"t(assertError:"key file not found")t");
  // struct is the Account that holds this field, so the rule reads its sibling Key.
  d.Field("Password", &Account::Password,
          R"t(yaml:"password,omitempty" assert:"len(struct.Key) > 0 or len(value) > 0" )t"
          R"t(assertError:"needs a key or a password")t");
  // No assert tag, so the field has no rule and needs no error text.
  d.Field("Via", &Account::Via, R"t(yaml:"via,omitempty")t");
}

struct Login {
  std::string Address;
  std::string Account;
  int Port = 0;
};
DROVO_RT_RECORD(Login)
void DescribeRt(rt::RecordDescriber<Login>& d) {
  d.Named("github.com/example/inventory", "Login");
  // strict is an option variable. When it is false the rule is plain true, and a bad address goes
  // unreported.
  d.Field("Address", &Login::Address,
          R"t(yaml:"address" assert:"strict ? ip(value) : true" )t"
          R"t(assertErrorf:"'%s is not an IP address', value")t");
  // in over the Accounts map tests its keys, so the account name must be a map key.
  d.Field("Account", &Login::Account,
          R"t(yaml:"account" assert:"value in global.Accounts" )t"
          R"t(assertErrorf:"'%s is not an account', value")t");
  // Port is a plain int, yet it compares with the integer literals of the expression. A value of
  // 80 fails.
  d.Field("Port", &Login::Port,
          R"t(yaml:"port" assert:"value == 0 or value >= 1024" )t"
          R"t(assertError:"must be 0 or unprivileged")t");
}

struct Machine {
  std::string Name;
  std::vector<std::string> Tags;
  Login Access;
};
DROVO_RT_RECORD(Machine)
void DescribeRt(rt::RecordDescriber<Machine>& d) {
  d.Named("github.com/example/inventory", "Machine");
  // Counts every machine in the tree with this name. A duplicated name fails at each machine that
  // carries it, so two failures are reported.
  d.Field("Name", &Machine::Name,
          R"t(yaml:"name" assert:"count(global.Machines, {.Name == value}) == 1" )t"
          R"t(assertError:"must be unique")t");
  // # is each tag, and tags is the option list db, web. The message joins that list and prints the
  // value with %q, as in ["db" "mail"].
  d.Field("Tags", &Machine::Tags,
          R"t(yaml:"tags" assert:"all(value, {# in tags})" )t"
          R"t(assertErrorf:"'tags are %s (got %q)', strjoin(tags, ', '), value")t");
  // No rule here, but the walk descends into Login under the display name login.
  d.Field("Access", &Machine::Access, R"t(yaml:"login")t");
}

// Holds a plugin's own record; the section is named by its holder only.
struct Section {
  rt::Any V;
};
DROVO_RT_RECORD(Section)
void DescribeRt(rt::RecordDescriber<Section>& d) {
  d.Named("github.com/example/inventory", "Section");
  // With assertNext the held record adds no step of its own, so its fields appear as plugin.name.
  d.Field("V", &Section::V, R"t(assertNext:"-")t");
}

struct Inventory {
  std::map<std::string, Account> Accounts;
  std::vector<Machine> Machines;
  Section Plugin;
};
DROVO_RT_RECORD(Inventory)
void DescribeRt(rt::RecordDescriber<Inventory>& d) {
  d.Named("github.com/example/inventory", "Inventory");
  // For each key #, value[value[#].Via].Via == # catches two accounts that go through each other.
  // With ops.Via = deploy and deploy.Via = ops, key ops reads value[deploy].Via, which is ops, so
  // none fails. A missing key such as gone reads as an empty Account, so an unknown Via passes.
  d.Field("Accounts", &Inventory::Accounts,
          R"t(yaml:"accounts" assert:"none(mapkey(value), {value[value[#].Via].Via == #})" )t"
          R"t(assertErrorf:"'accounts go through each other'")t");
  // Only strict mode requires machines. An empty list is then reported with current '[]'.
  d.Field("Machines", &Inventory::Machines,
          R"t(yaml:"machines" assert:"strict ? len(value) > 0 : true" )t"
          R"t(assertError:"at least one machine")t");
  d.Field("Plugin", &Inventory::Plugin, R"t(yaml:"plugin")t");
}

// A valid inventory of `machines` machines.
Inventory MakeInventory(size_t machines) {
  Inventory inv;
  // ops passes by password. deploy passes by a key file that exists, and it goes through ops,
  // whose Via is empty, so there is no loop.
  inv.Accounts["ops"] = Account{"", "pw", ""};
  inv.Accounts["deploy"] = Account{"/proc/self/exe", "", "ops"};
  for (size_t i = 0; i < machines; ++i) {
    // Machine i is named mi, tagged db when i is even and web when odd, has address 10.0.0.(i+1),
    // uses deploy when even and ops when odd, and keeps port 0. Every rule passes.
    inv.Machines.push_back(
        Machine{"m" + std::to_string(i),
                {i % 2 ? "web" : "db"},
                Login{"10.0.0." + std::to_string(i + 1), i % 2 ? "ops" : "deploy", 0}});
  }
  return inv;
}

std::vector<Option> InventoryOptions(bool strict) {
  // strict and tags reach the rules as variables.
  return {WithFuncOrVar("strict", rt::MakeAny(strict)),
          WithFuncOrVar("tags", rt::MakeAny(std::vector<std::string>{"db", "web"}))};
}

// The failure texts of validating `inv`, or the hard error prefixed with "hard: ".
std::vector<std::string> Failures(Inventory& inv, bool cache = true, bool strict = true) {
  auto options = InventoryOptions(strict);
  options.push_back(tagverify::WithCache(cache));
  auto tv = New(rt::ValueOf(inv), options);
  if (!tv.ok()) return {"new: " + tv.error().message()};
  Error err = (*tv)->Assert();
  std::vector<std::string> out;
  for (const Error& e : (*tv)->AssertErrors()) out.push_back(e.message());
  // Assert returns either a hard error or the multi-error of the failures. An error with no parts
  // is therefore hard, and the failures themselves are read from AssertErrors.
  if (err && MultiError::PartsOf(err).empty()) out.push_back("hard: " + err.message());
  return out;
}

TEST(InventoryRulesTest, ValidInventoryPasses) {
  for (bool cache : {true, false}) {
    Inventory inv = MakeInventory(5);
    EXPECT_EQ(Failures(inv, cache), std::vector<std::string>{}) << cache;
  }
  Inventory empty;  // no machines: only a failure when strict
  EXPECT_EQ(Failures(empty, true, false), std::vector<std::string>{});
  EXPECT_EQ(Failures(empty),
            std::vector<std::string>{"machines: at least one machine (current '[]')"});
}

// Each case breaks one rule of a valid three-machine inventory and lists the failure texts in walk
// order.
TEST(InventoryRulesTest, ReportsEachBrokenRule) {
  using Edit = void (*)(Inventory&);
  struct Case {
    const char* what;
    Edit edit;
    std::vector<std::string> want;
    bool strict = true;
  } cases[] = {
      {"address not an ip",
       [](Inventory& inv) { inv.Machines[1].Access.Address = "not-ip"; },
       {"machines[1].login.address: not-ip is not an IP address"}},
      {"address not checked unless strict",
       [](Inventory& inv) { inv.Machines[1].Access.Address = "not-ip"; },
       {},
       false},
      {"duplicate names, in walk order",
       [](Inventory& inv) { inv.Machines[2].Name = inv.Machines[0].Name; },
       {"machines[0].name: must be unique (current 'm0')",
        "machines[2].name: must be unique (current 'm0')"}},
      {"unknown tag",
       [](Inventory& inv) {
         // mail is not in db, web, so all() fails and the message shows the whole list.
         inv.Machines[0].Tags = {"db", "mail"};
       },
       {R"(machines[0].tags: tags are db, web (got ["db" "mail"]))"}},
      {"unknown account",
       [](Inventory& inv) { inv.Machines[0].Access.Account = "nope"; },
       {"machines[0].login.account: nope is not an account"}},
      {"narrow integer",
       [](Inventory& inv) { inv.Machines[0].Access.Port = 80; },
       {"machines[0].login.port: must be 0 or unprivileged (current '80')"}},
      {"neither key nor password",
       [](Inventory& inv) { inv.Accounts["ops"].Password = ""; },
       {"accounts['ops'].password: needs a key or a password (current '')"}},
      {"missing key file",
       [](Inventory& inv) { inv.Accounts["deploy"].Key = "/nonexistent/key"; },
       {"accounts['deploy'].key: key file not found (current '/nonexistent/key')"}},
      {"accounts through each other",
       [](Inventory& inv) { inv.Accounts["ops"].Via = "deploy"; },
       {"accounts: accounts go through each other"}},
      {"through an unknown account", [](Inventory& inv) { inv.Accounts["ops"].Via = "gone"; }, {}},
  };
  // A fresh inventory is built for each run so that one run's edit cannot affect the next.
  for (const auto& c : cases) {
    for (bool cache : {true, false}) {
      Inventory inv = MakeInventory(3);
      c.edit(inv);
      EXPECT_EQ(Failures(inv, cache, c.strict), c.want) << c.what << " cache=" << cache;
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
  // A name tag of "-" ends the search and leaves the declared name, so the entry reads ByKey['k']
  // and not bykey.
  d.Field("ByKey", &Holder::ByKey, R"t(yaml:"-" json:"bykey")t");
  // value is the pointer itself: nil passes, otherwise Name is read through it. A Name of y fails
  // with current '{y}'.
  d.Field("Ptr", &Holder::Ptr,
          R"t(yaml:"ptr" assert:"value == nil or value.Name == 'x'" assertError:"bad pointer")t");
  // The Item held in the Any is walked with no step of its own, so its failure is named just name.
  d.Field("Plugin", &Holder::Plugin, R"t(yaml:"plugin" assertNext:"-")t");
  // An empty assert means no rule, so no error tag is required.
  d.Field("Plain", &Holder::Plain, R"t(assert:"")t");
  // The walk skips the unexported field, so this unparsable rule never runs. Only the six expected
  // failures appear.
  d.Field("hidden", &Holder::hidden, R"t(assert:"broken(" assertError:"never")t");
}

TEST(TagVerifyTest, NamesFollowTagsIndexesKeysAndAssertNext) {
  Holder h;
  // Three empty names give three failures, reported before those of ByKey, Ptr and Plugin in field
  // order.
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
  // Six failures per run over two runs make 12, because the failures are never cleared.
  EXPECT_EQ((*tv)->AssertErrors().size(), 12u);
}

TEST(TagVerifyTest, OneFailureUsesTheSingularText) {
  // New removes the shared_ptr, so the record is validated as if it were given directly.
  auto h = std::make_shared<Holder>();  // a pointer to the record works as well
  h->Items = {{"ok"}, {""}};
  auto tv = New(rt::ValueOf(h));
  ASSERT_TRUE(tv.ok());
  EXPECT_EQ((*tv)->Assert().message(),
            "1 error occurred:\n\t* items[1].name: needs a name (current '')\n\n");
  Holder fine;
  auto ok = New(rt::ValueOf(fine));
  ASSERT_TRUE(ok.ok());
  // With no failures Assert returns an empty Error and AssertErrors stays empty.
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
  // Positions count within the wrapped text. In assert(value ==), the seven characters of assert(
  // push the closing bracket to column 16, hence 1:16. An error inside errorf nests its own
  // position in front of the rule's position. A name tag of "-" leaves the declared name F, while
  // an empty name part in yaml falls through to json's jf.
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
  // check returns an error value rather than failing the call, so assert receives an error and the
  // rule fails with that error as cause.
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
  // A string is rejected outright. A pointer to a pointer is unwrapped once and still reports ptr,
  // and a nil pointer reports invalid.
  EXPECT_EQ(New(rt::ValueOf(text)).error().message(), "got string instead of a struct");
  auto pp = std::make_shared<std::shared_ptr<Item>>();
  EXPECT_EQ(New(rt::ValueOf(pp)).error().message(), "got ptr instead of a struct");
  std::shared_ptr<Item> nil;
  EXPECT_EQ(New(rt::ValueOf(nil)).error().message(), "got invalid instead of a struct");
  // value is one of the names New binds itself, so registering it fails.
  EXPECT_EQ(Validate(R"t(assert:"true" assertError:"e")t", "",
                     {WithFuncOrVar("value", rt::MakeAny(std::string("x")))}),
            "new: expr func/var value is already registered");
  // Replacing a built-in is allowed.
  auto fake_ip = WithFuncOrVar("ip", [](std::span<const expr::Value>) -> Result<expr::Value> {
    return expr::Value::Bool(true);
  });
  EXPECT_EQ(Validate(R"t(assert:"ip(value)" assertError:"e")t", "", {fake_ip}), "ok");
  // With the built-in ip, f is not an address, so the rule fails with current 'f'.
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
  // The compilation counter is process-wide, so it is read right before the run it measures. The
  // same rule text in a new instance compiles nothing more.
  size_t before = tagverify::CacheCompilations();
  EXPECT_EQ(Validate(tag), "ok");
  EXPECT_EQ(tagverify::CacheCompilations(), before);

  // A run that fails is not cached: the next instance compiles again.
  const std::string failing = R"t(assert:"deref(value) == 'f' or true" assertError:"x")t";
  before = tagverify::CacheCompilations();
  // The replaced deref makes the run fail, so the program is not cached. The next run, with the
  // built-in deref, compiles again and succeeds. Together these make two compilations, and the
  // third run reuses the cached program.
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
  // No tags means no rule, yet the walk still follows the pointer into each nested Loop.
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
  // The cycle is broken before the checks, so a failing ASSERT that returns early leaves nothing
  // behind.
  loop->Next.reset();  // break the cycle so that the test does not leak
  ASSERT_TRUE(err);
  // The depth limit is 1000 records, and the field path grows by one Next per level from its root
  // Loop.
  EXPECT_EQ(err.message().rfind("records nested deeper than 1000 levels (Loop.Next.Next.", 0), 0u)
      << err.message().substr(0, 200);
}

// Instances on several threads share the compiled-expression cache.
TEST(TagVerifyTest, InstancesOnSeveralThreadsShareTheCache) {
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> results(4);
  for (size_t t = 0; t < results.size(); ++t) {
    // Each thread breaks the address of a different machine. Only round 0 is kept, while the later
    // rounds keep the shared cache busy at the same time.
    threads.emplace_back([&results, t] {
      for (int round = 0; round < 5; ++round) {
        Inventory inv = MakeInventory(20);
        inv.Machines[t].Access.Address = "bad";
        auto failures = Failures(inv);
        if (round == 0) results[t] = failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], std::vector<std::string>{
                              Sprintf("machines[%d].login.address: bad is not an IP address", t)});
  }
}

// Leading zeros, missing or extra parts, zones, prefixes and brackets are rejected. Plain IPv6 and
// IPv4-mapped forms are accepted.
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
  // /proc/self is accepted, so IsFile does not demand a regular file.
  EXPECT_TRUE(tagverify::IsFile("/proc/self"));
  EXPECT_FALSE(tagverify::IsFile("/nonexistent/drovo"));
  std::map<std::string, long> m{{"a", 1}, {"b", 2}};
  // Keys come back in the map's order. A value that is not a map gives an empty list.
  auto keys = tagverify::MapKey(expr::Value::FromRt(rt::ValueOf(m)));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(tagverify::MapKey(expr::Value::Int(1)).empty());
}

TEST(TagVerifyTest, PluginSectionIsNamedUnderItsHolder) {
  Inventory inv = MakeInventory(1);
  inv.Plugin.V = rt::MakeAny(std::make_shared<Item>());
  EXPECT_EQ(Failures(inv), std::vector<std::string>{"plugin.name: needs a name (current '')"});
  // A plugin rule without an error tag is a hard error. Its field path is Inventory.Plugin.F, with
  // no V step because of assertNext.
  auto type = RuleType(R"t(assert:"true")t");
  inv.Plugin.V = rt::Any::New(type.get());
  auto tv = New(rt::ValueOf(inv), InventoryOptions(true));
  ASSERT_TRUE(tv.ok());
  EXPECT_EQ((*tv)->Assert().message(),
            "no assertError or assertErrorf tag field found (Inventory.Plugin.F)");
}

}  // namespace drovo::tagverify_test
