#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plugin/plugin.h"

namespace drovo::plugin {
namespace {

config::PluginConfig Named(const char* id) {
  config::PluginConfig c;
  c.ID = id;
  return c;
}

// The registry is process-wide and never cleared: one test walks through its whole life.
TEST(RegistryTest, RegistrationRules) {
  BootstrapPlugin none = GetBootstrapPlugin();
  EXPECT_FALSE(none.Bootstrap);
  EXPECT_FALSE(none.Config);
  EXPECT_FALSE(none.State);
  EXPECT_TRUE(GetProvisionerPlugins().empty());

  RegisterBootstrap({.Config = [] { return Named("first"); }});
  RegisterBootstrap({.Config = [] { return Named("second"); }});
  EXPECT_EQ(GetBootstrapPlugin().Config()->ID, "first");

  ProvisionerPlugin p{.Config = [] { return Named("p"); }};
  RegisterProvisioner(p);
  RegisterProvisioner(p);
  ASSERT_EQ(GetProvisionerPlugins().size(), 2u);

  // Plugin code may register from threads of its own while others read the list.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        RegisterProvisioner(p);
        EXPECT_GE(GetProvisionerPlugins().size(), 2u);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<ProvisionerPlugin> all = GetProvisionerPlugins();
  ASSERT_EQ(all.size(), 402u);
  EXPECT_EQ(all.back().Config()->ID, "p");
}

}  // namespace
}  // namespace drovo::plugin
