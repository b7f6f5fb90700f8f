// The deployment commands' before-hook and the plugin loader, with plugin packages "evaluated"
// by a stand-in that registers C++ plugins (the interpreter host registers Go plugins the same
// way). The plugin registry is process-wide and never cleared: one test walks through its life.
#include "plugin_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "base/fs.h"
#include "base/path.h"
#include "drovofs/layout.h"
#include "plugin/plugin.h"

namespace drovo::commands {

struct Settings {
  std::string Name;
};
DROVO_RT_RECORD(Settings)
void DescribeRt(rt::RecordDescriber<Settings>& d) {
  d.Named("example.com/plugins/test", "Settings");
  d.Field("Name", &Settings::Name, R"t(yaml:"name")t");
}

namespace {

using ::testing::ElementsAre;

config::PluginConfig Named(const std::string& id,
                           std::vector<config::ContainerMounts> mounts = {}) {
  config::PluginConfig c;
  c.ID = id;
  c.Config = rt::MakeAny(std::make_shared<Settings>());
  c.ContainerMounts = std::move(mounts);
  return c;
}

struct Seen {
  std::string error;
  PluginContext context;
};

// Runs `drovo bootstrap up` with LoadPlugin as its before-hook and keeps what it attached.
Seen RunHooked() {
  Seen seen;
  cli::App app{.name = "drovo"};
  app.commands.push_back(
      cli::Command{.name = "bootstrap",
                   .subcommands = {cli::Command{
                       .name = "up", .before = LoadPlugin, .action = [&](cli::Context& c) {
                         seen.context = *GetPluginContext(c);
                         return Error();
                       }}}});
  std::ostringstream out;
  Error err = cli::Run(app, Context::Background(), {"drovo", "bootstrap", "up"}, out);
  seen.error = err ? err.message() : "";
  return seen;
}

TEST(PluginContextTest, TheHookLoadsEverythingTheCommandNeeds) {
  auto dir = fs::TempDir::Make("plugin-context-test-");
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::chdir(dir->path().c_str()), 0);
  ::unsetenv("DROVODIR");
  ::unsetenv("DROVO_CONTAINER");
  (void)drovofs::ProcessLayout();
  std::vector<std::string> evaluated;
  bool register_bootstrap = false;
  SetPackageLoader([&](const std::string& image, bool provisioner, bool inside) -> Error {
    evaluated.push_back(image + (provisioner ? " provisioner" : " bootstrap") +
                        (inside ? " inside" : ""));
    if (image.ends_with("broken.sif")) return Error::New("main.go:3:1: expected declaration");
    if (!provisioner && register_bootstrap) {
      plugin::RegisterBootstrap(
          {.Bootstrap = [](const cli::Context&, cluster::Bootstrap&) { return Error(); },
           .Config =
               [] {
                 return Named("kube", {{"/etc/kube", ""}});
               },
           .State = [] { return rt::Any(); }});
    }
    if (provisioner) {
      std::string id = path::Base(image).substr(0, path::Base(image).find('.'));
      int times = id == "twice" ? 2 : 1;
      for (int i = 0; i < times; ++i) {
        plugin::RegisterProvisioner(
            {.Provision = [](const cli::Context&, cluster::Bootstrap&) { return Error(); },
             .Config =
                 [id] {
                   return Named(id, {{"/data/" + id, "/mnt/" + id}});
                 },
             .State = [] { return rt::Any(); }});
      }
    }
    return Error();
  });

  // On the host the operator's drovo.yaml is the configuration, whatever the environment holds.
  ASSERT_FALSE(drovofs::ContainerConfigFile().Create("cluster: {}\n"));
  EXPECT_EQ(RunHooked().error, "deployment configuration not found");

  const std::string doc =
      "cluster:\n  bootstrap: {name: demo}\n  provisioners:\n"
      "    - image: images/a.sif\n      config: {name: one}\n"
      "    - image: /abs/b.sif\n      config: {name: two}\n";
  ASSERT_FALSE(fs::WriteFile(path::Join(dir->path(), "drovo.yaml"), doc));
  // Nothing registered: the bootstrap image is named in the error.
  std::string image = drovofs::ImageFile().Path();
  EXPECT_EQ(RunHooked().error, "while loading the configuration: bootstrap plugin " + image +
                                   " didn't provide its configuration");

  register_bootstrap = true;
  evaluated.clear();
  Seen seen = RunHooked();
  ASSERT_EQ(seen.error, "");
  EXPECT_THAT(evaluated, ElementsAre(image + " bootstrap", "images/a.sif provisioner",
                                     "/abs/b.sif provisioner"));
  EXPECT_EQ(seen.context.states.size(), 3u);
  EXPECT_TRUE(seen.context.states.contains("kube"));
  ASSERT_EQ(seen.context.images.size(), 2u);
  EXPECT_EQ(seen.context.images[0].Source, "images/a.sif");
  EXPECT_EQ(seen.context.images[0].Destination, "/drovo/provisioners/a");
  EXPECT_EQ(seen.context.images[1].Source, "/abs/b.sif");
  EXPECT_EQ(seen.context.images[1].Destination, "/drovo/provisioners/b");
  ASSERT_EQ(seen.context.mounts.size(), 3u);
  EXPECT_EQ(seen.context.mounts[0].Source, "/etc/kube");
  EXPECT_EQ(seen.context.mounts[2].Destination, "/mnt/b");
  ASSERT_TRUE(seen.context.config);
  EXPECT_EQ(seen.context.config->GetPluginConfigs().size(), 3u);

  // Inside the container: the environment's copy of the configuration, the container's own root
  // as the bootstrap image, and the container build tag.
  ::setenv("DROVO_CONTAINER", "1", 1);
  ASSERT_FALSE(drovofs::ContainerConfigFile().Create(
      "cluster:\n  bootstrap: {name: demo}\n  provisioners:\n"
      "    - image: /drovo/provisioners/c\n      config: {name: three}\n"));
  evaluated.clear();
  seen = RunHooked();
  ::unsetenv("DROVO_CONTAINER");
  // The registry keeps what earlier loads registered: the count no longer matches.
  EXPECT_EQ(seen.error,
            "while loading the configuration: one or more plugin was not registered "
            "correctly");
  EXPECT_THAT(evaluated,
              ElementsAre("/ bootstrap inside", "/drovo/provisioners/c provisioner inside"));

  // A bootstrap image whose plugin does not load.
  auto loader = PluginLoader(false);
  drovofs::ReplaceImageFile(drovofs::FromPath(dir->path()).File("broken.sif"));
  auto broken = loader(config::BootstrapPlugin, {});
  EXPECT_EQ(broken.error().message(),
            "while loading bootstrap plugin: main.go:3:1: expected declaration");
  EXPECT_TRUE(loader(static_cast<config::PluginKind>(7), {})->empty());
  ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace
}  // namespace drovo::commands
