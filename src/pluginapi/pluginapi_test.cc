// A bootstrap plugin in Go, loaded into an interpreter instance, registers through the tool's
// packages; its configuration decodes from drovo.yaml with its own tags and rules, and its
// callbacks drive the bootstrap object over three real sshd nodes.
#include "pluginapi/pluginapi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "cli/cli.h"
#include "cluster/bootstrap.h"
#include "config/config.h"
#include "drovofs/layout.h"
#include "interp/host.h"
#include "plugin/plugin.h"
#include "sshd_fixture.h"
#include "test_env.h"
#include "test_plugin.h"
#include "yaml/yaml.h"

namespace drovo::pluginapi {
namespace {

using sshclient::testing::Agent;
using sshclient::testing::Sshd;
using ::testing::HasSubstr;

// cluster.Init from plugin code takes its paths from the process layout: an environment of the
// test's own ($DROVODIR, with the state file and known hosts below config/), fixed before
// anything else computes the layout.
const std::string kEnvironment = [] {
  std::string dir = fs::TempDir::Make("drovo-pluginapi-layout-").value().Release();
  ::setenv(drovofs::DrovoDirEnv, dir.c_str(), 1);
  (void)drovofs::ProcessLayout();
  return dir;
}();

struct Fixture {
  std::unique_ptr<Agent> agent;
  std::vector<std::unique_ptr<Sshd>> nodes;
  std::unique_ptr<fs::TempDir> dir;
  std::string key;
  std::shared_ptr<interp::Instance> plugin;
};
Fixture* g = nullptr;

class PluginApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g = new Fixture();
    auto plugin = testing::LoadTestPlugin("boot");
    ASSERT_TRUE(plugin.ok()) << plugin.error().message();
    g->plugin = *plugin;

    auto agent = Agent::Start();
    ASSERT_TRUE(agent.ok()) << agent.error().message();
    g->agent = std::move(*agent);
    auto dir = fs::TempDir::Make("drovo-pluginapi-");
    ASSERT_TRUE(dir.ok());
    g->dir = std::make_unique<fs::TempDir>(std::move(*dir));
    g->key = path::Join(g->dir->path(), "id");
    ASSERT_FALSE(sshclient::testing::MakeKey(g->key));
    for (int i = 0; i < 3; ++i) {
      auto sshd = Sshd::Start();
      ASSERT_TRUE(sshd.ok()) << sshd.error().message();
      ASSERT_FALSE((*sshd)->Authorize(g->key + ".pub"));
      g->nodes.push_back(std::move(*sshd));
    }
  }
  static void TearDownTestSuite() {
    delete g;
    g = nullptr;
    std::filesystem::remove_all(kEnvironment);
  }

  // drovo.yaml for the three nodes (n1 master, n2 and n3 workers) with the plugin's section.
  static std::string Document(const std::string& section) {
    std::string doc = "ssh:\n  profiles:\n";
    for (int i = 0; i < 3; ++i) {
      doc += Sprintf("    p%d: {user: %s, key: %s, port: %d}\n", i + 1,
                     sshclient::testing::CurrentUser(), g->key, g->nodes[i]->port());
    }
    doc += "cluster:\n  bootstrap: " + section + "\n  nodes:\n";
    for (int i = 0; i < 3; ++i) {
      doc += Sprintf("    - {name: n%d, roles: [%s], ssh: {host: 127.0.0.1, profile: p%d}}\n",
                     i + 1, i == 0 ? "master" : "worker", i + 1);
    }
    return doc;
  }

  // The registered plugin as the loader of the front end uses it.
  static config::PluginLoaderFn Loader() {
    return [](config::PluginKind kind,
              const std::vector<std::string>&) -> Result<std::vector<config::PluginConfig>> {
      std::vector<config::PluginConfig> out;
      if (kind != config::BootstrapPlugin) return out;
      Result<config::PluginConfig> c = plugin::GetBootstrapPlugin().Config();
      if (!c.ok()) return c.error();
      out.push_back(std::move(*c));
      return out;
    };
  }

  // Runs the plugin's bootstrap callback as `drovo bootstrap up --mode <mode>` would.
  Error RunBootstrap(const config::DrovoConfig& cfg, const std::string& mode,
                     std::unique_ptr<cluster::Bootstrap>* kept = nullptr) {
    plugin::BootstrapPlugin p = plugin::GetBootstrapPlugin();
    Result<rt::Any> state = p.State();
    if (!state.ok()) return state.error();
    cluster::InitEnv env;
    drovofs::Dir root = drovofs::FromPath(env_->path());
    env.state_file = root.Subdir(".drovo").File("drovo.state");
    env.home_dir = root.Subdir("home");
    env.certs_dir = root.Subdir(".certs");
    env.client_options = {sshclient::WithKnownHostsDir(env_->path())};
    auto b = cluster::InitWith(env, Context::Background(), cfg, {{"Boot", *state}},
                               {cluster::WithLogger(cluster::NewLoggerTo("drovo", log_))});
    if (!b.ok()) return b.error();
    Error result;
    cli::App app{.name = "drovo"};
    app.flags = {cli::StringFlag{.name = "mode"}};
    app.action = [&](cli::Context& c) {
      result = p.Bootstrap(c, **b);
      return Error();
    };
    std::ostringstream out;
    if (Error err = cli::Run(app, Context::Background(), {"drovo", "--mode", mode}, out)) {
      return err;
    }
    if (!result) result = (*b)->SaveState(true);
    if (kept) *kept = std::move(*b);
    return result;
  }

  // A field of the plugin's Go record, as %v prints it.
  static std::string RecordField(const char* global, const char* field) {
    auto v = g->plugin->Global("example.org/boot", global);
    EXPECT_TRUE(v.ok()) << v.error().message();
    std::string text;
    Error err = v->View([&](rt::Value r) {
      text = Sprintf("%v", r.Elem().FieldByName(field));
      return Error();
    });
    EXPECT_FALSE(err) << err.message();
    return text;
  }

  static std::string GlobalText(const char* global) {
    auto v = g->plugin->Global("example.org/boot", global);
    EXPECT_TRUE(v.ok()) << v.error().message();
    std::string text;
    (void)v->View([&](rt::Value r) {
      text = Sprintf("%v", r);
      return Error();
    });
    return text;
  }

  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-env-");
    ASSERT_TRUE(dir.ok());
    env_ = std::make_unique<fs::TempDir>(std::move(*dir));
  }

  class Lines : public cluster::Writer {
   public:
    Error Write(std::string_view data) override {
      std::lock_guard lock(mu);
      text.append(data);
      return Error();
    }
    std::mutex mu;
    std::string text;
  };
  std::shared_ptr<Lines> log_ = std::make_shared<Lines>();
  std::unique_ptr<fs::TempDir> env_;
};

TEST_F(PluginApiTest, RegistersWithItsConfigurationDecodedAndValidated) {
  plugin::BootstrapPlugin p = plugin::GetBootstrapPlugin();
  ASSERT_TRUE(p.Config && p.Bootstrap && p.State);
  EXPECT_FALSE(p.InitProvisioning);
  Result<config::PluginConfig> c = p.Config();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->ID, "Boot");
  EXPECT_EQ(c->Annotations.at(config::NodeRolesAnnotation), "master,worker");
  ASSERT_EQ(c->ContainerMounts.size(), 1u);
  EXPECT_EQ(c->ContainerMounts[0].Source, "/srv/data");

  // The plugin's own rule fails with the engine's text, naming the plugin's field.
  auto bad = config::Parse(Document("{release: '', replicas: 2}"), false, Loader());
  ASSERT_TRUE(bad.ok()) << bad.error().message();
  Error invalid = bad->Validate();
  ASSERT_TRUE(invalid);
  EXPECT_THAT(invalid.message(), HasSubstr("a release is required"));
  EXPECT_THAT(invalid.message(), HasSubstr("release"));

  auto good = config::Parse(Document("{release: r1, replicas: 2, window: 8-17}"), false, Loader());
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_FALSE(good->Validate()) << good->Validate().message();
  EXPECT_EQ(RecordField("Settings_", "Release"), "r1");
  EXPECT_EQ(RecordField("Settings_", "Replicas"), "2");
  EXPECT_EQ(RecordField("Settings_", "Window"), "{8 17}");  // by the plugin's UnmarshalYAML

  // The Go method's error is the decoding's.
  auto window = config::Parse(Document("{release: r1, replicas: 2, window: x}"), false, Loader());
  ASSERT_FALSE(window.ok());
  EXPECT_THAT(window.error().message(), HasSubstr("window \"x\": want from-to"));
  EXPECT_EQ(good->GetNodeRoles(), (std::vector<std::string>{"master", "worker"}));

  // The plugin reaches the same engine through its own package.
  auto validate = g->plugin->Global("example.org/boot", "Validate");
  ASSERT_TRUE(validate.ok());
  auto r = g->plugin->Call(Context::Background(), *validate, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)[0].TypeName(), "error");
}

// The registry's callbacks are called from many threads at once, each counting as a goroutine
// while it runs the plugin's Go code.
TEST_F(PluginApiTest, CallbacksFromFiftyThreads) {
  plugin::BootstrapPlugin p = plugin::GetBootstrapPlugin();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&] {
      Result<config::PluginConfig> c = p.Config();
      Result<rt::Any> state = p.State();
      if (c.ok() && c->ID == "Boot" && state.ok() && !state->IsNil()) ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, 50);
}

TEST_F(PluginApiTest, StepsRunOncePerSelectedNodeAndTheRecordRoundTrips) {
  auto cfg = config::Parse(Document("{release: r1, replicas: 1}"), false, Loader());
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  Error err = RunBootstrap(*cfg, "ok");
  ASSERT_FALSE(err) << err.message();
  EXPECT_THAT(log_->text, HasSubstr("[INFO|drovo] Install\n"));
  EXPECT_THAT(log_->text, HasSubstr("[INFO|n2] hello from n2"));
  EXPECT_THAT(log_->text, HasSubstr("[INFO|n3] hello from n3"));
  EXPECT_THAT(log_->text, ::testing::Not(HasSubstr("hello from n1")));

  auto state = fs::ReadFile(path::Join(env_->path(), ".drovo/drovo.state"));
  ASSERT_TRUE(state.ok());
  EXPECT_THAT(*state, HasSubstr("\"install:r1:n2\":true"));
  EXPECT_THAT(*state, HasSubstr("\"install:r1:n3\":true"));
  EXPECT_THAT(*state, HasSubstr("\"plugin_states\":{\"Boot\":{\"installed\":[\"n"));
  EXPECT_THAT(*state, HasSubstr("\"token\":\""));
  EXPECT_EQ(GlobalText("Exits"), "[<nil>]");  // the exit function saw no error

  // The record's own JSON form (MarshalJSON) is what the state file holds.
  std::string rounds = RecordField("Record_", "Rounds");
  EXPECT_THAT(*state, HasSubstr("\"rounds\":\"round " + rounds + "\""));

  // A rerun over the same state skips both steps and keeps the record it loaded, reading the
  // rounds back with UnmarshalJSON (not from memory: that is changed first).
  std::string before = RecordField("Record_", "Installed");
  auto record = g->plugin->Global("example.org/boot", "Record_");
  ASSERT_TRUE(record.ok());
  ASSERT_FALSE(record->View([](rt::Value r) {
    r.Elem().FieldByName("Rounds").SetInt(100);
    return Error();
  }));
  ASSERT_FALSE(RunBootstrap(*cfg, "ok"));
  EXPECT_EQ(RecordField("Record_", "Installed"), before);
  EXPECT_EQ(RecordField("Record_", "Rounds"), std::to_string(std::stoi(rounds) + 1));
}

TEST_F(PluginApiTest, NodeFailuresAndPanicsComeBackAsErrors) {
  auto cfg = config::Parse(Document("{release: r2, replicas: 1}"), false, Loader());
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  Error failed = RunBootstrap(*cfg, "fail");
  ASSERT_TRUE(failed);
  EXPECT_THAT(failed.message(),
              HasSubstr("1 error occurred:\n\t* error during \"Install\" on node n3: disk full"));
  Error panicked = RunBootstrap(*cfg, "panic");
  ASSERT_TRUE(panicked);
  EXPECT_EQ(panicked.message(), "refusing release r2");
}

// A plugin builds a bootstrap object of its own with cluster.Init: it reaches the nodes with the
// environment's keys and known hosts, and its steps and record survive in the state file.
// Commands' output reaches the plugin's writers while they run, and input is read as consumed.
TEST_F(PluginApiTest, InitFromPluginCodeWorksOverTheEnvironment) {
  auto cfg = config::Parse(Document("{release: r3, replicas: 1}"), false, Loader());
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  // A helm whose second line waits until the plugin's writer has seen the first.
  drovofs::testing::TempTree bin;
  ASSERT_FALSE(fs::WriteFile(path::Join(bin.path(), "helm"), R"(#!/bin/sh
echo "helm $*"
marker="${HELM_CONFIG_HOME%/.config/helm}/helm-first-chunk-seen"
i=0
while [ ! -e "$marker" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
if [ -e "$marker" ]; then echo two after one; else echo two alone; fi
)",
                             0755));
  drovofs::testing::ScopedEnv path("PATH", bin.path() + ":" + ::getenv("PATH"));
  ASSERT_FALSE(RunBootstrap(*cfg, "init"));
  EXPECT_EQ(GlobalText("InitSeen"),
            "greeted: [\"hi from n1\" \"hi from n2\" \"hi from n3\"]\n"
            "saved: <nil>\n"
            "output: \"one\\ntwo after one\\n\" <nil>\n"
            "input: \"got alpha\\ngot beta\\n\" <nil>\n"
            "helm: \"helm rollback -n apps r1 0\\ntwo after one\\n\" <nil>\n"
            "failing writer: sink full\n"
            "stderr: \"to stderr\" exit status 3\n"
            "zero logger: cluster: a Logger not made by NewLogger\n");
  auto state = fs::ReadFile(drovofs::StateFile().Path());
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_THAT(*state, HasSubstr("\"greet:n1\":true"));
  EXPECT_THAT(*state, HasSubstr("\"greet:n3\":true"));
  EXPECT_THAT(*state, HasSubstr("\"token\":\"set-by-init\""));
  auto known = fs::ReadFile(path::Join(drovofs::SshDir().Path(), "known_hosts"));
  ASSERT_TRUE(known.ok()) << known.error().message();

  // A second object loads the state: every step is done.
  ASSERT_FALSE(RunBootstrap(*cfg, "init"));
  EXPECT_THAT(GlobalText("InitSeen"), ::testing::StartsWith("greeted: []\nsaved: <nil>\n"));
}

}  // namespace
}  // namespace drovo::pluginapi
