// Chart pulls against real servers: a chart repository served over HTTP by Python's http.server,
// the reference registry as an OCI source and as the reader of the filled directory, GNU tar,
// and our stand-in helm (helm itself cannot be installed here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/process.h"
#include "docker_registry.h"
#include "manifest/manifest.h"
#include "manifest/pull.h"
#include "run_program.h"
#include "test_files.h"

namespace drovo::manifest::testing {
namespace {

using ::drovo::testing::DockerRegistry;
using ::drovo::testing::DockerRegistryOptions;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kRegistryHost = "drovo-registry.127.0.0.1.nip.io";

// A directory served over HTTP on a loopback port for the life of the object.
class HttpDirectory {
 public:
  // Starts Python's http.server on port 0 so the system picks a free port, with -u so the startup
  // banner reaches the pipe unbuffered. It then reads that banner from stdout one byte at a time
  // until its closing ") ..." and takes the port number from it.
  explicit HttpDirectory(const std::string& dir) {
    ProcessOptions options;
    options.argv = {"python3",   "-u",          "-m", "http.server", "0", "--bind",
                    "127.0.0.1", "--directory", dir};
    options.stdin_mode = Stdio::kNull;
    options.stdout_mode = Stdio::kPipe;
    options.stderr_mode = Stdio::kNull;
    auto process = Process::Start(Context::Background(), options);
    EXPECT_TRUE(process.ok()) << process.error().message();
    process_ = std::make_unique<Process>(std::move(*process));
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    std::string line;
    char c;
    // The loop also stops when read returns anything but one byte, for example at end of output;
    // the line is then partial and the EXPECT_NE below reports it.
    while (line.find(") ...") == std::string::npos &&
           ::read(process_->stdout_pipe().get(), &c, 1) == 1) {
      line += c;
    }
    size_t at = line.find(" port ");
    EXPECT_NE(at, std::string::npos) << line;
    // Six is the length of " port "; atoi stops at the first non-digit, so in the banner above it
    // reads 41234 and ignores the URL after it.
    port_ = std::atoi(line.c_str() + at + 6);
  }
  // Base URL of the server; the manifests append a file name to it, as in url()/bundle.tgz.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

class ChartsTest : public ::testing::Test {
 protected:
  // Saves the working directory and HOME, PATH and TMPDIR, then points HOME and TMPDIR at fresh
  // directories under the test root, so whatever the pulls and helm write there stays inside it
  // and ChartWorkDirs can inspect tmp.
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    for (const char* name : {"HOME", "PATH", "TMPDIR"}) {
      const char* value = std::getenv(name);
      // An unset variable is saved as an empty string, and TearDown sets it back to that empty
      // value.
      saved_env_.emplace_back(name, value ? value : "");
    }
    root_ = files_.path();
    ASSERT_FALSE(fs::MkdirAll(Dir("home")));
    ASSERT_FALSE(fs::MkdirAll(Dir("tmp")));
    setenv("HOME", Dir("home").c_str(), 1);
    setenv("TMPDIR", Dir("tmp").c_str(), 1);
    // saved_env_[1] is the saved PATH because of the order in the loop above; the
    // DROVO_STANDINS_DIR directory goes in front so the helm run by these tests and by PullCharts
    // is found there, and HELM_STANDIN_LOG names the file its calls are logged to, read back as
    // helm.log.
    setenv("PATH", (std::string(DROVO_STANDINS_DIR) + ":" + saved_env_[1].second).c_str(), 1);
    setenv("HELM_STANDIN_LOG", Dir("helm.log").c_str(), 1);
    // Proxy variables from the caller's environment are removed so requests to the loopback
    // servers go straight to them.
    unsetenv("HTTPS_PROXY");
    unsetenv("HTTP_PROXY");
  }
  // Returns to the saved directory and environment; HELM_STANDIN_LOG and CHARTS_TMPDIR have no
  // saved value, so they are removed outright.
  void TearDown() override {
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
    for (const auto& [name, value] : saved_env_) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("HELM_STANDIN_LOG");
    unsetenv("CHARTS_TMPDIR");
  }

  // Path of `name` under this test's root directory, which SetUp took from files_.
  std::string Dir(const std::string& name) const { return path::Join(root_, name); }

  // A chart directory `dir` named `name` at `version`, with a values file to patch.
  void MakeChart(const std::string& dir, const std::string& name, const std::string& version) {
    ASSERT_FALSE(fs::MkdirAll(path::Join(dir, "templates")));
    ASSERT_FALSE(fs::WriteFile(path::Join(dir, "Chart.yaml"),
                               "apiVersion: v2\nname: " + name + "\nversion: " + version + "\n"));
    ASSERT_FALSE(fs::WriteFile(path::Join(dir, "values.yaml"), "image: REPLACE_ME\n"));
    ASSERT_FALSE(fs::WriteFile(path::Join(dir, "templates", "cm.yaml"), "kind: ConfigMap\n"));
  }

  ::drovo::testing::ProgramResult Run(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& cwd) {
    ::drovo::testing::ProgramOptions options;
    options.cwd = cwd;
    return ::drovo::testing::RunProgram(program, args, options);
  }

  // gzip tar `archive` of `top` below `parent`.
  void Tar(const std::string& archive, const std::string& parent, const std::string& top) {
    // -C parent makes every member start with `top/`, e.g. web/Chart.yaml.
    auto r = Run("tar", {"czf", archive, "-C", parent, top}, "");
    ASSERT_TRUE(r.success()) << r.output();
  }

  // The archive made by Python's tarfile from (name, kind, link target) members.
  void CraftArchive(const std::string& archive, const std::string& members) {
    auto r = Run("python3",
                 {"-c",
                  "import io, sys, tarfile\n"
                  "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
                  "  for line in sys.argv[2].splitlines():\n"
                  "    name, kind, link = line.split(' ')\n"
                  "    ti = tarfile.TarInfo(name)\n"
                  "    ti.type = {'f': tarfile.REGTYPE, 'l': tarfile.SYMTYPE}[kind]\n"
                  "    ti.linkname = link if link != '-' else ''\n"
                  "    data = b'apiVersion: v2\\nname: evil\\nversion: 1.0.0\\n'\n"
                  "    ti.size = len(data) if kind == 'f' else 0\n"
                  "    t.addfile(ti, io.BytesIO(data) if kind == 'f' else None)\n",
                  archive, members},
                 "");
    ASSERT_TRUE(r.success()) << r.output();
  }

  // What the pulls left of their chart work directories.
  std::vector<std::string> ChartWorkDirs() {
    std::vector<std::string> left;
    Result<std::vector<std::string>> names = fs::ReadDirNames(Dir("tmp"));
    EXPECT_TRUE(names.ok());
    for (const std::string& name : *names) {
      if (name.starts_with("charts-")) left.push_back(name);
    }
    return left;
  }

  // A read error comes back as text instead of failing, so an EXPECT_EQ on the result shows what
  // went wrong.
  std::string Read(const std::string& file) {
    auto text = fs::ReadFile(file);
    return text.ok() ? *text : "error: " + text.error().message();
  }

  ManifestFiles files_;
  std::string root_;
  std::string saved_cwd_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

TEST_F(ChartsTest, EveryKindOfSourceEndsUpInTheRegistryDirectory) {
  // A chart repository with an index, and an archive holding a chart below charts/app.
  std::string repo = Dir("repo");
  MakeChart(Dir("src/web"), "web", "1.2.3");
  ASSERT_FALSE(fs::MkdirAll(repo));
  Tar(path::Join(repo, "web-1.2.3.tgz"), Dir("src"), "web");
  // The index lists web 1.2.3 with a URL relative to the repository, which the HTTP server
  // resolves to the archive made just above.
  ASSERT_FALSE(fs::WriteFile(path::Join(repo, "index.yaml"),
                             "apiVersion: v1\nentries:\n  web:\n  - name: web\n    version: 1.2.3\n"
                             "    urls:\n    - web-1.2.3.tgz\n"));
  MakeChart(Dir("bundle/top/charts/app"), "app", "0.3.1");
  // A second chart beside charts/app in the same archive; only archive-dir's chart may be taken,
  // which the end of the test checks.
  MakeChart(Dir("bundle/top/charts/other"), "other", "9.9.9");
  Tar(path::Join(repo, "bundle.tgz"), Dir("bundle"), "top");
  HttpDirectory http(repo);

  // An OCI registry holding a chart, put there with helm's package and push.
  auto oci = DockerRegistry::Start();
  ASSERT_TRUE(oci.ok()) << oci.error().message();
  MakeChart(Dir("src/db"), "db", "2.0.0");
  // helm package writes db-2.0.0.tgz into the working directory Dir("src"), which the push below
  // names relatively.
  auto packaged = Run("helm", {"package", Dir("src/db"), "--version", "2.0.0"}, Dir("src"));
  ASSERT_TRUE(packaged.success()) << packaged.output();
  auto pushed =
      Run("helm", {"push", "db-2.0.0.tgz", "oci://" + oci->host() + "/charts"}, Dir("src"));
  ASSERT_TRUE(pushed.success()) << pushed.output();

  // A local chart directory, patched in place.
  MakeChart(Dir("local"), "local", "1.0.0");

  // IMAGE_REPO and REG_PASS stay as references in the file and are set only below; the
  // authentication entry is keyed by the OCI host, which is where the login shows up in helm's
  // log.
  drovofs::File manifest = files_.Write(
      "charts.yaml", Sprintf(R"(charts:
  - url: %s
    app: web
    version: 1.2.3
    sed-patches:
      - expr: s/REPLACE_ME/${IMAGE_REPO}/
        file: values.yaml
  - url: oci://%s/charts
    app: db
    version: 2.0.0
  - url: %s/bundle.tgz
    app: app
    version: "1.2"
    archive: true
    archive-dir: charts/app
  - url: file://%s
    app: local
    version: v1.0.0
    sed-patches:
      - expr: s/REPLACE_ME/local/
        file: values.yaml
authentication:
  %s:
    username: tester
    password: ${REG_PASS}
)",
                             http.url(), oci->host(), http.url(), Dir("local"), oci->host()));
  // IMAGE_REPO contains slashes, which must survive the sed expression
  // s/REPLACE_ME/${IMAGE_REPO}/; REG_PASS is the password the checks below look for in the
  // manifest and helm's log.
  ScopedEnv image_repo("IMAGE_REPO", "registry.example.com/team/web"), pass("REG_PASS", "s3cret");
  std::string registry_dir = Dir("registry");
  // PullCharts rewrites the manifest file in place, which ParseChartManifest reads back below.
  Error err = PullCharts(Context::Background(), manifest.Path(), registry_dir, "charts");
  ASSERT_FALSE(err) << err.message();

  // The manifest names every chart by the local registry's host name, with the version used
  // (the archive's "1.2" is not strict: the chart's own version wins), and no credentials.
  auto rewritten = ParseChartManifest(manifest);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().message();
  // Charts keep the manifest's order, so `want` is matched by index.
  ASSERT_EQ(rewritten->Charts.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"web", "1.2.3"}, {"db", "2.0.0"}, {"app", "0.3.1"}, {"local", "v1.0.0"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const Chart& chart = rewritten->Charts[i];
    EXPECT_EQ(chart.URL, std::string("oci://") + kRegistryHost + "/helm-charts/" + want[i].first);
    EXPECT_EQ(chart.App, want[i].first);
    EXPECT_EQ(chart.Version, want[i].second);
  }
  // Authentication is dropped from the rewritten manifest, and the expanded password appears
  // nowhere in its text.
  EXPECT_THAT(rewritten->Authentication, IsEmpty());
  EXPECT_THAT(*manifest.ReadAll(), Not(HasSubstr("s3cret")));
  EXPECT_EQ(Read(path::Join(Dir("local"), "values.yaml")), "image: local\n");

  // The password reached helm on its standard input only; the chart work directory is gone.
  std::string log = Read(Dir("helm.log"));
  // The exact argument list logged for the login: host and username are passed as arguments, and
  // the password is left to --password-stdin.
  EXPECT_THAT(log, HasSubstr(R"(["registry", "login", ")" + oci->host() +
                             R"(", "--username", "tester", "--password-stdin"])"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_THAT(ChartWorkDirs(), IsEmpty());

  // The reference registry serving the directory hands each chart out, patched.
  auto served = DockerRegistry::Start(DockerRegistryOptions{.root = registry_dir});
  ASSERT_TRUE(served.ok()) << served.error().message();
  ASSERT_FALSE(fs::MkdirAll(Dir("check")));
  for (const auto& [app, version] : want) {
    auto pulled = Run("helm",
                      {"pull", "oci://" + served->host() + "/helm-charts/" + app, "--version",
                       version, "--untar"},
                      Dir("check"));
    EXPECT_TRUE(pulled.success()) << app << ": " << pulled.output();
  }
  // web's values carry the expanded IMAGE_REPO with its slashes intact, and app's Chart.yaml keeps
  // its own 0.3.1 rather than the manifest's 1.2.
  EXPECT_EQ(Read(Dir("check/web/values.yaml")), "image: registry.example.com/team/web\n");
  EXPECT_THAT(Read(Dir("check/app/Chart.yaml")), HasSubstr("version: 0.3.1"));
  // Only charts/app was taken from the bundle, so nothing named other was stored.
  EXPECT_FALSE(fs::Exists(Dir("check/other")));
}

TEST_F(ChartsTest, AFailingChartLeavesTheManifestUntouchedAndNamesTheChart) {
  std::string registry_dir = Dir("registry");
  struct Case {
    std::string manifest;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"charts:\n  - url: ftp://example.com/x\n    app: x\n    version: 1.0.0\n",
       "while pulling chart x: unknown chart scheme for ftp://example.com/x"},
      {"charts:\n  - url: file://" + Dir("nowhere") +
           "\n    app: gone\n    version: 1.0.0\n    sed-patches:\n      - expr: s/a/b/\n"
           "        file: values.yaml\n",
       "while pulling chart gone: "},
      {"charts:\n  - url: oci://127.0.0.1:1/charts\n    app: db\n    version: 2.0.0\n",
       "while pulling chart db: exit status 1: error output:\nError: "},
  };
  for (const Case& c : cases) {
    drovofs::File manifest = files_.Write("charts.yaml", c.manifest);
    Error err = PullCharts(Context::Background(), manifest.Path(), registry_dir, "charts");
    ASSERT_TRUE(err) << c.manifest;
    EXPECT_THAT(err.message(), StartsWith(c.error));
    // Byte-for-byte comparison: a failing pull must not rewrite the manifest at all.
    EXPECT_EQ(*manifest.ReadAll(), c.manifest);
  }
  // A manifest path with no file behind it fails with this exact message.
  std::string missing = Dir("none.yaml");
  EXPECT_EQ(PullCharts(Context::Background(), missing, registry_dir, "charts").message(),
            "image manifest " + missing + " doesn't exist");
  // Failed pulls also leave no charts- work directory in TMPDIR.
  EXPECT_THAT(ChartWorkDirs(), IsEmpty());
}

// Archives whose members would land outside the chart's directory: through .., through an absolute
// path, and through symlinks pointing out absolutely or relatively. Each pull must fail with a
// message naming the chart.
TEST_F(ChartsTest, ArchiveMembersOutsideTheChartDirectoryAreRefused) {
  std::string repo = Dir("repo");
  ASSERT_FALSE(fs::MkdirAll(repo));
  struct Case {
    std::string name;
    std::string members;  // "name kind link" lines
    std::string error;
  };
  // For the .. member the error is an external program's exit status 2; the link cases name the
  // member without its top/ prefix, as passwd and up.
  const std::vector<Case> cases = {
      {"parent", "top/Chart.yaml f -\ntop/../../escape f -", "exit status 2: error output:\n"},
      {"absolute", "top/Chart.yaml f -\n/top/abs f -", "refusing archive "},
      {"link", "top/Chart.yaml f -\ntop/passwd l /etc/passwd",
       "archive member passwd links to /etc/passwd, outside the chart directory"},
      {"relative-link", "top/Chart.yaml f -\ntop/up l ../../../secret",
       "archive member up links to ../../../secret, outside the chart directory"},
  };
  // All archives exist before the server starts, and one server hands them all out by name.
  for (const Case& c : cases) CraftArchive(path::Join(repo, c.name + ".tgz"), c.members);
  HttpDirectory http(repo);
  for (const Case& c : cases) {
    drovofs::File manifest = files_.Write(
        "charts.yaml", Sprintf("charts:\n  - url: %s/%s.tgz\n    app: evil\n    version: 1.0.0\n"
                               "    archive: true\n",
                               http.url(), c.name));
    Error err = PullCharts(Context::Background(), manifest.Path(), Dir("registry"), "charts");
    ASSERT_TRUE(err) << c.name;
    EXPECT_THAT(err.message(), StartsWith("while pulling chart evil: ")) << c.name;
    EXPECT_THAT(err.message(), HasSubstr(c.error)) << c.name;
  }
  // No file named escape appeared at the test root after the pulls.
  EXPECT_FALSE(fs::Exists(path::Join(root_, "escape")));
}

}  // namespace
}  // namespace drovo::manifest::testing
