/*
 * Drives Parse and DrovoConfig::Unmarshal with the loader of FakePlugins from test_plugins.h,
 * which counts its calls and keeps the settings objects it hands over. Each check looks at the
 * decoded frame and also at those plugin-owned objects, which shows where each section landed. The
 * cases cover strictness, the bootstrap annotations, the loader's errors and broken contracts, the
 * YAML reader's messages, aliases, truncated input, readers and node lookups. Every case builds
 * its own FakePlugins, so no counts or objects carry from one case to the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "test_plugins.h"

namespace drovo::config::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ConfigParseTest, RealisticConfigurationFillsFrameAndPlugins) {
  FakePlugins plugins;
  // kRealistic comes from test_plugins.h and is parsed in strict mode, so every frame key in it
  // must be known.
  auto parsed = Parse(kRealistic, /*strict=*/true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const DrovoConfig& c = *parsed;

  // Bastions and profiles are maps keyed by their names in the file.
  ASSERT_EQ(c.SSH.Bastions.size(), 2u);
  EXPECT_EQ(c.SSH.Bastions.at("inner").Host, "10.1.0.1");
  EXPECT_EQ(c.SSH.Bastions.at("inner").Profile, "via-gate");
  ASSERT_EQ(c.SSH.Profiles.size(), 3u);
  const SSHProfile& inner = c.SSH.Profiles.at("via-inner");
  EXPECT_EQ(inner.Bastion, "inner");
  EXPECT_EQ(inner.User, "root");
  EXPECT_EQ(inner.Key, "KEYFILE");
  EXPECT_EQ(inner.Passphrase, "sesame");
  // The port is read as an integer into the int64 field.
  EXPECT_EQ(inner.Port, 22);
  EXPECT_EQ(c.SSH.Profiles.at("via-gate").Password, "hunter2");
  EXPECT_EQ(c.SSH.Profiles.at("via-gate").Port, 2222);

  ASSERT_EQ(c.Cluster.Nodes.size(), 3u);
  EXPECT_EQ(c.Cluster.Nodes[0].AdvertiseAddress, "10.1.0.11");
  // Roles keep the order of the file, not a sorted order.
  EXPECT_THAT(c.Cluster.Nodes[2].Roles, ElementsAre("worker", "master"));
  EXPECT_EQ(c.Cluster.Nodes[2].SSH.Host, "fd00::22");
  EXPECT_EQ(c.Cluster.Nodes[1].SSH.Profile, "via-inner");

  // Each plugin section landed in the object its plugin owns.
  EXPECT_EQ(*plugins.kube, (KubeSettings{8443, "lab.example", {"ipv6", "audit"}, ""}));
  // Exactly one object per provisioner kind shows the loader created one plugin object per image.
  ASSERT_EQ(plugins.storage.size(), 1u);
  ASSERT_EQ(plugins.monitor.size(), 1u);
  EXPECT_EQ(*plugins.storage[0], (StorageSettings{"20Gi", {{"tier", "fast"}, {"zone", "a"}}}));
  EXPECT_EQ(*plugins.monitor[0], (MonitorSettings{true, 30}));

  // One load per kind; the provisioner images in the order of the file.
  EXPECT_EQ(plugins.bootstrap_calls, 1);
  // provisioner_calls records the image list of each call: a single call carries both images in
  // file order.
  EXPECT_THAT(plugins.provisioner_calls,
              ElementsAre(ElementsAre("/images/storage.sif", "/images/monitor.sif")));

  std::vector<std::string> ids;
  for (const PluginConfig& p : c.GetPluginConfigs()) ids.push_back(p.ID);
  // The bootstrap plugin comes first, then the provisioners in file order, as GetPluginConfigs
  // promises.
  EXPECT_THAT(ids, ElementsAre("kube", "storage1", "monitor1"));
  EXPECT_TRUE(c.IsSSHEnabled());
  // These values come from the bootstrap plugin's annotations, read before the document was
  // decoded.
  EXPECT_THAT(c.GetNodeRoles(), ElementsAre("master", "worker"));
  // No root-local-storage value reached the configuration, so the default "/" applies.
  EXPECT_EQ(c.GetRootLocalStorage(), "/");

  // The configuration points at the plugins' objects; it holds no copies.
  EXPECT_EQ(c.Cluster.Bootstrap.Get().type(), rt::TypeOf<std::shared_ptr<KubeSettings>>());
  // The holder carries a shared_ptr, and it equals the plugin's own pointer; this shows the
  // decoded values went into the plugin's object, not into a copy.
  EXPECT_EQ(*static_cast<std::shared_ptr<KubeSettings>*>(c.Cluster.Bootstrap.Get().value().ptr()),
            plugins.kube);
  const YAMLConfig* monitor = c.Cluster.Provisioners.GetConfig("monitor1");
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(*static_cast<std::shared_ptr<MonitorSettings>*>(monitor->Get().value().ptr()),
            plugins.monitor[0]);
  EXPECT_EQ(c.Cluster.Provisioners.Path("storage1"), "/images/storage.sif");
  EXPECT_EQ(c.Cluster.Provisioners.Path("monitor1"), "/images/monitor.sif");
  // "kube" is the bootstrap plugin's ID, which is not among the provisioner configurations, so the
  // positional lookup finds nothing.
  EXPECT_EQ(c.Cluster.Provisioners.GetConfig("kube"), nullptr);
  // An unknown ID gives empty text, not an error.
  EXPECT_EQ(c.Cluster.Provisioners.Path("nobody"), "");
}

TEST(ConfigParseTest, EachProvisionerSectionReachesItsOwnPlugin) {
  // Entries without a section (absent or null) leave their plugin's object as the plugin made
  // it; later sections still reach their own plugins.
  constexpr std::string_view kDoc = R"(cluster:
  nodes: []
  provisioners:
    - image: /images/storage-a.sif
    - image: /images/monitor.sif
      config: {retention: 90}
    - image: /images/storage-b.sif
      config: null
    - image: /images/storage-c.sif
      config:
        size: 5Gi
)";
  FakePlugins plugins;
  auto parsed = Parse(kDoc, true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // Three storage images give three storage objects, indexed in the order of the storage entries;
  // the monitor plugin is counted apart.
  ASSERT_EQ(plugins.storage.size(), 3u);
  // An absent `config` key leaves the object with its default values.
  EXPECT_EQ(*plugins.storage[0], StorageSettings{});
  EXPECT_EQ(*plugins.monitor[0], (MonitorSettings{false, 90}));
  // `config: null` also leaves the object unchanged, and the decoding goes on to later entries.
  EXPECT_EQ(*plugins.storage[1], StorageSettings{});
  EXPECT_EQ(plugins.storage[2]->Size, "5Gi");

  const Provisioners& p = parsed->Cluster.Provisioners;
  ASSERT_EQ(p.P.size(), 4u);
  for (size_t i = 0; i < p.P.size(); ++i) {
    // provisioner_ids[i] is the ID of the i-th loaded plugin, so GetConfig must return the holder
    // of entry i itself, not a copy.
    const std::string& id = plugins.provisioner_ids[i];
    ASSERT_NE(p.GetConfig(id), nullptr) << id;
    EXPECT_EQ(p.GetConfig(id), &p.P[i].Config) << id;
    // Every holder keeps its plugin's object, even when the entry had no section or a null one.
    EXPECT_FALSE(p.P[i].Config.Get().IsNil()) << id;
  }
  // The fourth entry is the third storage image, and that plugin's ID is "storage3".
  EXPECT_EQ(p.Path("storage3"), "/images/storage-c.sif");
}

TEST(ConfigParseTest, ParsesAgainInTheSameProcess) {
  // Nothing process-wide carries over from one parse to the next.
  for (int round = 0; round < 3; ++round) {
    FakePlugins plugins;
    auto parsed = Parse(kRealistic, true, plugins.Loader());
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    ASSERT_EQ(plugins.storage.size(), 1u);
    EXPECT_EQ(plugins.storage[0]->Size, "20Gi") << "round " << round;
    EXPECT_EQ(plugins.monitor[0]->Retention, 30) << "round " << round;
  }
}

TEST(ConfigParseTest, UnmarshalAgainLoadsNothingTwice) {
  FakePlugins plugins;
  DrovoConfig c;
  // Unmarshal returns an Error that tests false on success, so ASSERT_FALSE checks that both calls
  // succeeded.
  ASSERT_FALSE(c.Unmarshal(kRealistic, true, plugins.Loader()));
  ASSERT_FALSE(c.Unmarshal(kRealistic, true, plugins.Loader()));
  // The second call finds the loader already stored and the provisioners already loaded, so
  // neither kind is loaded again and the list is not appended to twice.
  EXPECT_EQ(plugins.bootstrap_calls, 1);
  EXPECT_EQ(plugins.provisioner_calls.size(), 1u);
  EXPECT_EQ(c.GetPluginConfigs().size(), 3u);
}

TEST(ConfigParseTest, StrictModeCoversOnlyTheFrame) {
  struct Case {
    std::string name;
    std::string doc;
    std::string strict_error;  // empty: accepted in strict mode too
  };
  // Each strict error names the line and the record type; "two at once" shows that every unknown
  // key is reported, in document order, under a single "yaml: unmarshal errors:" header. The last
  // three cases show that provisioner entries and plugin sections take unknown keys even in strict
  // mode.
  const std::vector<Case> cases = {
      {"top level", "cluster: {nodes: []}\nbogus: 1\n",
       "yaml: unmarshal errors:\n  line 2: field bogus not found in type config.DrovoConfig"},
      {"ssh", "ssh:\n  profiles: {}\n  agent: yes\ncluster: {}\n",
       "yaml: unmarshal errors:\n  line 3: field agent not found in type config.SSHConfig"},
      {"profile", "ssh:\n  profiles:\n    p: {user: u, port: 22, shell: sh}\ncluster: {}\n",
       "yaml: unmarshal errors:\n  line 3: field shell not found in type config.SSHProfile"},
      {"bastion", "ssh:\n  bastions:\n    b: {host: 10.0.0.1, port: 1}\ncluster: {}\n",
       "yaml: unmarshal errors:\n  line 3: field port not found in type config.SSHTarget"},
      {"cluster", "cluster:\n  name: x\n",
       "yaml: unmarshal errors:\n  line 2: field name not found in type config.ClusterConfig"},
      {"node", "cluster:\n  nodes:\n    - name: n\n      zone: a\n",
       "yaml: unmarshal errors:\n  line 4: field zone not found in type config.Node"},
      {"two at once", "cluster:\n  nodes:\n    - {name: n, zone: a}\nextra: 1\n",
       "yaml: unmarshal errors:\n  line 3: field zone not found in type config.Node\n"
       "  line 4: field extra not found in type config.DrovoConfig"},
      {"provisioner entry",
       "cluster:\n  provisioners:\n    - image: /i/storage.sif\n      pull: always\n", ""},
      {"provisioner section",
       "cluster:\n  provisioners:\n    - image: /i/storage.sif\n      config: {size: 1Gi, tier: "
       "x}\n",
       ""},
      {"bootstrap section", "cluster:\n  bootstrap: {port: 9443, unknown: [1, 2]}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlugins lenient_plugins;
    // Every document must decode in lenient mode; only strict mode can reject it.
    auto lenient = Parse(c.doc, false, lenient_plugins.Loader());
    EXPECT_TRUE(lenient.ok()) << lenient.error().message();
    FakePlugins strict_plugins;
    auto strict = Parse(c.doc, true, strict_plugins.Loader());
    // An empty strict_error means strict mode must also accept the document.
    if (c.strict_error.empty()) {
      EXPECT_TRUE(strict.ok()) << strict.error().message();
    } else {
      EXPECT_EQ(strict.error().message(), c.strict_error);
    }
  }
  // The known keys of the lenient sections were still decoded.
  FakePlugins plugins;
  // cases.back() is the bootstrap-section case: the unknown key is ignored, but the known port
  // still reaches the plugin's object.
  ASSERT_TRUE(Parse(cases.back().doc, true, plugins.Loader()).ok());
  EXPECT_EQ(plugins.kube->Port, 9443);
}

TEST(ConfigParseTest, ReadsTheBootstrapAnnotations) {
  struct Case {
    std::map<std::string, std::string> annotations;
    std::string error;
    bool ssh = false;
    std::vector<std::string> roles;
    // Defaults for the expected values; the error cases stop before these are checked.
    std::string root = "/";
  };
  // In this table "1", "t", "TRUE" and "True" enable SSH, while "yes", " true" and "" are errors.
  // The roles split at every comma and nothing is trimmed: "master, worker,,edge" gives four
  // roles, one with a leading space and one empty. An empty roles value gives one empty role, and
  // an empty root gives "/".
  const std::vector<Case> cases = {
      {{}, "", false, {}, "/"},
      {{{EnableSSHAnnotation, "1"}}, "", true},
      {{{EnableSSHAnnotation, "t"}}, "", true},
      {{{EnableSSHAnnotation, "TRUE"}}, "", true},
      {{{EnableSSHAnnotation, "True"}}, "", true},
      {{{EnableSSHAnnotation, "F"}}, "", false},
      {{{EnableSSHAnnotation, "false"}}, "", false},
      {{{EnableSSHAnnotation, "yes"}},
       "while parsing annotation drovo.io/enable-ssh: strconv.ParseBool: parsing \"yes\": invalid "
       "syntax"},
      {{{EnableSSHAnnotation, " true"}},
       "while parsing annotation drovo.io/enable-ssh: strconv.ParseBool: parsing \" true\": "
       "invalid syntax"},
      {{{EnableSSHAnnotation, ""}},
       "while parsing annotation drovo.io/enable-ssh: strconv.ParseBool: parsing \"\": invalid "
       "syntax"},
      {{{NodeRolesAnnotation, "master, worker,,edge"}},
       "",
       false,
       {"master", " worker", "", "edge"}},
      {{{NodeRolesAnnotation, ""}}, "", false, {""}},
      {{{RootLocalStorageAnnotation, "/var/lib/drovo"}}, "", false, {}, "/var/lib/drovo"},
      {{{RootLocalStorageAnnotation, ""}}, "", false, {}, "/"},
  };
  for (const Case& c : cases) {
    FakePlugins plugins;
    // The fake bootstrap plugin hands over these annotations, so each case reaches the annotation
    // parsing in Unmarshal.
    plugins.annotations = c.annotations;
    auto parsed = Parse("cluster: {}\n", true, plugins.Loader());
    // For an error case only the message is compared, since no configuration was produced.
    if (!c.error.empty()) {
      EXPECT_EQ(parsed.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->IsSSHEnabled(), c.ssh);
    EXPECT_EQ(parsed->GetNodeRoles(), c.roles);
    EXPECT_EQ(parsed->GetRootLocalStorage(), c.root);
  }
}

TEST(ConfigParseTest, TheBootstrapPluginIsLoadedBeforeTheDocumentIsRead) {
  FakePlugins plugins;
  // The unclosed flow sequence breaks the document. The bootstrap load has already happened at
  // that point, but decoding stops before any provisioners are reached.
  auto parsed = Parse("cluster: [unclosed\n", true, plugins.Loader());
  EXPECT_THAT(parsed.error().message(), StartsWith("yaml: line "));
  EXPECT_EQ(plugins.bootstrap_calls, 1);
  EXPECT_TRUE(plugins.provisioner_calls.empty());
}

TEST(ConfigParseTest, LoaderErrorsComeBackUnchanged) {
  const Error bootstrap_failure = Error::New("while loading bootstrap plugin: no image");
  const Error provisioner_failure = Error::New("one or more plugin was not registered correctly");
  // Each loader captures the two errors by reference, which works because they outlive every Parse
  // below, and it takes fail_bootstrap by value.
  auto loader = [&](bool fail_bootstrap) -> PluginLoaderFn {
    return
        [&, fail_bootstrap](PluginKind kind,
                            const std::vector<std::string>&) -> Result<std::vector<PluginConfig>> {
          if (kind == BootstrapPlugin) {
            if (fail_bootstrap) return bootstrap_failure;
            return std::vector<PluginConfig>{PluginConfig{.ID = "b"}};
          }
          // A provisioner load always fails, so the second Parse gets as far as the provisioner
          // entry in kDoc.
          return provisioner_failure;
        };
  };
  constexpr std::string_view kDoc = "cluster:\n  provisioners:\n    - image: /x.sif\n";
  // The whole Error is compared, not just its message: the loader's error must come back as it was
  // returned.
  EXPECT_EQ(Parse(kDoc, true, loader(true)).error(), bootstrap_failure);
  EXPECT_EQ(Parse(kDoc, true, loader(false)).error(), provisioner_failure);
}

TEST(ConfigParseTest, LoadersBreakingTheirContractAreErrors) {
  PluginLoaderFn none = [](PluginKind,
                           const std::vector<std::string>&) -> Result<std::vector<PluginConfig>> {
    // Empty for both kinds, so the bootstrap check in Unmarshal rejects it before any decoding.
    return std::vector<PluginConfig>{};
  };
  EXPECT_EQ(Parse("cluster: {}\n", true, none).error().message(),
            "the plugin loader returned no bootstrap configuration");

  PluginLoaderFn one_short =
      [](PluginKind kind,
         const std::vector<std::string>& images) -> Result<std::vector<PluginConfig>> {
    // One default configuration satisfies the bootstrap check; the provisioner call returns one
    // configuration fewer than there are images.
    if (kind == BootstrapPlugin) return std::vector<PluginConfig>(1);
    return std::vector<PluginConfig>(images.size() - 1);
  };
  auto parsed =
      Parse("cluster:\n  provisioners:\n    - {image: a}\n    - {image: b}\n", true, one_short);
  // With two images and one configuration, the message names both counts.
  EXPECT_EQ(parsed.error().message(),
            "the plugin loader returned 1 provisioner configurations for 2 images");
}

TEST(ConfigParseTest, WithoutLoaderThePluginSectionsAreSkipped) {
  // With a null loader no plugin is loaded at all, yet kRealistic still decodes in strict mode.
  auto parsed = Parse(kRealistic, true, nullptr);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_TRUE(parsed->GetPluginConfigs().empty());
  // No annotations were read, so SSH stays at its default, off.
  EXPECT_FALSE(parsed->IsSSHEnabled());
  const Provisioners& p = parsed->Cluster.Provisioners;
  ASSERT_EQ(p.P.size(), 2u);
  EXPECT_EQ(p.P[1].Image, "/images/monitor.sif");
  // With no plugin objects the entries keep empty holders, and their sections are skipped.
  EXPECT_TRUE(p.P[0].Config.Get().IsNil());
  // configs_ is empty, so the positional lookup's loop never runs and no holder can be found.
  EXPECT_EQ(p.GetConfig("storage1"), nullptr);
  EXPECT_TRUE(parsed->Cluster.Bootstrap.Get().IsNil());
}

TEST(ConfigParseTest, BadInputGivesTheReadersMessages) {
  struct Case {
    std::string doc;
    std::string error;  // exact text, or a prefix when it ends with "..."
  };
  // An empty text and a text with only comments both give the wrapped "empty" message. Type
  // mismatches report the YAML tag and the target type, and long scalars are cut short
  // (`just-a-...`). Errors inside plugin sections are listed with the frame's errors in line
  // order. A top-level sequence cannot become a DrovoConfig.
  const std::vector<Case> cases = {
      {"", "the deployment configuration is empty: it holds no YAML document"},
      {"# nothing yet\n\n", "the deployment configuration is empty: it holds no YAML document"},
      {"cluster: {nodes: [\n", "yaml: line ..."},
      {"cluster:\n\tnodes: []\n", "yaml: line 2: found character that cannot start any token"},
      {"ssh:\n  profiles:\n    p: {user: u, port: 2000.9}\ncluster: {}\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!float `2000.9` into int"},
      {"cluster:\n  nodes:\n  - name: a\n   roles: []\n", "yaml: line ..."},
      {"ssh:\n  profiles:\n    p: {user: u, port: twenty}\ncluster: {}\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `twenty` into int"},
      {"cluster:\n  nodes: {name: a}\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into []config.Node"},
      {"cluster:\n  provisioners: {image: a}\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into []config.Provisioner"},
      {"cluster:\n  provisioners:\n    - just-a-string\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `just-a-...` into "
       "config.Provisioner"},
      // Problems inside plugin sections join those of the frame, with their lines.
      {"cluster:\n  bootstrap: {port: high}\n  nodes:\n    - name: [a]\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `high` into int\n"
       "  line 4: cannot unmarshal !!seq into string"},
      {"cluster:\n  provisioners:\n    - image: /m/monitor.sif\n      config: {enabled: maybe}\n"
       "    - image: /s.sif\n      config: [1]\n",
       "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `maybe` into bool\n"
       "  line 6: cannot unmarshal !!seq into storage.Settings"},
      // The reader's own text for an undefined alias.
      {"cluster: *nothing\n", "yaml: ..."},
      {"- a\n- b\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
       "config.DrovoConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    FakePlugins plugins;
    auto parsed = Parse(c.doc, true, plugins.Loader());
    ASSERT_FALSE(parsed.ok());
    // A trailing "..." marks a prefix match. The size check keeps a bare "..." as an exact text.
    if (c.error.size() > 3 && c.error.ends_with("...")) {
      EXPECT_THAT(parsed.error().message(), StartsWith(c.error.substr(0, c.error.size() - 3)));
    } else {
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
}

TEST(ConfigParseTest, AliasesAndMergesInsideTheSections) {
  // It shows that anchors, aliases and merge keys work inside the plugin sections. The `~` entry
  // yields neither an entry nor a plugin: only two entries and two storage objects remain.
  constexpr std::string_view kDoc = R"(cluster:
  bootstrap: &kube {port: 7443}
  nodes:
    - &n1 {name: a, roles: [master], ssh: {host: 10.0.0.1, profile: p}}
  provisioners: &list
    - image: /images/storage.sif
      config: &size {size: 3Gi}
    - ~
    - image: /images/other.sif
      config:
        <<: *size
        labels: {x: y}
)";
  FakePlugins plugins;
  auto parsed = Parse(kDoc, true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(plugins.kube->Port, 7443);
  ASSERT_EQ(plugins.storage.size(), 2u);
  EXPECT_EQ(plugins.storage[0]->Size, "3Gi");
  // The merge key brings in size 3Gi from the first entry's anchor, next to the entry's own
  // labels.
  EXPECT_EQ(*plugins.storage[1], (StorageSettings{"3Gi", {{"x", "y"}}}));
  EXPECT_EQ(parsed->Cluster.Provisioners.P.size(), 2u);
}

TEST(ConfigParseTest, TruncatedDocumentsNeverCrash) {
  // Every prefix of a realistic document: an error or a configuration, never a crash.
  std::string doc(kRealistic);
  int parsed_count = 0;
  // The prefixes range from empty to the full text, and strict mode alternates with the parity of
  // the length. Each parse must end in an error or a configuration, and at least one prefix must
  // decode.
  for (size_t n = 0; n <= doc.size(); ++n) {
    FakePlugins plugins;
    auto parsed = Parse(std::string_view(doc).substr(0, n), n % 2 == 0, plugins.Loader());
    if (parsed.ok()) ++parsed_count;
  }
  EXPECT_GT(parsed_count, 0);
}

TEST(ConfigParseTest, ReadsFromAReader) {
  FakePlugins plugins;
  std::string text(kRealistic);
  // StringReader serves the text through the reader overload, which reads it fully before
  // decoding.
  auto parsed = Parse(drovofs::StringReader(text), true, plugins.Loader());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->Cluster.Nodes.size(), 3u);

  const Error broken = Error::New("read /dev/x: input/output error");
  // This reader fails on its first read, so nothing is decoded and its error must come back
  // unchanged.
  drovofs::Reader failing = [&](std::span<char>) -> Result<size_t> { return broken; };
  EXPECT_EQ(Parse(failing, true, plugins.Loader()).error(), broken);
}

TEST(ConfigParseTest, NodeLookups) {
  constexpr std::string_view kDoc = R"(cluster:
  nodes:
    - {name: a, advertise-address: 10.0.0.100, ssh: {host: 10.0.0.1}}
    - {name: b, ssh: {host: 10.0.0.2}}
    - {name: c}
    - {name: a, advertise-address: 10.9.9.9}
)";
  // Node lookups need no plugins, so no loader is given.
  auto parsed = Parse(kDoc, true, nullptr);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const DrovoConfig& c = *parsed;
  // Two nodes are named "a", and the first one wins: its advertise-address, not 10.9.9.9.
  EXPECT_EQ(*c.GetNodeAdvertiseAddr("a"), "10.0.0.100");
  // Node b has no advertise-address, so its ssh host is returned.
  EXPECT_EQ(*c.GetNodeAdvertiseAddr("b"), "10.0.0.2");
  auto none = c.GetNodeAdvertiseAddr("c");
  ASSERT_TRUE(none.ok());
  // Node c has neither value, which still counts as a success and gives empty text.
  EXPECT_EQ(*none, "");
  EXPECT_EQ(c.GetNodeAdvertiseAddr("z").error().message(), "no advertise address found for z");
  auto node = c.GetNodeByName("a");
  ASSERT_TRUE(node.ok());
  // The copy returned is the first "a", the one with the ssh host.
  EXPECT_EQ(node->SSH.Host, "10.0.0.1");
  EXPECT_EQ(c.GetNodeByName("z").error().message(), "no node named z found");
}

}  // namespace
}  // namespace drovo::config::testing
