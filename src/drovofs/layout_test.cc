/*
 * Tests ComputeLayout under controlled environment variables and working directories. They check
 * every path derived in the normal case, each rule for picking the config directory, and that a
 * missing HOME or an unreadable working directory fails only the handles derived from it. A final
 * test checks that ProcessLayout keeps its first result.
 */
#include "drovofs/layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_env.h"

namespace drovo::drovofs {
namespace {

using testing::ScopedChdir;
using testing::ScopedEnv;
using testing::TempTree;

TEST(LayoutTest, NamesEveryPathOfAnEnvironmentUsedFromItsDirectory) {
  TempTree tree;
  ScopedChdir in(tree.path());
  // DROVODIR is unset so the config directory falls back to the working directory.
  ScopedEnv no_drovodir(DrovoDirEnv, std::nullopt);
  ScopedEnv home("HOME", "/home/u");
  Layout l = ComputeLayout();
  const std::string& e = tree.path();
  const std::pair<std::string, std::string> want[] = {
      {l.current_dir.Path(), e},
      {l.config_dir.Path(), e + "/config"},
      {l.home_dir.Path(), "/home/u"},
      {l.drovo_dir.Path(), e + "/config/.drovo"},
      {l.ssh_dir.Path(), e + "/config/.ssh"},
      {l.certs_dir.Path(), e + "/config/.certs"},
      {l.kube_config_file.Path(), e + "/config/.kube/config"},
      {l.container_config_file.Path(), e + "/config/.drovo/.drovo.yaml"},
      {l.image_file.Path(), e + "/config/.drovo/drovo.sif"},
      {l.state_file.Path(), e + "/config/.drovo/drovo.state"},
      {l.nodes_dir.Path(), e + "/config/.drovo/nodes"},
      {l.plugin_image_config_dir.Path(), e + "/config/.drovo/plugin-image-config"},
      {l.root_ca_dir.Path(), e + "/config/.drovo/root-ca"},
      {l.registry_dir.Path(), e + "/config/.drovo/registry"},
      {l.root_ca_cert.Path(), e + "/config/.drovo/root-ca/root-ca.crt"},
      {l.root_ca_key.Path(), e + "/config/.drovo/root-ca/root-ca.key"},
      {l.drovo_config_file.Path(), e + "/drovo.yaml"},
  };
  for (const auto& [got, expected] : want) EXPECT_EQ(got, expected);
  EXPECT_EQ(l.config_dir.Parent().Path(), e) << "the config directory derives from the cwd";
  // The test tree starts empty, so this shows that computing the layout created no directory.
  EXPECT_FALSE(l.config_dir.Exist()) << "making handles creates nothing";
}

TEST(LayoutTest, ConfigDirectoryRules) {
  TempTree tree;
  ScopedChdir in(tree.path());
  struct Case {
    std::optional<std::string> drovodir;
    std::optional<std::string> home;
    std::string want;
  };
  // DROVODIR wins over HOME. An empty DROVODIR acts as unset. A trailing slash on HOME misses the
  // container rule, so the working directory decides.
  const Case cases[] = {
      {"rel", "/home/u", tree.path() + "/rel/config"},
      {"/envs/a", "/home/u", "/envs/a/config"},
      {"/drovo/current", "/drovo/current", "/drovo/current/config"},
      {"", "/drovo/current", "/drovo/current"},
      {std::nullopt, "/drovo/current", "/drovo/current"},
      {std::nullopt, "/drovo/current/", tree.path() + "/config"},
      {std::nullopt, std::nullopt, tree.path() + "/config"},
  };
  for (const auto& c : cases) {
    ScopedEnv drovodir(DrovoDirEnv, c.drovodir);
    ScopedEnv home("HOME", c.home);
    Layout l = ComputeLayout();
    EXPECT_EQ(l.config_dir.Path(), c.want)
        << c.drovodir.value_or("<unset>") << " " << c.home.value_or("<unset>");
    EXPECT_FALSE(l.config_dir.ChainError());
    EXPECT_EQ(l.drovo_config_file.Path(), tree.path() + "/drovo.yaml")
        << "drovo.yaml is always looked for in the working directory";
  }
}

TEST(LayoutTest, MissingHomeFailsOnlyTheHomeHandles) {
  TempTree tree;
  ScopedChdir in(tree.path());
  // Saves the original HOME so it is restored after both runs of the loop.
  ScopedEnv home("HOME", std::nullopt);
  // Both an unset and an empty HOME must give the same error.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv set_home("HOME", value ? std::optional<std::string>(value) : std::nullopt);
    Layout l = ComputeLayout();
    const std::string want =
        "HOME environment variable not set: could not determine home directory";
    EXPECT_FALSE(l.home_dir.Exist());
    EXPECT_EQ(l.home_dir.Create().message(), want);
    EXPECT_EQ(l.home_dir.Subdir(".ssh").File("id").Create("k").message(), want);
    EXPECT_EQ(l.config_dir.Path(), tree.path() + "/config");
    EXPECT_FALSE(l.config_dir.Create()) << "the config directory is unaffected";
  }
}

TEST(LayoutTest, UnreadableWorkingDirectoryFailsTheHandlesBelowIt) {
  TempTree tree;
  std::string gone = tree.path() + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  ScopedEnv no_drovodir(DrovoDirEnv, std::nullopt);
  ScopedEnv home("HOME", "/home/u");
  Layout l;
  {
    ScopedChdir in(gone);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    l = ComputeLayout();
  }
  const std::string want =
      "could not determine current working directory: getwd: no such file or directory";
  EXPECT_EQ(l.current_dir.Path(), "");
  EXPECT_EQ(l.current_dir.OwnError().message(), want);
  // Joining the failed handle's empty path with "config" gives "config", while the working
  // directory's error travels down the chain.
  EXPECT_EQ(l.config_dir.Path(), "config");
  EXPECT_EQ(l.state_file.Create("x").message(), want);
  // Exist is false here because of the chain error, not because of the file.
  EXPECT_FALSE(l.drovo_config_file.Exist());
  EXPECT_FALSE(l.home_dir.ChainError()) << "HOME does not depend on the working directory";
}

TEST(LayoutTest, ProcessLayoutIsComputedOnce) {
  // This may be the first call in the process; either way the layout is fixed from here on.
  const Layout& first = ProcessLayout();
  TempTree tree;
  ScopedChdir in(tree.path());
  EXPECT_EQ(&ProcessLayout(), &first);
  EXPECT_EQ(CurrentDir().Path(), first.current_dir.Path());
  // Holds because the new temporary tree differs from the directory at the first call.
  EXPECT_NE(CurrentDir().Path(), tree.path());
}

}  // namespace
}  // namespace drovo::drovofs
