/*
 * These tests cover saving a parsed configuration as YAML. They check the exact text written for
 * the realistic fixture, and that parsing that text again gives equal plugin objects and an
 * identical saved document. They check that empty optional keys are left out, and that an entry
 * with no plugin object writes null. They check that only the first plugin's BeforeSave hook runs,
 * on a copy that shares the plugin objects. Errors from the hook or from the writer are returned
 * as they are, and a hook error stops the writer from being called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "test_plugins.h"
#include "yaml/yaml.h"

namespace drovo::config::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What Save writes for kRealistic: frame keys in declaration order, map keys sorted, four-space
// indentation, empty optional keys left out, the plugin sections as their objects' YAML.
constexpr std::string_view kRealisticSaved = R"(ssh:
    bastions:
        gate:
            host: 192.0.2.10
            profile: direct
        inner:
            host: 10.1.0.1
            profile: via-gate
    profiles:
        direct:
            key: KEYFILE
            user: ops
            port: 22
        via-gate:
            bastion: gate
            user: ops
            password: hunter2
            port: 2222
        via-inner:
            bastion: inner
            key: KEYFILE
            passphrase: sesame
            user: root
            port: 22
cluster:
    bootstrap:
        port: 8443
        domain: lab.example
        features:
            - ipv6
            - audit
    nodes:
        - name: master-1
          advertise-address: 10.1.0.11
          roles:
            - master
          ssh:
            host: 10.1.0.11
            profile: via-gate
        - name: worker-1
          roles:
            - worker
          ssh:
            host: 10.1.0.21
            profile: via-inner
        - name: worker-2
          roles:
            - worker
            - master
          ssh:
            host: fd00::22
            profile: via-inner
    provisioners:
        - image: /images/storage.sif
          config:
            size: 20Gi
            labels:
                tier: fast
                zone: a
        - image: /images/monitor.sif
          config:
            enabled: true
            retention: 30
)";

TEST(ConfigSaveTest, WritesTheNormalisedDocument) {
  FakePlugins plugins;
  // FakePlugins keeps every object its loader hands out, so the kube, storage and monitor settings
  // filled from the file stay reachable after parsing.
  auto parsed = Parse(kRealistic, true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  auto saved = parsed->SaveToString();
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(*saved, kRealisticSaved);
}

// A second FakePlugins gets fresh objects, so equality below proves the saved text alone carries
// every plugin value.
TEST(ConfigSaveTest, RoundTripGivesTheSameValues) {
  FakePlugins first;
  auto parsed = Parse(kRealistic, true, first.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  auto saved = parsed->SaveToString();
  ASSERT_TRUE(saved.ok()) << saved.error().message();

  FakePlugins second;
  auto again = Parse(*saved, true, second.Loader());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*second.kube, *first.kube);
  // Exactly one storage plugin is expected, because only the image path without "monitor" becomes
  // a storage plugin.
  ASSERT_EQ(second.storage.size(), 1u);
  EXPECT_EQ(*second.storage[0], *first.storage[0]);
  EXPECT_EQ(*second.monitor[0], *first.monitor[0]);
  EXPECT_EQ(again->IsSSHEnabled(), parsed->IsSSHEnabled());
  // Three plugin configs means one bootstrap entry plus one per provisioner image.
  EXPECT_EQ(again->GetPluginConfigs().size(), 3u);

  // The frame compares through its generic form: every key, value and order.
  auto frame = [](const DrovoConfig& c) {
    // Unmarshalling into a generic map and marshalling again compares the frame independently of
    // the typed records.
    std::map<std::string, rt::Any> generic;
    auto text = c.SaveToString();
    EXPECT_TRUE(text.ok());
    // Unmarshal returns an Error that is false on success, hence EXPECT_FALSE.
    EXPECT_FALSE(yaml::Unmarshal(*text, generic));
    return *yaml::Marshal(generic);
  };
  EXPECT_EQ(frame(*again), frame(*parsed));
  // Saving the reparsed configuration gives byte-identical text, so the written form is a fixed
  // point.
  EXPECT_EQ(*again->SaveToString(), *saved);
}

// The bootstrap port shows the KubeSettings default of 6443. Size is written as an empty string
// because its yaml tag lacks omitempty, while the empty labels map is dropped.
TEST(ConfigSaveTest, OmitsWhatIsEmptyAndNeverTheInternalFields) {
  FakePlugins plugins;
  plugins.annotations[RootLocalStorageAnnotation] = "/data";
  auto parsed = Parse("cluster:\n  provisioners:\n    - image: /s.sif\n", false, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(*parsed->SaveToString(),
            "cluster:\n"
            "    bootstrap:\n"
            "        port: 6443\n"
            "    nodes: []\n"
            "    provisioners:\n"
            "        - image: /s.sif\n"
            "          config:\n"
            "            size: \"\"\n");

  // No plugins: no bootstrap section; an entry whose section had no object writes null.
  auto bare = Parse(
      "ssh: {profiles: {}}\ncluster:\n  bootstrap: {port: 1}\n  provisioners: [{image: /s.sif}]\n",
      true, nullptr);
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  // With a null loader no plugin objects exist, so the bootstrap port given in the input is not
  // written at all.
  EXPECT_EQ(*bare->SaveToString(),
            "cluster:\n"
            "    nodes: []\n"
            "    provisioners:\n"
            "        - image: /s.sif\n"
            "          config: null\n");
}

// The hook edits the copy handed to it, but kube is a shared pointer, so writing through it
// reaches the object the caller's configuration also holds.
TEST(ConfigSaveTest, BeforeSaveChangesTheWrittenCopy) {
  FakePlugins plugins;
  plugins.before_save = [&](DrovoConfig& copy) -> Error {
    copy.Cluster.Nodes[0].Name = "renamed";
    copy.Cluster.Provisioners.P[0].Image = "/drovo/provisioners/storage1";
    copy.SSH.Profiles.erase("direct");
    plugins.kube->Domain = "set.by.hook";  // the plugin's own object is shared
    return Error();
  };
  auto parsed = Parse(kRealistic, true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();

  std::string written;
  // Save hands the whole document to the writer; the writer returns an empty Error, and Save's
  // result is false on success.
  ASSERT_FALSE(parsed->Save([&](std::string_view chunk) {
    written.append(chunk);
    return Error();
  }));
  EXPECT_THAT(written, HasSubstr("- name: renamed\n"));
  EXPECT_THAT(written, HasSubstr("- image: /drovo/provisioners/storage1\n"));
  // Erasing the "direct" profile from the copy removes its section from the output.
  EXPECT_THAT(written, Not(HasSubstr("direct:")));
  EXPECT_THAT(written, HasSubstr("domain: set.by.hook\n"));
  // The caller's own fields are untouched; the plugin object shows the change.
  EXPECT_EQ(parsed->Cluster.Nodes[0].Name, "master-1");
  EXPECT_EQ(parsed->Cluster.Provisioners.P[0].Image, "/images/storage.sif");
  EXPECT_EQ(parsed->SSH.Profiles.count("direct"), 1u);
  EXPECT_EQ(plugins.kube->Domain, "set.by.hook");
}

// A hook error returns from SaveToString before Save reaches the writer.
TEST(ConfigSaveTest, ErrorsStopTheWrite) {
  const Error refused = Error::New("refusing to save");
  FakePlugins plugins;
  plugins.before_save = [&](DrovoConfig&) { return refused; };
  auto parsed = Parse(kRealistic, true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  bool called = false;
  EXPECT_EQ(parsed->Save([&](std::string_view) {
    called = true;
    return Error();
  }),
            refused);
  EXPECT_FALSE(called);

  // The writer's error comes back as it is.
  FakePlugins quiet;
  auto plain = Parse(kRealistic, true, quiet.Loader());
  ASSERT_TRUE(plain.ok());
  const Error full = Error::New("write .drovo.yaml: no space left on device");
  // The writer's Error is compared for equality, so Save must return it unwrapped.
  EXPECT_EQ(plain->Save([&](std::string_view) { return full; }), full);
}

TEST(ConfigSaveTest, ProvisionerBeforeSaveIsNeverCalled) {
  int calls = 0;
  PluginLoaderFn loader =
      [&](PluginKind kind,
          const std::vector<std::string>& images) -> Result<std::vector<PluginConfig>> {
    // Bootstrap gets one entry without hooks, so it is the front entry, and provisioners get one
    // entry per image.
    std::vector<PluginConfig> out(kind == BootstrapPlugin ? 1 : images.size());
    if (kind == ProvisionerPlugin) {
      for (auto& c : out)
        c.BeforeSave = [&](DrovoConfig&) {
          ++calls;
          return Error::New("must not run");
        };
    }
    return out;
  };
  auto parsed = Parse("cluster:\n  provisioners: [{image: /a}]\n", true, loader);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_TRUE(parsed->SaveToString().ok());
  // SaveToString consults only the front entry, so the provisioner hooks that would fail are never
  // reached.
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace drovo::config::testing
