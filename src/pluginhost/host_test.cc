// Loading plugin packages from directories and SIF images (SquashFS made by mksquashfs), the
// texts of every failure, stored image configurations and cancellation.
#include "pluginhost/host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "container/plugin_env.h"
#include "drovofs/layout.h"
#include "image/image.h"
#include "image/testing/sif_writer.h"
#include "package_tree.h"
#include "pluginhost/module_path.h"
#include "run_program.h"

namespace drovo::pluginhost {
namespace {

namespace stdfs = std::filesystem;
using image::testing::SifObject;
using Files = std::map<std::string, std::string>;

// A plugin module with a vendored dependency and a file for each side of the container tag;
// `origin` tells which tree was read. With `marker`, its init also writes the result to the file
// $PLUGINHOST_MARKER names (through os, which costs the interpreter a second under ASan).
Files Plugin(const std::string& origin, const std::string& dir = "drovo/plugin/",
             bool marker = false) {
  // Registered is origin + "+" + dep.Name + side, so "root" gives "root+dep", or "root+dep+inside"
  // with the drovo_plugin tag. _ignored.go and .hidden.go are not Go, so evaluation only succeeds
  // if files starting with _ or . are skipped.
  Files files = {
      {dir + "go.mod", "module example.org/plug // the plugin\n\ngo 1.19\n"},
      {dir + "plug.go", "package plug\n\nimport \"example.org/dep\"\n\nvar Registered = \"" +
                            origin + "+\" + dep.Name + side\n"},
      {dir + "inside.go", "//go:build drovo_plugin\n\npackage plug\n\nconst side = \"+inside\"\n"},
      {dir + "outside.go", "//go:build !drovo_plugin\n\npackage plug\n\nconst side = \"\"\n"},
      {dir + "_ignored.go", "this is not Go\n"},
      {dir + ".hidden.go", "this is not Go either\n"},
      {dir + "vendor/example.org/dep/dep.go", "package dep\n\nconst Name = \"dep\"\n"},
  };
  // The added init writes Registered, which shows whether any init ran and with which value.
  if (marker) {
    files[dir + "marker.go"] =
        "package plug\n\nimport \"os\"\n\nfunc init() {\n"
        "\tos.WriteFile(os.Getenv(\"PLUGINHOST_MARKER\"), []byte(Registered), 0o600)\n}\n";
  }
  return files;
}

// Both arguments are spliced into the JSON unescaped. labels must be object members such as
// "plugin_id":"p", and env one entry such as A=1.
std::string OciConfig(const std::string& labels, const std::string& env) {
  return R"({"architecture":"amd64","os":"linux","config":{"Env":[")" + env + R"("],"Labels":{)" +
         labels + "}}}";
}

class PluginHostTest : public ::testing::Test {
 protected:
  // The stored image configurations land below $DROVODIR/config, fixed once per process.
  static void SetUpTestSuite() {
    // The directory is static so it outlives every test. DROVODIR must be set before the first
    // ProcessLayout call.
    static fs::TempDir env = *fs::TempDir::Make("pluginhost-env-");
    ::setenv(drovofs::DrovoDirEnv, env.path().c_str(), 1);
    (void)drovofs::ProcessLayout();
  }

  void SetUp() override {
    // Release keeps the TempDir from deleting the directory; TearDown removes it after each test.
    dir_ = fs::TempDir::Make("pluginhost-test-").value().Release();
    marker_ = dir_ + "/marker";
    ::setenv("PLUGINHOST_MARKER", marker_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PLUGINHOST_MARKER");
    stdfs::remove_all(dir_);
  }

  std::string Tree(const std::string& name, const Files& files) {
    std::string root = dir_ + "/" + name;
    for (const auto& [path, text] : files) {
      // Parents are created per file, so nested vendor paths need no setup. The root is created
      // last so an empty map still yields a directory.
      stdfs::create_directories(stdfs::path(root + "/" + path).parent_path());
      std::ofstream(root + "/" + path) << text;
    }
    stdfs::create_directories(root);
    return root;
  }

  SifObject Partition(const std::string& name, const Files& files, int32_t parttype) {
    // The counter gives each partition its own tree and .sqfs, so two partitions with one name
    // never share files. -noappend writes a fresh image and -all-root gives every file to root.
    std::string tree = Tree(name + std::to_string(++partitions_), files);
    drovo::testing::ProgramResult run = drovo::testing::RunProgram(
        "mksquashfs", {tree, tree + ".sqfs", "-noappend", "-no-progress", "-quiet", "-all-root"});
    EXPECT_TRUE(run.success()) << run.output();
    SifObject o;
    o.parttype = parttype;
    o.name = name;
    o.data = image::testing::ReadFileBytes(tree + ".sqfs").value();
    return o;
  }
  SifObject RootFs(const Files& files) { return Partition("rootfs", files, 2); }
  SifObject Data(const Files& files) { return Partition("data", files, 3); }
  // StoreImageConfigs only reads objects named "oci-config.json", so other names add objects it
  // must skip.
  static SifObject Json(const std::string& name, const std::string& text) {
    SifObject o;
    o.datatype = 0x4006;
    o.name = name;
    o.data.assign(text.begin(), text.end());
    return o;
  }

  std::string Sif(const std::string& name, std::vector<SifObject> objects) {
    image::testing::SifLayout layout;
    layout.objects = std::move(objects);
    std::string path = dir_ + "/" + name;
    EXPECT_FALSE(image::testing::WriteSif(path, layout));
    return path;
  }

  // Comparing the count before and after AddPackage shows whether the image file was closed.
  static size_t OpenFds() { return std::distance(stdfs::directory_iterator("/proc/self/fd"), {}); }

  // Returns error text instead of failing, so EXPECT_EQ shows what went wrong. Reads the last
  // instance the host made.
  static std::string Registered(const Go& host) {
    if (host.instances().empty()) return "no instance";
    Result<interp::GoValue> v = host.instances().back()->Global("example.org/plug", "Registered");
    if (!v) return v.error().message();
    Result<std::string> text = v->String();
    return text ? *text : text.error().message();
  }

  std::string dir_;
  std::string marker_;
  int partitions_ = 0;
};

TEST_F(PluginHostTest, EvaluatesThePluginOfEveryKindOfImage) {
  std::string sif =
      Sif("boot.sif", {RootFs(Plugin("root")), Data(Plugin("data", "drovo/plugin/", true))});
  std::string bootstrap_only = Sif("only-root.sif", {RootFs(Plugin("root"))});
  std::string provisioner = Sif("prov.sif", {Data(Plugin("converted"))});
  std::string dir = Tree("dirimage", Plugin("dir", "drovo/plugin/", true));
  std::string source = Tree("source", Plugin("source", ""));
  // For sif, provisioner picks the data partition over the root filesystem. inside only sets the
  // drovo_plugin tag, so the data-only converted image yields "converted+dep" without "+inside".
  struct Case {
    const char* name;
    std::string path;
    std::string source_dir;
    bool provisioner;
    bool inside;
    const char* want;
    bool marker = false;  // the plugin writes the marker
  } cases[] = {
      {"directory image", dir, "/drovo/plugin", false, false, "dir+dep", true},
      {"directory image in the container", dir, "/drovo/plugin", true, true, "dir+dep+inside",
       true},
      {"plugin source directory as image", source, "/", false, false, "source+dep"},
      {"bootstrap SIF reads the root filesystem", sif, "/drovo/plugin", false, false, "root+dep"},
      {"provisioner SIF reads the data partition", sif, "/drovo/plugin", true, true,
       "data+dep+inside", true},
      {"image without data partition as bootstrap", bootstrap_only, "/drovo/plugin", false, false,
       "root+dep"},
      {"converted provisioner image", provisioner, "/drovo/plugin", true, false, "converted+dep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(marker_);
    // Counted before Go::New so any file the host leaves open shows up.
    size_t fds = OpenFds();
    Go host = Go::New(Context::Background(), c.inside);
    Error err = host.AddPackage(c.path, c.source_dir, c.provisioner);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(OpenFds(), fds) << "the image is still open";
    EXPECT_EQ(Registered(host), c.want);
    // Compared whenever the marker exists or is expected. When it is expected but missing, the
    // read error text is compared, so the failure says why.
    if (Result<std::string> marker = fs::ReadFile(marker_); marker || c.marker) {
      EXPECT_EQ(marker ? *marker : marker.error().message(), c.want);
    }
  }
}

TEST_F(PluginHostTest, FailuresNameWhatWasRead) {
  Files no_module = Plugin("x");
  no_module["drovo/plugin/go.mod"] = "// module example.org/commented\ngo 1.19\n";
  Files no_go_mod = Plugin("x");
  no_go_mod.erase("drovo/plugin/go.mod");
  // This tree writes the marker, so the last check of each case proves that a type error stops
  // every init.
  Files type_error = Plugin("x", "drovo/plugin/", true);
  type_error["drovo/plugin/bad.go"] = "package plug\n\nfunc f() int {\n\treturn \"x\"\n}\n";
  std::string type_error_at =
      ":/drovo/plugin/bad.go:4:9: cannot use \"x\" (untyped string constant)";
  Files missing_dep = Plugin("x");
  missing_dep.erase("drovo/plugin/vendor/example.org/dep/dep.go");

  std::string only_root = Sif("only-root.sif", {RootFs(Plugin("root"))});
  std::string no_module_sif = Sif("no-module.sif", {RootFs(no_module)});
  std::string no_go_mod_sif = Sif("no-go-mod.sif", {RootFs(no_go_mod)});
  std::string type_error_sif = Sif("type-error.sif", {RootFs(type_error)});
  std::string no_go_mod_dir = Tree("nogomod", no_go_mod);
  std::string no_dep_dir = Tree("nodep", missing_dep);
  // Plain text has no SIF header, so the image reader fails on its global header.
  std::string not_sif = dir_ + "/not-a-sif";
  std::ofstream(not_sif) << "plain text";
  struct Case {
    const char* name;
    std::string path;
    bool provisioner;
    std::string want;
  } cases[] = {
      {"provisioner image without data partition", only_root, true,
       "no valid package data partition found"},
      {"SIF without go.mod", no_go_mod_sif, false,
       "while reading /drovo/plugin/go.mod: target file /drovo/plugin/go.mod does not exist"},
      {"directory without go.mod", no_go_mod_dir, false,
       "while reading " + no_go_mod_dir + "/drovo/plugin/go.mod: open " + no_go_mod_dir +
           "/drovo/plugin/go.mod: no such file or directory"},
      {"go.mod without module directive", no_module_sif, false,
       "no module path found for image no-module.sif"},
      {"type error", type_error_sif, false, type_error_sif + type_error_at},
      {"dependency neither vendored nor on the host", no_dep_dir, false,
       no_dep_dir +
           "/drovo/plugin/plug.go:3:8: cannot find package \"example.org/dep\" in any of:\n"
           "\t/example.org/dep (vendor tree)\n"
           "\t$GOROOT/src/example.org/dep (from $GOROOT)\n"
           "\t/fakedir/src/example.org/dep (from $GOPATH)"},
      {"missing image", dir_ + "/missing.sif", false,
       "failed to retrieve path for " + dir_ + "/missing.sif: "},
      {"file that is no SIF", not_sif, false, "reading global header: unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t fds = OpenFds();
    Go host = Go::New(Context::Background(), false);
    Error err = host.AddPackage(c.path, "/drovo/plugin", c.provisioner);
    ASSERT_TRUE(err);
    EXPECT_EQ(OpenFds(), fds) << "the image is still open";
    // The interpreter's and the image reader's own texts are checked up to what this module
    // adds or passes on unchanged.
    EXPECT_EQ(err.message().substr(0, c.want.size()), c.want) << err.message();
    EXPECT_FALSE(stdfs::exists(marker_)) << "nothing may run before the whole plugin is checked";
  }
}

// Three objects are named oci-config.json. p is written twice, and the later one (A=2 with label
// x) replaces the first. other.json is skipped despite its plugin_id.
TEST_F(PluginHostTest, StoresImageConfigurationsInFileOrder) {
  std::string sif =
      Sif("prov.sif",
          {Data(Plugin("data")), Json("oci-config.json", OciConfig(R"("plugin_id":"p")", "A=1")),
           Json("other.json", OciConfig(R"("plugin_id":"p")", "IGNORED=1")),
           Json("oci-config.json", OciConfig(R"("plugin_id":"q")", "Q=1")),
           Json("oci-config.json", OciConfig(R"("plugin_id":"p","x":"y")", "A=2"))});
  Go host = Go::New(Context::Background(), false);
  Error err = host.AddPackage(sif, "/drovo/plugin", true);
  ASSERT_FALSE(err) << err.message();
  Result<container::ImageConfig> p = container::ReadPluginImageConfig("p");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->Env, std::vector<std::string>{"A=2"});
  EXPECT_EQ(p->Labels.at("x"), "y");
  Result<container::ImageConfig> q = container::ReadPluginImageConfig("q");
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->Env, std::vector<std::string>{"Q=1"});

  // A directory image stores nothing.
  std::string dir = Tree("dirimage", Plugin("dir"));
  ASSERT_FALSE(Go::New(Context::Background(), true).AddPackage(dir, "/drovo/plugin", true));
  EXPECT_FALSE(container::ReadPluginImageConfig("dirimage").ok());
}

// The plugin is evaluated (and has registered itself) before its image configuration is read.
TEST_F(PluginHostTest, BadImageConfigurationFailsAfterEvaluation) {
  // The directory of stored configurations; one case replaces it with a plain file.
  const std::string store = drovofs::PluginImageConfigDir().Path();
  struct Case {
    const char* name;
    std::string section;
    std::string want;  // the start of the message; %s is the image path
    bool store_blocked = false;
  } cases[] = {
      {"no plugin_id", OciConfig(R"("other":"x")", "A=1"),
       "missing plugin_id label in plugin image config %s"},
      {"empty plugin_id", OciConfig(R"("plugin_id":"")", "A=1"),
       "missing plugin_id label in plugin image config %s"},
      {"plugin_id naming another directory", OciConfig(R"("plugin_id":"../escape")", "A=1"),
       "invalid plugin_id label \"../escape\" in plugin image config %s"},
      {"not JSON", "{\"config\":", "while reading plugin image config from %s: "},
      {"store not writable", OciConfig(R"("plugin_id":"p")", "A=1"),
       "while saving plugin image config: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.store_blocked) {
      // A plain file where the directory belongs makes the write fail. It is removed right after
      // AddPackage so a failed assertion cannot leave it behind.
      stdfs::remove_all(store);
      std::ofstream(store) << "a file where the directory belongs";
    }
    std::string sif =
        Sif("bad-config.sif", {Data(Plugin("data")), Json("oci-config.json", c.section)});
    Go host = Go::New(Context::Background(), false);
    Error err = host.AddPackage(sif, "/drovo/plugin", true);
    if (c.store_blocked) stdfs::remove(store);
    ASSERT_TRUE(err);
    std::string want = c.want;
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, sif);
    EXPECT_EQ(err.message().substr(0, want.size()), want) << err.message();
    // Each failure comes after evaluation. The value has no "+inside" because the host was made
    // outside the container.
    EXPECT_EQ(Registered(host), "data+dep");
  }
  // "../escape" was refused, so nothing was written beside the store directory.
  EXPECT_FALSE(stdfs::exists(store + "/../escape.json"));
}

// A directory and a SquashFS partition answer the four read operations alike.
TEST_F(PluginHostTest, PackageFileSystemsReadAlike) {
  // Both trees come from the same files, so the directory and the SquashFS answers must match byte
  // for byte.
  Files files = Plugin("fs");
  const std::string go_mod = files.at("drovo/plugin/go.mod");
  std::string dir = Tree("dirimage", files);
  Result<image::Image> sif = image::Load(Sif("fs.sif", {RootFs(files)}));
  ASSERT_TRUE(sif.ok()) << sif.error().message();
  Result<std::shared_ptr<PackageFS>> squash = NewSquashfsPackageFS(*sif, "/drovo/plugin", false);
  ASSERT_TRUE(squash.ok()) << squash.error().message();
  struct Case {
    const char* name;
    std::shared_ptr<PackageFS> fs;
    std::string path;
  } cases[] = {
      {"directory", NewDirPackageFS(dir, "/drovo/plugin"), dir + "/drovo/plugin"},
      {"squashfs", *squash, "/drovo/plugin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackageFS& fs = *c.fs;
    // Path is the package directory itself: the host path for a directory, the in-image path for
    // SquashFS.
    EXPECT_EQ(fs.Path(), c.path);
    EXPECT_EQ(fs.ReadFile(c.path + "/go.mod").value(), go_mod);
    EXPECT_TRUE(fs.Stat(c.path).value().is_dir);
    Result<FileInfo> info = fs.Stat(c.path + "/go.mod");
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info->name, "go.mod");
    EXPECT_EQ(info->size, static_cast<int64_t>(go_mod.size()));
    EXPECT_FALSE(info->is_dir);
    Result<std::vector<FileInfo>> entries = fs.ReadDir(c.path);
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    std::vector<std::string> names;
    for (const FileInfo& e : *entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.go", "_ignored.go", "go.mod", "inside.go",
                                               "outside.go", "plug.go", "vendor"}));
    Result<std::unique_ptr<PackageFile>> file = fs.Open(c.path + "/go.mod");
    ASSERT_TRUE(file.ok()) << file.error().message();
    std::string read;
    // A five-byte buffer makes go.mod take several Reads. Bytes returned with the final error are
    // kept, and that error must be EOF.
    uint8_t buf[5];
    for (ReadResult r; !r.err;) {
      r = (*file)->Read(buf);
      read.append(reinterpret_cast<const char*>(buf), r.n);
      if (r.err) {
        EXPECT_TRUE(r.err.Is(ErrEOF())) << r.err.message();
      }
    }
    EXPECT_EQ(read, go_mod);
    EXPECT_FALSE((*file)->Close());
    // A second Close must report an error on both file systems.
    EXPECT_TRUE((*file)->Close()) << "closing twice";
    EXPECT_FALSE(fs.ReadFile(c.path + "/missing").ok());
    // Listing a regular file must fail.
    EXPECT_FALSE(fs.ReadDir(c.path + "/go.mod").ok());
  }
}

TEST_F(PluginHostTest, CancellationStopsAnEndlessInit) {
  Files spin = Plugin("spin", "drovo/plugin/", true);
  spin["drovo/plugin/spin.go"] = "package plug\n\nfunc init() {\n\tfor {\n\t}\n}\n";
  std::string sif = Sif("spin.sif", {RootFs(spin)});
  auto [ctx, cancel] = WithCancel(Context::Background());
  Go host = Go::New(ctx, false);
  // Cancels once the init before the endless one has written the marker (or after a minute).
  std::thread canceller([&, cancel = cancel] {
    // 6000 polls of 10 ms give the one-minute limit. cancel is captured by copy so the thread
    // holds its own handle.
    for (int i = 0; i < 6000 && !stdfs::exists(marker_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel();
  });
  // Blocks in the endless init until the canceller fires.
  Error err = host.AddPackage(sif, "/drovo/plugin", false);
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(Context::Canceled())) << err.message();
  // The marker shows an earlier init ran, so cancellation stopped a running init rather than
  // evaluation before it.
  EXPECT_TRUE(stdfs::exists(marker_)) << "cancelled before the endless init ran";
}

TEST(PackageTreeTest, MapsTheVendorDirectoryOntoThePackage) {
  PackageTree tree;
  auto plugin = std::make_shared<DirPackageFS>("/drovo/plugin");
  tree.Add("example.org/plug", plugin);
  // Paths under vendor/example.org/plug map into the plugin, as does the plugin's own vendored
  // copy of itself. example.org/plugin only shares a prefix and stays outside. .. is resolved
  // first, so plug/../../etc gives /etc. Other vendor paths lose the vendor prefix, while vendored
  // and non-vendor paths stay as they are.
  struct Case {
    const char* path;
    bool plugin;
    const char* want;
  } cases[] = {
      {"/fakedir/src/main/vendor/example.org/plug", true, "/drovo/plugin"},
      {"/fakedir/src/main/vendor/example.org/plug/plug.go", true, "/drovo/plugin/plug.go"},
      {"/fakedir/src/main/vendor/example.org/plug/vendor/example.org/dep", true,
       "/drovo/plugin/vendor/example.org/dep"},
      {"/fakedir/src/main/vendor/drovo/plugin/vendor/example.org/plug/x.go", true,
       "/drovo/plugin/x.go"},
      {"/fakedir/src/main/vendor/example.org/plugin/x.go", false, "/example.org/plugin/x.go"},
      {"/fakedir/src/main/vendor/example.org/plug/../../etc", false, "/etc"},
      {"/fakedir/src/main/vendor/other.org/q", false, "/other.org/q"},
      {"/fakedir/src/main/vendor", false, "/"},
      {"/fakedir/src/main/vendored", false, "/fakedir/src/main/vendored"},
      {"/fakedir/src/other.org/q", false, "/fakedir/src/other.org/q"},
      {"/usr/lib", false, "/usr/lib"},
  };
  for (const Case& c : cases) {
    PackageTree::Target t = tree.Resolve(c.path);
    EXPECT_EQ(t.fs == plugin.get(), c.plugin) << c.path;
    EXPECT_EQ(t.path, c.want) << c.path;
  }
  // After Release, reads fail with squashfs's ErrClosed even for a directory tree.
  tree.Release();
  EXPECT_TRUE(tree.ReadFile("/fakedir/src/main/vendor/example.org/plug/go.mod")
                  .error()
                  .Is(squashfs::ErrClosed()));
}

TEST(ModulePathTest, ReadsTheFirstModuleDirective) {
  // The first module directive wins despite leading blanks, tabs, comments and CRLF. Quoted and
  // raw paths are unquoted. A bad escape, an unterminated quote, no path, a keyword like modules
  // or no directive give an empty path.
  struct Case {
    const char* go_mod;
    const char* want;
  } cases[] = {
      {"module example.org/plug\n", "example.org/plug"},
      {"// header\n\n  module\texample.org/plug  // comment\r\nmodule second\n",
       "example.org/plug"},
      {"module \"example.org/quoted\"\n", "example.org/quoted"},
      {"module `example.org/raw`\n", "example.org/raw"},
      {"module \"example.org/bad\\q\"\n", ""},
      {"module \"unterminated\n", ""},
      {"module\n", ""},
      {"modules example.org/x\n", ""},
      {"go 1.19\nrequire example.org/dep v1.0.0\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ModulePath(c.go_mod), c.want) << c.go_mod;
}

}  // namespace
}  // namespace drovo::pluginhost
