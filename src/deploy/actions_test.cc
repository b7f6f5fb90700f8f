// The deployment actions with plugins registered from C++ (the interpreter registers Go plugins
// through the same registry), real chart imports through the bootstrap object's proxy into the
// TLS chart registry, and the stand-in helm to make the plugins' chart registries.
#include "deploy/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "cluster/logger.h"
#include "container/plugin_env.h"
#include "docker_registry.h"
#include "drovofs/layout.h"
#include "mtls/mtls.h"
#include "plugin/plugin.h"
#include "run_program.h"

namespace drovo::deploy {

// Plugin configuration record; its yaml key matches the "config: {name: a}" entries SetUp writes.
struct Settings {
  std::string Name;
};
// Registers Settings with the rt record system under a type name, along with its one field and
// that field's yaml tag.
DROVO_RT_RECORD(Settings)
void DescribeRt(rt::RecordDescriber<Settings>& d) {
  d.Named("example.com/plugins/test", "Settings");
  d.Field("Name", &Settings::Name, R"t(yaml:"name")t");
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What the registered plugins do, set by each test; the registry itself is process-wide.
struct Script {
  // Each entry is the callback's name followed by the command's leaf name, e.g. "provision b up".
  std::vector<std::string> calls;
  std::string panic_in;  // the callback that "panics"
  // PATH as the last provision callback saw it, inside its image environment.
  std::string path_seen;
};
// Points at the running test's script_ only between SetUp and TearDown; the callbacks dereference
// it, so they must run only during a test.
Script* script = nullptr;

// Builds a callback that records itself, captures PATH if it is a provisioner's, and returns an
// error when panic_in names it.
plugin::CommandFn Record(std::string name) {
  return [name](const cli::Context& c, cluster::Bootstrap&) -> Error {
    script->calls.push_back(name + " " + c.name());
    if (name.starts_with("provision ")) script->path_seen = std::getenv("PATH");
    if (script->panic_in == name) return Error::New("plugin " + name + " gave up");
    return Error();
  };
}

// Collects the bootstrap object's log lines.
class StringWriter : public cluster::Writer {
 public:
  explicit StringWriter(std::string* out) : out_(out) {}
  Error Write(std::string_view data) override {
    // The lock keeps concurrent writes from interleaving inside the shared string.
    std::lock_guard lock(mu_);
    out_->append(data);
    return Error();
  }

 private:
  std::mutex mu_;
  std::string* out_;
};

// Plugin config with the given ID and a default Settings; the registered callbacks and the config
// loader both report it.
config::PluginConfig Named(const std::string& id) {
  config::PluginConfig c;
  c.ID = id;
  c.Config = rt::MakeAny(std::make_shared<Settings>());
  return c;
}

class ActionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto dir = fs::TempDir::Make("deploy-test-");
    ASSERT_TRUE(dir.ok());
    root_ = new fs::TempDir(std::move(*dir));  // the layout points into it for good
    // All later paths are built under root_; TMPDIR points into it, so the certs- directories
    // NewChartRegistry makes land there, and tmp is created first because mkdtemp needs the parent
    // directory.
    ASSERT_EQ(::chdir(root_->path().c_str()), 0);
    ::unsetenv("DROVODIR");
    ::setenv("HOME", At("home").c_str(), 1);
    ::setenv("TMPDIR", At("tmp").c_str(), 1);
    ASSERT_FALSE(fs::MkdirAll(At("tmp")));
    (void)drovofs::ProcessLayout();
    // A CA for the registry host name, valid for a day, written where NewChartRegistry reads the
    // root certificate and key, plus a copy under the certs directory.
    auto ca = mtls::GenerateCA(cluster::DrovoRegistryHostname,
                               std::chrono::system_clock::now() + std::chrono::hours(24),
                               mtls::KeyAlg::ECDSAKey);
    ASSERT_TRUE(ca.ok());
    ASSERT_FALSE(drovofs::RootCACert().Create(ca->cert));
    ASSERT_FALSE(drovofs::RootCAKey().Create(ca->key));
    ASSERT_FALSE(drovofs::CertsDir().File("root-ca.crt").Create(ca->cert));

    // One bootstrap plugin and the provisioners a and b, registered once for the whole process;
    // every callback is built by Record.
    plugin::RegisterBootstrap({.InitProvisioning = Record("init-provisioning"),
                               .Bootstrap = Record("bootstrap"),
                               .Config = [] { return Named("kube"); },
                               .State = [] { return rt::Any(); },
                               .ShellExec = Record("bootstrap-shell")});
    for (std::string id : {"a", "b"}) {
      plugin::RegisterProvisioner({.Provision = Record("provision " + id),
                                   .Config = [id] { return Named(id); },
                                   .State = [] { return rt::Any(); },
                                   .ShellExec = Record("shell " + id)});
      container::ImageConfig image;
      // PATH=bin is relative, and the tests expect it to appear as /drovo/provisioners/<id>/bin;
      // PLUGIN_<id> shows which image environment is active.
      image.Env = {"PATH=bin", "PLUGIN_" + id + "=yes"};
      ASSERT_FALSE(container::WritePluginImageConfig(id, image));
    }
  }

  void SetUp() override {
    script = &script_;
    ::setenv("PATH", (std::string(DROVO_STANDINS_DIR) + ":/usr/bin:/bin").c_str(), 1);
    // Cleared so that values left by an earlier test, such as the LD_PRELOAD RunCommand sets, do
    // not carry over.
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "LD_PRELOAD"}) ::unsetenv(v);
    std::string text =
        "cluster:\n  bootstrap: {name: demo}\n  provisioners:\n"
        "    - image: " +
        At("prov-a") +
        "\n      config: {name: a}\n"
        "    - image: " +
        At("prov-b") + "\n      config: {name: b}\n";
    auto cfg = config::Parse(
        text, true,
        [](config::PluginKind kind,
           const std::vector<std::string>& images) -> Result<std::vector<config::PluginConfig>> {
          if (kind == config::BootstrapPlugin)
            return std::vector<config::PluginConfig>{Named("kube")};
          std::vector<config::PluginConfig> out;
          // The image base names are prov-a and prov-b, and substr(5) drops "prov-", so the IDs
          // become a and b.
          for (const std::string& image : images) out.push_back(Named(path::Base(image).substr(5)));
          return out;
        });
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    cfg_ = std::make_unique<config::DrovoConfig>(std::move(*cfg));
    env_.bootstrap_charts_dir = At("boot/drovo");
    // Every action's log lines go into log_, which the assertions search.
    env_.extra_options = {
        cluster::WithLogger(cluster::NewLoggerTo("drovo", std::make_shared<StringWriter>(&log_)))};
  }
  void TearDown() override { script = nullptr; }

  static std::string At(const std::string& rel) { return path::Join(root_->path(), rel); }

  // Runs `action` as the action of `words` (e.g. {"bootstrap", "up"}).
  Error Invoke(std::vector<std::string> words, const std::function<Error(cli::Context&)>& action) {
    // Builds "drovo <group> <leaf>" with a --name flag, so c.name() inside the action is the leaf,
    // e.g. "up" for {"bootstrap", "up"}; only the first and last words are used.
    cli::App app{.name = "drovo"};
    cli::Command leaf{.name = words.back(), .action = action};
    leaf.flags.push_back(cli::StringFlag{.name = "name"});
    cli::Command group{.name = words.front(), .subcommands = {leaf}};
    app.commands.push_back(group);
    std::vector<std::string> args = {"drovo"};
    args.insert(args.end(), words.begin(), words.end());
    std::ostringstream out;
    return cli::Run(app, Context::Background(), args, out);
  }

  // A chart directory whose registry holds chart `app` at `version` (pushed by helm).
  void MakeChartDir(const std::string& dir, const std::string& app, const std::string& version) {
    // The chart is pushed into dir/registry, the same directory ImportCharts later serves from
    // dir.
    std::string registry = path::Join(dir, "registry");
    ASSERT_FALSE(fs::MkdirAll(registry));
    auto served = ::drovo::testing::DockerRegistry::Start({.root = registry});
    ASSERT_TRUE(served.ok()) << served.error().message();
    std::string src = path::Join(dir, "src", app);
    ASSERT_FALSE(fs::MkdirAll(src));
    ASSERT_FALSE(fs::WriteFile(path::Join(src, "Chart.yaml"),
                               "apiVersion: v2\nname: " + app + "\nversion: " + version + "\n"));
    ::drovo::testing::ProgramOptions in_dir;
    in_dir.cwd = path::Join(dir, "src");
    // helm runs in src, so package writes <app>-<version>.tgz where push then reads it, e.g.
    // web-1.0.0.tgz.
    auto r = ::drovo::testing::RunProgram("helm", {"package", src, "--version", version}, in_dir);
    ASSERT_TRUE(r.success()) << r.output();
    r = ::drovo::testing::RunProgram(
        "helm", {"push", app + "-" + version + ".tgz", "oci://" + served->host() + "/helm-charts"},
        in_dir);
    ASSERT_TRUE(r.success()) << r.output();
    // The manifest names the same app and version, which ImportCharts turns into references on
    // both registries.
    ASSERT_FALSE(fs::WriteFile(path::Join(dir, "charts-ref.yaml"),
                               "charts:\n  - url: oci://x/helm-charts/" + app +
                                   "\n    app: " + app + "\n    version: " + version + "\n"));
  }

  bool ChartRegistryHolds(const std::string& app, const std::string& version) {
    // A tag exists in the registry's storage once the link file for that tag is present under the
    // repositories tree.
    return fs::Exists(path::Join(drovofs::RegistryDir().Path(),
                                 "docker/registry/v2/repositories/helm-charts", app,
                                 "_manifests/tags", version, "current/link"));
  }

  static fs::TempDir* root_;
  Script script_;
  std::unique_ptr<config::DrovoConfig> cfg_;
  ActionEnv env_;
  std::string log_;
};

fs::TempDir* ActionsTest::root_ = nullptr;

// info calls the plugin but imports nothing; up imports web 1.0.0 through the proxy and writes the
// state file.
TEST_F(ActionsTest, BootstrapImportsChartsForUpOnlyAndSavesState) {
  MakeChartDir(At("boot/drovo"), "web", "1.0.0");
  ASSERT_FALSE(Invoke({"bootstrap", "info"},
                      [&](cli::Context& c) { return Bootstrap(c, *cfg_, {}, env_); }));
  EXPECT_FALSE(ChartRegistryHolds("web", "1.0.0"));
  EXPECT_THAT(script_.calls, ElementsAre("bootstrap info"));

  Error err =
      Invoke({"bootstrap", "up"}, [&](cli::Context& c) { return Bootstrap(c, *cfg_, {}, env_); });
  ASSERT_FALSE(err) << err.message() << "\n" << log_;
  EXPECT_TRUE(ChartRegistryHolds("web", "1.0.0")) << log_;
  EXPECT_THAT(log_, HasSubstr("Importing chart web:1.0.0"));
  EXPECT_TRUE(drovofs::StateFile().Exist());

  // Identical content is neither copied nor logged again; a panic is the result.
  log_.clear();
  script_.panic_in = "bootstrap";
  err = Invoke({"bootstrap", "up"}, [&](cli::Context& c) { return Bootstrap(c, *cfg_, {}, env_); });
  EXPECT_EQ(err.message(), "plugin bootstrap gave up");
  EXPECT_THAT(log_, ::testing::Not(HasSubstr("Importing chart")));
}

TEST_F(ActionsTest, ProvisionSelectsByNameInItsImageEnvironment) {
  MakeChartDir(At("prov-b/drovo"), "db", "2.0.0");
  // With two provisioners and no name, the action fails before any callback runs.
  EXPECT_EQ(Invoke({"provision", "up"},
                   [&](cli::Context& c) { return Provision(c, *cfg_, {}, "", env_); })
                .message(),
            "--name must be specified");
  EXPECT_THAT(script_.calls, IsEmpty());

  Error err = Invoke({"provision", "up"},
                     [&](cli::Context& c) { return Provision(c, *cfg_, {}, "b", env_); });
  ASSERT_FALSE(err) << err.message() << "\n" << log_;
  EXPECT_THAT(script_.calls, ElementsAre("init-provisioning up", "provision b up"));
  // The first PATH entry during the callback is b's image bin directory.
  EXPECT_EQ(script_.path_seen.substr(0, script_.path_seen.find(':')), "/drovo/provisioners/b/bin");
  EXPECT_STREQ(std::getenv("PLUGIN_b"), nullptr);  // restored after the callback
  EXPECT_TRUE(ChartRegistryHolds("db", "2.0.0")) << log_;

  script_.calls.clear();
  // destroy imports no charts, and a's error is returned in place of the final save.
  script_.panic_in = "provision a";
  EXPECT_EQ(Invoke({"provision", "destroy"},
                   [&](cli::Context& c) { return Provision(c, *cfg_, {}, "a", env_); })
                .message(),
            "plugin provision a gave up");
  EXPECT_THAT(script_.calls, ElementsAre("init-provisioning destroy", "provision a destroy"));
}

TEST_F(ActionsTest, ExecRunsBashInEveryPluginsEnvironment) {
  env_.extra_options.clear();
  std::string out = At("exec.out");
  Error err = Invoke({"deploy", "exec"}, [&](cli::Context& c) {
    return Exec(c, *cfg_, {}, {"echo", "$PLUGIN_a$PLUGIN_b", ">", out}, env_);
  });
  ASSERT_FALSE(err) << err.message();
  // SetAllPluginEnv applied both images' variables, so bash prints yes twice.
  EXPECT_EQ(*fs::ReadFile(out), "yesyes\n");
  EXPECT_THAT(script_.calls, ElementsAre("bootstrap-shell exec", "shell a exec", "shell b exec"));
  // The combined environment stays in the process after the command, with both bin directories
  // appended to PATH.
  EXPECT_THAT(std::string(std::getenv("PATH")),
              HasSubstr(":/drovo/provisioners/a/bin:/drovo/provisioners/b/bin"));

  // A nonzero exit from bash comes back as the action's error.
  EXPECT_EQ(Invoke({"deploy", "exec"},
                   [&](cli::Context& c) {
                     return Exec(c, *cfg_, {}, {"exit", "3"}, env_);
                   })
                .message(),
            "exit status 3");
}

}  // namespace
}  // namespace drovo::deploy
