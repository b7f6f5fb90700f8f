/*
 * Drives Init end to end inside a temporary directory that the process changes into. The drovofs
 * layout is resolved there once per suite. Each test rebuilds keys, images and drovo.yaml, then
 * checks the files Init leaves behind. FakePlugins stands in for the plugin loader and records
 * which image file each bootstrap load saw, so tests can tell whether Build repointed ImageFile.
 * TearDown restores the process-wide image file, because Init with an image path changes it.
 */
#include "environment/init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "drovofs/layout.h"
#include "image/testing/sif_writer.h"

namespace drovo::environment {

// A plugin's own configuration section.
struct Settings {
  std::string Name;
};
// Registers Settings with the rt reflection layer so it can be wrapped by rt::MakeAny as a plugin
// config.
DROVO_RT_RECORD(Settings)
void DescribeRt(rt::RecordDescriber<Settings>& d) {
  d.Named("example.com/plugins/test", "Settings");
  // Field Name maps to the yaml key "name", matching the `config: {name: ...}` entries the fixture
  // writes for provisioners.
  d.Field("Name", &Settings::Name, R"t(yaml:"name")t");
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The bootstrap plugin "kube" and one provisioner plugin per image, named after the image file.
struct FakePlugins {
  // Sets EnableSSHAnnotation on the bootstrap plugin; the disabled-SSH test turns it off.
  bool ssh = true;
  std::vector<std::string> bootstrap_images;  // the image file each bootstrap load saw

  // The returned function captures this, so the FakePlugins must outlive every Init call that uses
  // it.
  config::PluginLoaderFn Loader() {
    return [this](config::PluginKind kind, const std::vector<std::string>& images)
               -> Result<std::vector<config::PluginConfig>> {
      std::vector<config::PluginConfig> out;
      if (kind == config::BootstrapPlugin) {
        // Records ImageFile at load time, which is after Build has repointed it for an explicit
        // image path.
        bootstrap_images.push_back(drovofs::ImageFile().Path());
        config::PluginConfig c;
        c.ID = "kube";
        c.Annotations = {{config::EnableSSHAnnotation, ssh ? "true" : "false"},
                         {config::NodeRolesAnnotation, "master,worker"}};
        c.Config = rt::MakeAny(std::make_shared<Settings>());
        out.push_back(std::move(c));
        return out;
      }
      for (const std::string& image : images) {
        config::PluginConfig c;
        // The ID is the image's base name up to its first dot; for example, /images/a.sif gives
        // "a", which Build turns into ProvisionersBaseDir/a.
        c.ID = path::Base(image).substr(0, path::Base(image).find('.'));
        c.Config = rt::MakeAny(std::make_shared<Settings>());
        out.push_back(std::move(c));
      }
      return out;
    };
  }
};

class InitTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The directory is never deleted because the layout computed by
  // ProcessLayout keeps pointing into it.
  static void SetUpTestSuite() {
    auto dir = fs::TempDir::Make("environment-test-");
    ASSERT_TRUE(dir.ok());
    env_dir_ = new fs::TempDir(std::move(*dir));  // the layout points into it for good
    // Changing into the directory makes relative arguments such as "images/boot.sif" resolve
    // inside it. Unsetting DROVODIR keeps the layout from following the environment.
    ASSERT_EQ(::chdir(env_dir_->path().c_str()), 0);
    ::unsetenv("DROVODIR");
    (void)drovofs::ProcessLayout();
  }

  void SetUp() override {
    // Each test starts without a config directory, so Init takes the new-creation path unless the
    // test creates one.
    ASSERT_FALSE(fs::RemoveAll(Env("config")));
    ASSERT_FALSE(fs::RemoveAll(Env("keys")));
    ASSERT_FALSE(fs::RemoveAll(Env("images")));
    ASSERT_FALSE(fs::MkdirAll(Env("keys")));
    // id_test has a public key beside it and id_lone does not, covering both branches of the
    // public-key copy.
    ASSERT_FALSE(fs::WriteFile(Env("keys/id_test"), "PRIVATE KEY\n", 0600));
    ASSERT_FALSE(fs::WriteFile(Env("keys/id_test.pub"), "ssh-ed25519 AAAA test\n", 0644));
    ASSERT_FALSE(fs::WriteFile(Env("keys/id_lone"), "LONE KEY\n", 0600));
    // A directory image, which InstallImage symlinks instead of copying.
    ASSERT_FALSE(fs::MkdirAll(Env("images/rootfs/usr/bin")));
    image::testing::SifLayout sif;
    // A minimal SIF file with one 4096-byte object, which the image loader accepts as SIF and
    // Build copies.
    sif.objects.push_back({.name = "rootfs", .data = std::vector<uint8_t>(4096, 'x')});
    ASSERT_FALSE(image::testing::WriteSif(Env("images/boot.sif"), sif));
    WriteConfig("demo");
  }
  void TearDown() override {
    // Undoes the repointing Build does when given an image path; otherwise the next test would
    // start from the previous test's image.
    drovofs::ReplaceImageFile(drovofs::DrovoDir().File("drovo.sif"));
    (void)fs::RemoveAll(Env("drovo.yaml"));
  }

  static std::string Env(const std::string& rel) { return path::Join(env_dir_->path(), rel); }

  // Three profiles cover each key case: ops has a key and a public key, lone has a key only, and
  // plain uses a password and no key. The node name is a parameter so the update test can see the
  // container config refreshed. The two provisioners pair with plugins a and b.
  void WriteConfig(const std::string& node) {
    config_text_ =
        "ssh:\n  profiles:\n    ops:\n      user: root\n      key: " + Env("keys/id_test") +
        "\n      port: 22\n    lone:\n      user: root\n      port: 22\n      key: " + Env("keys/id_lone") +
        "\n    plain:\n      user: root\n      port: 22\n      password: pw\n"
        "cluster:\n  bootstrap:\n    name: demo\n  nodes:\n    - name: " +
        node +
        "\n      roles: [master]\n      ssh: {host: 127.0.0.1, profile: ops}\n"
        "  provisioners:\n    - image: /images/a.sif\n      config: {name: one}\n"
        "    - image: /images/b.sif\n      config: {name: two}\n";
    ASSERT_FALSE(fs::WriteFile(Env("drovo.yaml"), config_text_, 0644));
  }

  std::string Read(const std::string& rel) {
    auto text = fs::ReadFile(Env(rel));
    // Returns the error text instead of failing, so a missing file shows up as a readable mismatch
    // in EXPECT_EQ.
    return text.ok() ? *text : "error: " + text.error().message();
  }

  static fs::TempDir* env_dir_;
  std::string config_text_;
  FakePlugins plugins_;
};

fs::TempDir* InitTest::env_dir_ = nullptr;

// A new creation with a SIF image, checking keys, the rewritten config, the copied image and the
// CA.
TEST_F(InitTest, NewMakesTheEnvironment) {
  Error err = Init(Context::Background(), plugins_.Loader(), "images/boot.sif", false, false);
  ASSERT_FALSE(err) << err.message();
  // The bootstrap plugin came from the given image.
  EXPECT_EQ(plugins_.bootstrap_images, std::vector<std::string>{Env("images/boot.sif")});

  // Keys copied (the public key when there is one) and pointed at where the container sees them.
  EXPECT_EQ(Read("config/.ssh/ops/id_test"), "PRIVATE KEY\n");
  // The public key is copied because keys/id_test.pub exists and is readable.
  EXPECT_EQ(Read("config/.ssh/ops/id_test.pub"), "ssh-ed25519 AAAA test\n");
  // Copied keys get mode 0600 regardless of the source's mode.
  EXPECT_EQ(fs::Stat(Env("config/.ssh/ops/id_test"))->st_mode & 0777, 0600u);
  EXPECT_EQ(Read("config/.ssh/lone/id_lone"), "LONE KEY\n");
  EXPECT_FALSE(fs::Exists(Env("config/.ssh/lone/id_lone.pub")));
  // The container config is the re-serialised configuration, not a copy of drovo.yaml.
  std::string normalised = Read("config/.drovo/.drovo.yaml");
  EXPECT_THAT(normalised, HasSubstr("key: /drovo/current/.ssh/ops/id_test\n"));
  EXPECT_THAT(normalised, HasSubstr("key: /drovo/current/.ssh/lone/id_lone\n"));
  EXPECT_THAT(normalised, HasSubstr("image: /drovo/provisioners/a\n"));
  EXPECT_THAT(normalised, HasSubstr("image: /drovo/provisioners/b\n"));
  EXPECT_EQ(Read("drovo.yaml"), config_text_);  // the operator's file is never modified

  // The image is a copy; the root CA is in place, and in the container's trust directory.
  struct stat st;
  // lstat rather than stat, so a symlink would fail the S_ISREG check below.
  ASSERT_EQ(::lstat(Env("config/.drovo/drovo.sif").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Read("config/.drovo/drovo.sif"), Read("images/boot.sif"));
  EXPECT_THAT(Read("config/.drovo/root-ca/root-ca.crt"), StartsWith("-----BEGIN CERTIFICATE"));
  EXPECT_THAT(Read("config/.drovo/root-ca/root-ca.key"), HasSubstr("PRIVATE KEY"));
  // The certs directory holds the same certificate that MakeRootCA read back.
  EXPECT_EQ(Read("config/.certs/root-ca.crt"), Read("config/.drovo/root-ca/root-ca.crt"));
  EXPECT_EQ(fs::Stat(Env("config/.drovo"))->st_mode & 0777, 0700u);
}

// Covers each refusal, cleanup after a failure inside Build, force, and linking a directory image.
TEST_F(InitTest, NewRefusesWhatItShouldAndLeavesNothingWhenItFails) {
  std::string yaml_path = Env("drovo.yaml");
  // Without drovo.yaml, the first precondition fails before anything is created.
  ASSERT_FALSE(fs::RemoveAll(yaml_path));
  EXPECT_EQ(
      Init(Context::Background(), plugins_.Loader(), "images/boot.sif", false, false).message(),
      "no drovo configuration detected, create and fill the configuration file " + yaml_path +
          " first");
  WriteConfig("demo");
  // A new creation with no image is refused before Build, so no config directory appears.
  EXPECT_EQ(Init(Context::Background(), plugins_.Loader(), "", false, false).message(),
            "an Drovo bootstrap image must be provided");
  EXPECT_FALSE(fs::Exists(Env("config")));

  // A key that cannot be copied (here a directory) fails the creation after it began: no config
  // directory is left.
  ASSERT_FALSE(fs::RemoveAll(Env("keys/id_lone")));
  ASSERT_FALSE(fs::MkdirAll(Env("keys/id_lone")));
  Error err = Init(Context::Background(), plugins_.Loader(), "images/boot.sif", false, false);
  EXPECT_THAT(err.message(), StartsWith("while copying private key " + Env("keys/id_lone") +
                                        " to " + Env("config/.ssh/lone/id_lone") + ": "));
  EXPECT_FALSE(fs::Exists(Env("config")));
  ASSERT_FALSE(fs::RemoveAll(Env("keys/id_lone")));
  ASSERT_FALSE(fs::WriteFile(Env("keys/id_lone"), "LONE KEY\n", 0600));

  // A second new refuses and changes nothing; with force the environment is made anew.
  ASSERT_FALSE(Init(Context::Background(), plugins_.Loader(), "images/boot.sif", false, false));
  // The state file stands in for deployment data, showing whether a later call wiped the
  // directory.
  ASSERT_FALSE(fs::WriteFile(Env("config/.drovo/drovo.state"), "{}", 0600));
  std::string before = Read("config/.drovo/.drovo.yaml");
  // Without force, an existing deployment is refused and left exactly as it was.
  EXPECT_EQ(
      Init(Context::Background(), plugins_.Loader(), "images/boot.sif", false, false).message(),
      "drovo deployment detected, use the --force to delete it first");
  EXPECT_EQ(Read("config/.drovo/.drovo.yaml"), before);
  EXPECT_TRUE(fs::Exists(Env("config/.drovo/drovo.state")));
  // The previous successful Init repointed ImageFile at images/boot.sif; it is reset before the
  // next Build.
  drovofs::ReplaceImageFile(drovofs::DrovoDir().File("drovo.sif"));
  // force with a new creation wipes the directory, so the state file is gone afterwards.
  ASSERT_FALSE(Init(Context::Background(), plugins_.Loader(), "images/rootfs", true, false));
  EXPECT_FALSE(fs::Exists(Env("config/.drovo/drovo.state")));
  // A directory image is linked, the link's target exactly as given.
  char target[256] = {};
  // One byte is held back so the zero-filled buffer stays NUL-terminated for EXPECT_STREQ.
  ASSERT_GT(::readlink(Env("config/.drovo/drovo.sif").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "images/rootfs");
}

// Updates rebuild the container config and CA from the current drovo.yaml but keep the image and
// state.
TEST_F(InitTest, SyncRefreshesAndNeverRemoves) {
  ASSERT_FALSE(Init(Context::Background(), plugins_.Loader(), "images/boot.sif", false, false));
  // Resetting ImageFile means the update below, given no image, loads plugins from the
  // environment's own image.
  drovofs::ReplaceImageFile(drovofs::DrovoDir().File("drovo.sif"));
  ASSERT_FALSE(fs::WriteFile(Env("config/.drovo/drovo.state"), "{\"steps\":1}", 0600));
  std::string ca = Read("config/.drovo/root-ca/root-ca.crt");
  // A changed node name lets the test see that the container config was rewritten.
  WriteConfig("renamed");

  ASSERT_FALSE(Init(Context::Background(), plugins_.Loader(), "", false, true));
  // The bootstrap plugin came from the environment's own image, which stays.
  EXPECT_EQ(plugins_.bootstrap_images.back(), Env("config/.drovo/drovo.sif"));
  EXPECT_EQ(Read("config/.drovo/drovo.sif"), Read("images/boot.sif"));
  EXPECT_THAT(Read("config/.drovo/.drovo.yaml"), HasSubstr("name: renamed"));
  EXPECT_EQ(Read("config/.drovo/drovo.state"), "{\"steps\":1}");
  // MakeRootCA runs on every Build, so an update issues a new CA.
  EXPECT_NE(Read("config/.drovo/root-ca/root-ca.crt"), ca);

  // A directory image cannot replace the existing file: the link fails, nothing is removed.
  Error err = Init(Context::Background(), plugins_.Loader(), "images/rootfs", false, true);
  EXPECT_THAT(err.message(), StartsWith("while creating symlink " + Env("config/.drovo/drovo.sif") +
                                        " to images/rootfs: "));
  EXPECT_TRUE(fs::Exists(Env("config/.drovo/.drovo.yaml")));
  EXPECT_EQ(Read("config/.drovo/drovo.state"), "{\"steps\":1}");
}

// With the annotation false, keys are neither copied nor rewritten, so the container config keeps
// the operator's paths.
TEST_F(InitTest, WithSshDisabledKeysStayAsWritten) {
  plugins_.ssh = false;
  ASSERT_FALSE(Init(Context::Background(), plugins_.Loader(), "images/boot.sif", false, false));
  EXPECT_FALSE(fs::Exists(Env("config/.ssh/ops")));
  EXPECT_THAT(Read("config/.drovo/.drovo.yaml"), HasSubstr("key: " + Env("keys/id_test") + "\n"));
  EXPECT_THAT(Read("config/.drovo/.drovo.yaml"), Not(HasSubstr("/drovo/current/.ssh")));
}

}  // namespace
}  // namespace drovo::environment
