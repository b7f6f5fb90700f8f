/*
 * Tests the hand-over to the container runtime: its argument vector, the variables it sets in this
 * process, its error messages, and how plugin image environments are stored and applied.
 * ContainerTest makes one temporary environment directory for the whole program, moves into it
 * before the layout is first read, and places an executable `singularity` in its bin directory.
 * Before each test, SetUp rebuilds the config tree, drovo.yaml and the images, and it puts that
 * bin directory first on PATH. PluginEnvTest adds saving and restoring of the variables its tests
 * change, because every function tested here writes the process environment.
 */
#include "container/container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/path.h"
#include "container/plugin_env.h"
#include "drovofs/layout.h"

namespace drovo::container {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The environment directory every test works in: the process layout is fixed on its first use,
// so the suite moves into a fresh environment before anything asks for it.
class ContainerTest : public ::testing::Test {
 protected:
  // gtest also calls this for PluginEnvTest, which inherits it; the early return keeps that second
  // call from making another directory after the layout is already fixed to the first.
  static void SetUpTestSuite() {
    if (env_dir_ != nullptr) return;  // every suite shares the one layout
    auto dir = fs::TempDir::Make("container-test-");
    ASSERT_TRUE(dir.ok());
    env_dir_ = new fs::TempDir(std::move(*dir));  // lives for the whole program
    // Opened to 0755 so the child in ANonRootRunHasNoPasswdBind can still reach bin_ and the
    // config tree after it gives up its ids.
    ASSERT_EQ(::chmod(env_dir_->path().c_str(), 0755), 0);
    ASSERT_EQ(::chdir(env_dir_->path().c_str()), 0);
    ::unsetenv("DROVODIR");
    ::setenv("HOME", "/root", 1);
    (void)drovofs::ProcessLayout();
    // bin_ comes first on PATH in every test, so GetSingularityPath finds this script and argv[0]
    // is path::Join(bin_, "singularity").
    bin_ = path::Join(env_dir_->path(), "bin");
    ASSERT_FALSE(fs::MkdirAll(bin_, 0755));
    // Nothing here runs the script; it only has to exist and be executable for the PATH lookup.
    ASSERT_FALSE(fs::WriteFile(path::Join(bin_, "singularity"), "#!/bin/sh\nexit 0\n", 0755));
  }

  // Failures removes the config directory and drovo.yaml, and the passwd test overwrites passwd,
  // so all of them are rebuilt before every test rather than once per suite.
  void SetUp() override {
    // A null PATH is saved as "", so TearDown restores an empty PATH rather than unsetting it.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    // ExecArguments sets these three variables in this very process; clearing them keeps one
    // test's values from changing another test's agent detection or InsideContainer.
    for (const char* name : {ContainerEnv, DrovoConfigDirEnv, "SSH_AUTH_SOCK"}) ::unsetenv(name);
    // The passwd file is written only when it is absent, so clearing the tree makes each test
    // start without one.
    ASSERT_FALSE(fs::RemoveAll(Env("config")));
    ASSERT_FALSE(fs::MkdirAll(Env("config/.drovo"), 0755));
    ASSERT_FALSE(fs::WriteFile(Env("drovo.yaml"), "bootstrap: {}\n", 0644));
    ASSERT_FALSE(fs::MkdirAll(Env("images/dir-image"), 0755));
    // The SIF files hold only a marker: ExecArguments stats each image (see the "stat ... no such
    // file" error in Failures) but these tests never mount them.
    ASSERT_FALSE(fs::WriteFile(Env("images/one.sif"), "SIF", 0644));
    ASSERT_FALSE(fs::WriteFile(Env("images/two.sif"), "SIF", 0644));
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    for (const char* name : {ContainerEnv, DrovoConfigDirEnv, "SSH_AUTH_SOCK"}) ::unsetenv(name);
  }

  // Absolute path of `rel` below the shared environment directory.
  static std::string Env(const std::string& rel) { return path::Join(env_dir_->path(), rel); }

  // Never deleted: the layout fixed in SetUpTestSuite keeps pointing at this directory for the
  // rest of the program.
  static fs::TempDir* env_dir_;
  static std::string bin_;
  std::string saved_path_;
};

fs::TempDir* ContainerTest::env_dir_ = nullptr;
std::string ContainerTest::bin_;

// The expected vector gives the full order: runtime, `-s exec`, home as config mapped to
// /drovo/current, `-c -p`, the passwd bind, images in the given order, then mounts, the prompt,
// the bootstrap image, the ssh-agent wrapper, and `drovo` with the arguments.
TEST_F(ContainerTest, TheArgumentVectorOfARootRunWithoutAgent) {
  // An empty destination mounts the source at the same path: {"/opt/tools", ""} becomes
  // "/opt/tools:/opt/tools".
  const std::vector<config::ContainerMounts> mounts = {{"/srv/data", "/data"}, {"/opt/tools", ""}};
  // Both SIF files get an image-src suffix ("image-src=/" for the empty ImageSrc, "image-src=/sub"
  // for the other); the directory image gets none.
  const std::vector<BindImage> images = {
      {Env("images/one.sif"), "/drovo/provisioners/one", ""},
      {Env("images/two.sif"), "/drovo/provisioners/two", "/sub"},
      {Env("images/dir-image"), "/drovo/provisioners/three", ""},
  };
  auto argv = ExecArguments({"provision", "up", "--name", "one"}, mounts, images);
  ASSERT_TRUE(argv.ok()) << argv.error().message();
  EXPECT_THAT(*argv, ElementsAreArray(std::vector<std::string>{
                         path::Join(bin_, "singularity"),
                         "-s",
                         "exec",
                         "-H",
                         Env("config") + ":/drovo/current",
                         "-c",
                         "-p",
                         "-B",
                         Env("config/.drovo/passwd") + ":/etc/passwd",
                         "-B",
                         Env("images/one.sif") + ":/drovo/provisioners/one:image-src=/",
                         "-B",
                         Env("images/two.sif") + ":/drovo/provisioners/two:image-src=/sub",
                         "-B",
                         Env("images/dir-image") + ":/drovo/provisioners/three",
                         "-B",
                         "/srv/data:/data",
                         "-B",
                         "/opt/tools:/opt/tools",
                         "--env",
                         "PS1=\\u@drovo:\\w> ",
                         Env("config/.drovo/drovo.sif"),
                         "ssh-agent",
                         "-a",
                         "/tmp/agent.sock",
                         "drovo",
                         "provision",
                         "up",
                         "--name",
                         "one",
                     }));
  // With SSH_AUTH_SOCK unset there is no agent, so the fixed AgentSocket path is exported and
  // ssh-agent is started at it inside the container.
  EXPECT_STREQ(std::getenv(ContainerEnv), "1");
  EXPECT_EQ(std::getenv(DrovoConfigDirEnv), Env("config"));
  EXPECT_STREQ(std::getenv("SSH_AUTH_SOCK"), "/tmp/agent.sock");

  // The passwd file: 27 rows, root's home the container's; made once, then used as it is.
  auto passwd = fs::ReadFile(Env("config/.drovo/passwd"));
  ASSERT_TRUE(passwd.ok());
  EXPECT_EQ(*passwd, PasswdText());
  EXPECT_EQ(std::count(passwd->begin(), passwd->end(), '\n'), 27);
  EXPECT_TRUE(passwd->starts_with("root:x:0:0:root:/drovo/current:/bin/ash\nbin:x:1:1:bin:/bin:"));
  EXPECT_THAT(*passwd, ::testing::HasSubstr("\nftp:x:21:21::/var/lib/ftp:/sbin/nologin\n"));
  EXPECT_TRUE(passwd->ends_with("nobody:x:65534:65534:nobody:/:/sbin/nologin\n"));
  ASSERT_FALSE(fs::WriteFile(Env("config/.drovo/passwd"), "custom\n", 0644));
  // Empty arguments, mounts and images are still a valid call.
  ASSERT_TRUE(ExecArguments({}, {}, {}).ok());
  EXPECT_EQ(*fs::ReadFile(Env("config/.drovo/passwd")), "custom\n");
}

// A listening socket named by SSH_AUTH_SOCK is bound into the container at its own path, and no
// ssh-agent wrapper is added.
TEST_F(ContainerTest, AReachableAgentIsBoundAtItsOwnPath) {
  std::string socket_path = Env("agent.sock");
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // strcpy is used because the temporary path must fit in sun_path.
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // listen matters: the second half of this test shows that a socket file with no listener does
  // not count as an agent.
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ::setenv("SSH_AUTH_SOCK", socket_path.c_str(), 1);
  auto argv = ExecArguments({"shell"}, {}, {});
  ASSERT_TRUE(argv.ok()) << argv.error().message();
  // The last seven arguments: the agent bind (one path, no colon), the prompt, the bootstrap
  // image, then `drovo shell` directly, with no `ssh-agent -a`.
  std::vector<std::string> tail(argv->end() - 7, argv->end());
  EXPECT_THAT(tail, ElementsAre("-B", socket_path, "--env", "PS1=\\u@drovo:\\w> ",
                                Env("config/.drovo/drovo.sif"), "drovo", "shell"));
  // A reachable agent's variable is left as it was.
  EXPECT_EQ(std::getenv("SSH_AUTH_SOCK"), socket_path);

  // A socket nobody listens on counts as no agent.
  listener.reset();
  auto without = ExecArguments({"shell"}, {}, {});
  ASSERT_TRUE(without.ok());
  EXPECT_THAT(*without, ::testing::Contains("ssh-agent"));
  // After the fallback, SSH_AUTH_SOCK is overwritten with AgentSocket, replacing the dead socket's
  // path.
  EXPECT_STREQ(std::getenv("SSH_AUTH_SOCK"), "/tmp/agent.sock");
}

// Checks each error message word for word. Each case restores the state that the next one needs.
TEST_F(ContainerTest, Failures) {
  ::setenv("PATH", "/nonexistent", 1);
  // The runtime lookup fails the same way directly and through ExecArguments.
  EXPECT_EQ(ExecArguments({}, {}, {}).error().message(), "singularity must be installed");
  EXPECT_EQ(GetSingularityPath().error().message(), "singularity must be installed");
  ::setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);

  EXPECT_EQ(ExecArguments({}, {{"", "/x"}}, {}).error().message(), "no mount source provided");
  // A missing image reports the stat error wrapped with the image path.
  EXPECT_EQ(ExecArguments({}, {}, {{Env("images/gone.sif"), "/p", ""}}).error().message(),
            "while loading bind image " + Env("images/gone.sif") + ": stat " +
                Env("images/gone.sif") + ": no such file or directory");

  // Removing either the config directory or drovo.yaml counts as uninitialized; the message names
  // the environment directory, not the config directory.
  ASSERT_FALSE(fs::RemoveAll(Env("config")));
  EXPECT_EQ(ExecArguments({}, {}, {}).error().message(),
            env_dir_->path() + " hasn't been initialized, run init first");
  ASSERT_FALSE(fs::MkdirAll(Env("config/.drovo"), 0755));
  ASSERT_FALSE(fs::RemoveAll(Env("drovo.yaml")));
  EXPECT_EQ(ExecArguments({}, {}, {}).error().message(),
            env_dir_->path() + " hasn't been initialized, run init first");
}

// Any non-empty DROVO_CONTAINER means inside: "yes" counts, "" does not.
TEST_F(ContainerTest, InsideAContainerNothingHappens) {
  EXPECT_FALSE(InsideContainer());
  ::setenv(ContainerEnv, "yes", 1);
  EXPECT_TRUE(InsideContainer());
  // Containerize would replace the process anywhere else; here it returns at once.
  EXPECT_FALSE(Containerize({"bootstrap", "up"}, {}, {}));
  ::setenv(ContainerEnv, "", 1);
  EXPECT_FALSE(InsideContainer());
}

// Runs ExecArguments in a forked child with non-root ids. The parent keeps its own ids, and the
// child reports back through a pipe.
TEST_F(ContainerTest, ANonRootRunHasNoPasswdBind) {
  // Removed first, so the final Exists check shows that a non-root run does not write passwd.
  ASSERT_FALSE(fs::RemoveAll(Env("config/.drovo/passwd")));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // setgid must come first, because after setuid the process can no longer change its group;
    // exit code 3 marks a failed drop, which the parent's status check catches.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto argv = ExecArguments({"shell"}, {}, {});
    // The child sends either "error: " and the message, or one argument per line; _exit skips the
    // test framework's exit handling in the forked copy.
    std::string joined = argv.ok() ? "" : "error: " + argv.error().message();
    if (argv.ok()) {
      for (const std::string& a : *argv) joined += a + "\n";
    }
    (void)!::write(fds[1], joined.data(), joined.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads until EOF, which arrives once the child exits, because the parent closed its own write
  // end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The argument vector still begins with the runtime found on PATH, even for a non-root run.
  EXPECT_THAT(out, ::testing::StartsWith(path::Join(bin_, "singularity") + "\n-s\nexec\n"));
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("/etc/passwd")));
  EXPECT_FALSE(fs::Exists(Env("config/.drovo/passwd")));
}

// The image environment of provisioner plugins: one fixture with the same layout.
class PluginEnvTest : public ContainerTest {
 protected:
  // Saves the five variables these tests touch, including whether each one was unset, so TearDown
  // can unset rather than empty them.
  void SetUp() override {
    ContainerTest::SetUp();
    for (const char* name : {"PATH", "KEEP", "UNSET_BEFORE", "EMPTY_BEFORE", "SHARED"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ContainerTest::TearDown();
  }
  // Stores a config that holds only Env entries, which is all that SetPluginEnv and
  // SetAllPluginEnv read.
  static void Store(const std::string& id, std::vector<std::string> env) {
    ImageConfig config;
    config.Env = std::move(env);
    ASSERT_FALSE(WritePluginImageConfig(id, config));
  }
  // "<unset>" tells an unset variable apart from an empty one.
  static std::string Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PluginEnvTest, StoredConfigurationIsOneCompactJsonLine) {
  ImageConfig config;
  config.User = "app";
  config.ExposedPorts["8080/tcp"] = {};
  config.Env = {"PATH=/usr/bin", "A=<b&c>"};
  config.Labels = {{"plugin_id", "p"}, {"a", "1"}};
  ASSERT_FALSE(WritePluginImageConfig("p", config));
  auto text = fs::ReadFile(Env("config/.drovo/plugin-image-config/p.json"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(
      *text,
      R"({"User":"app","ExposedPorts":{"8080/tcp":{}},"Env":["PATH=/usr/bin","A=\u003cb\u0026c\u003e"],)"
      R"("Labels":{"a":"1","plugin_id":"p"}})"
      "\n");
  // The directory is created 0700 and the file 0600.
  EXPECT_EQ(fs::Stat(Env("config/.drovo/plugin-image-config"))->st_mode & 0777, 0700u);
  EXPECT_EQ(fs::Stat(Env("config/.drovo/plugin-image-config/p.json"))->st_mode & 0777, 0600u);
  auto back = ReadPluginImageConfig("p");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->Env, config.Env);
  EXPECT_EQ(back->Labels, config.Labels);

  // The read error names the file path; SetPluginEnv wraps it once more with the plugin ID.
  std::string missing = Env("config/.drovo/plugin-image-config/none.json");
  EXPECT_EQ(ReadPluginImageConfig("none").error().message(),
            "while reading " + missing + " plugin image config: open " + missing +
                ": no such file or directory");
  EXPECT_THAT(
      SetPluginEnv("none").error().message(),
      ::testing::StartsWith("while reading none plugin image config: while reading " + missing));
}

// In PATH, "bin" and "/usr/bin" move below /drovo/provisioners/p; the sbin entry already starts
// with that prefix and stays as it is; the old PATH follows. After restore, a variable that was
// empty before ends up unset, just like one that was unset.
TEST_F(PluginEnvTest, SetPluginEnvAndItsRestore) {
  Store("p", {"PATH=bin:/usr/bin:/drovo/provisioners/p/sbin", "KEEP=plugin", "UNSET_BEFORE=x",
              "EMPTY_BEFORE=y"});
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("KEEP", "host", 1);
  ::unsetenv("UNSET_BEFORE");
  ::setenv("EMPTY_BEFORE", "", 1);
  auto restore = SetPluginEnv("p");
  ASSERT_TRUE(restore.ok()) << restore.error().message();
  EXPECT_EQ(Get("PATH"),
            "/drovo/provisioners/p/bin:/drovo/provisioners/p/usr/bin:/drovo/provisioners/p/sbin:"
            "/usr/bin:/bin");
  EXPECT_EQ(Get("KEEP"), "plugin");
  EXPECT_EQ(Get("UNSET_BEFORE"), "x");
  EXPECT_EQ(Get("EMPTY_BEFORE"), "y");
  ASSERT_FALSE((*restore)());
  EXPECT_EQ(Get("PATH"), "/usr/bin:/bin");
  EXPECT_EQ(Get("KEEP"), "host");
  EXPECT_EQ(Get("UNSET_BEFORE"), "<unset>");
  EXPECT_EQ(Get("EMPTY_BEFORE"), "<unset>");

  // An entry without "=" is rejected.
  Store("bad", {"GOOD=1", "NOEQUALS"});
  EXPECT_EQ(SetPluginEnv("bad").error().message(), "bad environment variable NOEQUALS");
}

// In PATH, each plugin's directories are appended after the present PATH, and every one is joined
// below its prefix, even one already below it: "/drovo/provisioners/a/sbin" becomes
// "/drovo/provisioners/a/drovo/provisioners/a/sbin". SHARED takes the later plugin's value.
TEST_F(PluginEnvTest, SetAllPluginEnvAppendsEveryPluginInOrder) {
  Store("a", {"PATH=bin:/drovo/provisioners/a/sbin", "SHARED=a"});
  Store("b", {"PATH=/usr/local/bin", "SHARED=b"});
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ASSERT_FALSE(SetAllPluginEnv({"a", "b"}));
  EXPECT_EQ(Get("PATH"),
            "/usr/bin:/bin:/drovo/provisioners/a/bin:"
            "/drovo/provisioners/a/drovo/provisioners/a/sbin:/drovo/provisioners/b/usr/local/bin");
  EXPECT_EQ(Get("SHARED"), "b");
  EXPECT_THAT(SetAllPluginEnv({"a", "missing"}).message(),
              ::testing::StartsWith("while reading missing plugin image config: "));
}

}  // namespace
}  // namespace drovo::container
