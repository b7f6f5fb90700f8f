// helm, kubectl and other commands, against stand-in programs of ours that record their argument
// vector, environment and standard input, and answer as the real programs do for these cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "base/fs.h"
#include "base/path.h"
#include "cluster/bootstrap.h"

namespace drovo::cluster {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Every call writes <name>.<n>.argv (one argument per line), .env and .stdin into $STANDIN_DIR.
// "get" (kubectl) prints $STANDIN_DIR/secret.yaml and "list" (helm) prints
// $STANDIN_DIR/list.yaml; a file <name>.fail makes the program print it on stderr and exit 1.
constexpr const char* kStandIn = R"(#!/bin/sh
d="$STANDIN_DIR"
n=$(basename "$0")
i=$(cat "$d/$n.count" 2>/dev/null || echo 0)
i=$((i + 1))
echo "$i" > "$d/$n.count"
printf '%s\n' "$@" > "$d/$n.$i.argv"
printf 'KUBECONFIG=%s\nHTTPS_PROXY=%s\nHELM_DATA_HOME=%s\n' "$KUBECONFIG" "$HTTPS_PROXY" \
  "$HELM_DATA_HOME" > "$d/$n.$i.env"
cat > "$d/$n.$i.stdin"
if [ -f "$d/$n.fail" ]; then cat "$d/$n.fail" >&2; exit 1; fi
case "$1" in
  get) cat "$d/secret.yaml" ;;
  list) cat "$d/list.yaml" ;;
  install|upgrade) echo "released $2"; echo "progress" >&2 ;;
esac
exit 0
)";

// Works like StringWriter, but Text returns a copy, so a test can read it many times.
class Collect : public Writer {
 public:
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-standin-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    std::string bin = path::Join(dir_->path(), "bin");
    ASSERT_FALSE(fs::MkdirAll(bin));
    // Mode 0700 makes the script executable, so it can run as helm or kubectl.
    for (const char* name : {"helm", "kubectl"}) {
      ASSERT_FALSE(fs::WriteFile(path::Join(bin, name), kStandIn, 0700));
    }
    // PATH and STANDIN_DIR are changed for the whole process. PATH is restored in TearDown; a
    // missing PATH is saved as "".
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
    ::setenv("STANDIN_DIR", dir_->path().c_str(), 1);

    // The state file, home and certs all point under the temp root, so InitWith touches nothing
    // outside it.
    InitEnv env;
    drovofs::Dir root = drovofs::FromPath(dir_->path());
    env.state_file = root.Subdir(".drovo").File("drovo.state");
    env.home_dir = root.Subdir("home");
    env.certs_dir = root.Subdir(".certs");
    // InitWith gets an empty config, no plugin states and no options.
    auto b = InitWith(env, Context::Background(), config::DrovoConfig{}, {}, {});
    ASSERT_TRUE(b.ok()) << b.error().message();
    b_ = std::move(*b);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // Removes the bootstrap object's temporary directory, if SetUp got far enough to create the
    // object.
    if (b_) (void)fs::RemoveAll(b_->TmpDir().Path());
  }

  // The argument vector of call n of the program.
  std::vector<std::string> Argv(const std::string& program, int n = 1) {
    // A missing file gives {"<not run>"}, so an expected-arguments check fails and shows why.
    auto text = fs::ReadFile(path::Join(dir_->path(), Sprintf("%s.%d.argv", program, n)));
    if (!text.ok()) return {"<not run>"};
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl = text->find('\n'); nl != std::string::npos; nl = text->find('\n', start)) {
      out.push_back(text->substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }
  std::string Recorded(const std::string& program, const char* what, int n = 1) {
    auto text = fs::ReadFile(path::Join(dir_->path(), Sprintf("%s.%d.%s", program, n, what)));
    return text.ok() ? *text : "<none>";
  }
  void Put(const std::string& name, const std::string& text) {
    ASSERT_FALSE(fs::WriteFile(path::Join(dir_->path(), name), text));
  }
  int Calls(const std::string& program) {
    auto text = fs::ReadFile(path::Join(dir_->path(), program + ".count"));
    // The .count file exists only after the first run, so 0 means the program never ran.
    return text.ok() ? std::atoi(text->c_str()) : 0;
  }

  std::unique_ptr<fs::TempDir> dir_;
  std::string old_path_;
  std::unique_ptr<Bootstrap> b_;
};

// The chart reference HelmRelease should build for app "nginx".
const std::string kChart = std::string("oci://") + DrovoRegistryHostname + "/helm-charts/nginx";

TEST_F(CommandsTest, HelmReleaseCommandLinesForEveryOption) {
  b_->SetKubeConfig(path::Join(dir_->path(), "kubeconfig"));
  struct Case {
    std::vector<HelmOption> options;
    std::vector<std::string> want;  // between the chart reference and --version
  } cases[] = {
      {{}, {}},
      {{HelmNamespace("web", true), HelmWait()},
       {"--namespace", "web", "--create-namespace", "--wait"}},
      {{HelmNamespace("default", true)}, {"--namespace", "default"}},
      {{HelmNamespace("web", false)}, {"--namespace", "web"}},
      {{HelmSet("image.tag=%s,replicas=%d", "1.2", 3), HelmSetFile("ca=%s", "/c a.pem")},
       {"--set", "image.tag=1.2,replicas=3", "--set-file", "ca=/c a.pem"}},
      {{HelmTimeout("5m0s"), HelmAtomic(), HelmPostRenderer("/bin/kustomize")},
       {"--timeout", "5m0s", "--atomic", "--post-renderer", "/bin/kustomize"}},
      {{HelmValues("/v.yaml"), HelmReuseValues(), HelmWait()},
       {"--values", "/v.yaml", "--reuse-values", "--wait"}},
  };
  int call = 0;
  for (const Case& c : cases) {
    for (const char* sub : {"install", "upgrade"}) {
      ++call;
      Collect out, err;
      Error result = std::string(sub) == "install"
                         ? b_->HelmInstall(&out, &err, "nginx", "1.2.3", "web", c.options)
                         : b_->HelmUpgrade(&out, &err, "nginx", "1.2.3", "web", c.options);
      ASSERT_FALSE(result) << result.message();
      std::vector<std::string> want{sub, "web", kChart};
      want.insert(want.end(), c.want.begin(), c.want.end());
      want.push_back("--version");
      want.push_back("1.2.3");
      EXPECT_THAT(Argv("helm", call), ElementsAreArray(want));
      EXPECT_EQ(out.Text(), "released web\n");
      EXPECT_EQ(err.Text(), "progress\n");
    }
  }
  // helm sees the bootstrap object's environment and no input.
  EXPECT_THAT(Recorded("helm", "env"), HasSubstr("KUBECONFIG=" + b_->GetKubeConfig() + "\n"));
  EXPECT_THAT(Recorded("helm", "env"),
              HasSubstr("HELM_DATA_HOME=" + b_->HomeDir().Path() + "/.local/share/helm\n"));
  // helm gets the null device, so the script's cat records nothing.
  EXPECT_EQ(Recorded("helm", "stdin"), "");

  // The rollback is helm call number call+1.
  ASSERT_FALSE(b_->HelmRollback(nullptr, nullptr, "web", "apps"));
  EXPECT_THAT(Argv("helm", call + 1), ElementsAre("rollback", "-n", "apps", "web", "0"));

  // From here on, every helm call fails before its case statement, so stderr carries only the fail
  // text and no "progress".
  Put("helm.fail", "Error: INSTALLATION FAILED\n");
  Collect err;
  EXPECT_EQ(b_->HelmInstall(nullptr, &err, "nginx", "1", "web").message(), "exit status 1");
  EXPECT_EQ(err.Text(), "Error: INSTALLATION FAILED\n");
}

TEST_F(CommandsTest, HelmChecksComeInOrder) {
  // Without a kubeconfig nothing else is checked and helm never runs.
  EXPECT_EQ(b_->HelmInstall(nullptr, nullptr, "", "", "").message(),
            "kubeconfig file path is empty");
  EXPECT_EQ(b_->HelmUpgrade(nullptr, nullptr, "a", "1", "n").message(),
            "kubeconfig file path is empty");
  EXPECT_EQ(b_->HelmRollback(nullptr, nullptr, "n", "ns").message(),
            "kubeconfig file path is empty");
  EXPECT_EQ(b_->HelmAppList().error().message(), "kubeconfig file path is empty");
  EXPECT_EQ(b_->RunKubectl({}, nullptr, nullptr, {"version"}).message(),
            "kubeconfig file path is empty");
  EXPECT_EQ(b_->CopySecret("a", "x", "b", "y").message(), "kubeconfig file path is empty");
  b_->SetKubeConfig("/kube");
  // With every argument empty, the version is checked first.
  EXPECT_EQ(b_->HelmInstall(nullptr, nullptr, "", "", "").message(),
            "a chart version must be provided");
  EXPECT_EQ(b_->HelmInstall(nullptr, nullptr, "", "1", "").message(),
            "a chart name must be provided");
  EXPECT_EQ(b_->HelmUpgrade(nullptr, nullptr, "", "1", "n").message(),
            "a chart app must be provided");
  EXPECT_EQ(Calls("helm"), 0);
  EXPECT_EQ(Calls("kubectl"), 0);
}

TEST_F(CommandsTest, HelmAppListParsesTheListing) {
  b_->SetKubeConfig("/kube");
  // The first entry includes an updated key that HelmApp has no field for. The second entry lacks
  // app_version and chart, and revision is a quoted string.
  Put("list.yaml",
      "- app_version: 1.25.3\n  chart: nginx-15.1.0\n  name: web\n  namespace: apps\n"
      "  revision: \"2\"\n  status: deployed\n  updated: 2024-01-01 10:00:00 +0000 UTC\n"
      "- name: db\n  namespace: data\n  revision: \"1\"\n  status: failed\n");
  auto apps = b_->HelmAppList();
  ASSERT_TRUE(apps.ok()) << apps.error().message();
  EXPECT_THAT(Argv("helm"), ElementsAre("list", "-A", "-o", "yaml"));
  ASSERT_EQ(apps->size(), 2u);
  const HelmApp& web = (*apps)[0];
  EXPECT_EQ(web.Version, "1.25.3");
  EXPECT_EQ(web.Chart, "nginx-15.1.0");
  EXPECT_EQ(web.Name, "web");
  EXPECT_EQ(web.Namespace, "apps");
  EXPECT_EQ(web.Revision, "2");
  EXPECT_EQ(web.Status, "deployed");
  EXPECT_EQ((*apps)[1].Status, "failed");

  // An empty YAML sequence gives an empty list, not an error.
  Put("list.yaml", "[]\n");
  EXPECT_TRUE(b_->HelmAppList()->empty());
  // Malformed YAML fails in Unmarshal, and the error is wrapped with the listing prefix.
  Put("list.yaml", "- name: [\n");
  EXPECT_THAT(b_->HelmAppList().error().message(),
              ::testing::StartsWith("while unmarshalling helm list output: yaml: "));
  // helm.fail makes the script exit before it prints list.yaml.
  Put("helm.fail", "Error: Kubernetes cluster unreachable\n");
  EXPECT_EQ(b_->HelmAppList().error().message(), "while listing helm applications: exit status 1");
}

TEST_F(CommandsTest, KubectlAndCopySecret) {
  b_->SetKubeConfig("/kube/config");
  Collect out;
  std::string input = "apiVersion: v1\nkind: Namespace\n";
  // This is kubectl call 1, and the reader's text must arrive on the program's stdin byte for
  // byte.
  ASSERT_FALSE(b_->RunKubectl(drovofs::StringReader(input), &out, nullptr,
                              {"apply", "-f", "-", "--server-side"}));
  EXPECT_THAT(Argv("kubectl"), ElementsAre("apply", "-f", "-", "--server-side"));
  EXPECT_EQ(Recorded("kubectl", "stdin"), input);
  EXPECT_THAT(Recorded("kubectl", "env"), HasSubstr("KUBECONFIG=/kube/config\n"));

  // "username: a" and "note: name: ab" show that the text replacement also reaches places outside
  // metadata.
  Put("secret.yaml",
      "apiVersion: v1\ndata:\n  username: a\nkind: Secret\nmetadata:\n  name: a\n"
      "  namespace: src\n  annotations:\n    note: name: ab\n");
  // CopySecret makes kubectl calls 2 (get) and 3 (apply).
  ASSERT_FALSE(b_->CopySecret("a", "src", "b", "dst"));
  EXPECT_THAT(Argv("kubectl", 2), ElementsAre("get", "secret", "a", "-n", "src", "-o", "yaml"));
  EXPECT_EQ(Recorded("kubectl", "stdin", 2), "");
  EXPECT_THAT(Argv("kubectl", 3), ElementsAre("apply", "-f", "-"));
  // One pass over the whole text: every "name: a" and "namespace: src" changes, wherever it is.
  EXPECT_EQ(Recorded("kubectl", "stdin", 3),
            "apiVersion: v1\ndata:\n  username: b\nkind: Secret\nmetadata:\n  name: b\n"
            "  namespace: dst\n  annotations:\n    note: name: bb\n");

  // Call 4, the get, now fails, and CopySecret returns before the apply.
  Put("kubectl.fail", "Error from server (NotFound): secrets \"a\" not found\n");
  EXPECT_EQ(b_->CopySecret("a", "src", "b", "dst").message(), "exit status 1");
  EXPECT_EQ(Calls("kubectl"), 4);  // the apply never ran
}

TEST(ReplaceAll, OnePassWithoutRescanning) {
  // After a replacement the scan goes on past the inserted text, so the new "ab" is not matched
  // again. The second case shows that "name: x" does not match at the start of "namespace: x".
  EXPECT_EQ(ReplaceAll("name: a name: aa", {{"name: a", "name: ab"}}), "name: ab name: aba");
  EXPECT_EQ(ReplaceAll("namespace: x name: x",
                       {{"name: x", "name: y"}, {"namespace: x", "namespace: z"}}),
            "namespace: z name: y");
  EXPECT_EQ(ReplaceAll("", {{"a", "b"}}), "");
}

TEST_F(CommandsTest, RunCommandStreamsAndFailures) {
  Collect out, err;
  // A real sh is used here. After "x\ny\n" is written, the input pipe is closed, so wc sees end of
  // file and prints "2".
  ASSERT_FALSE(b_->RunCommand(drovofs::StringReader("x\ny\n"), &out, &err, "sh",
                              {"-c", "wc -l; echo oops >&2"}));
  EXPECT_EQ(out.Text(), "2\n");
  EXPECT_EQ(err.Text(), "oops\n");
  // No input: the null device.
  Collect none;
  // With no reader, cat reads the null device, ends at once, and only "end" appears.
  ASSERT_FALSE(b_->RunCommand({}, &none, nullptr, "sh", {"-c", "cat; echo end"}));
  EXPECT_EQ(none.Text(), "end\n");
  // A non-zero exit code N becomes the message "exit status N".
  EXPECT_EQ(b_->RunCommand({}, nullptr, nullptr, "sh", {"-c", "exit 3"}).message(),
            "exit status 3");
  // The message for a failed PATH lookup comes from Process::Start.
  EXPECT_THAT(b_->RunCommand({}, nullptr, nullptr, "no-such-program-here", {}).message(),
              HasSubstr("executable file not found in $PATH"));
  // A program that stops reading early is no failure.
  std::string big(1 << 20, 'x');
  // The input is 1 MiB, far more than a Linux pipe holds by default (64 KiB), and true never reads
  // it. The input thread gets EPIPE, which is ignored, so the command succeeds.
  EXPECT_FALSE(b_->RunCommand(drovofs::StringReader(big), nullptr, nullptr, "true", {}));
}

}  // namespace
}  // namespace drovo::cluster
