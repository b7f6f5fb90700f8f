// The hand-over's argument vector run for real: our stand-in runtime (bubblewrap) starts a
// container from a SIF image whose root file system is a busybox tree, with a provisioner image
// bound through image-src, the passwd file, a plugin mount and the operator's agent socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/path.h"
#include "container/container.h"
#include "drovofs/layout.h"
#include "run_program.h"

namespace drovo::container {
namespace {

using ::drovo::testing::ProgramOptions;
using ::drovo::testing::RunProgram;
using ::testing::HasSubstr;

// Gives each test a fresh directory that serves as working directory, environment and cache home,
// then reads the layout from there.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = fs::TempDir::Make("container-runtime-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    ASSERT_EQ(::chdir(dir_->path().c_str()), 0);
    ::unsetenv("DROVODIR");
    ::unsetenv(ContainerEnv);
    ::setenv("XDG_CACHE_HOME", At("cache").c_str(), 1);
    (void)drovofs::ProcessLayout();
  }

  // Absolute path of `rel` inside this test's directory.
  std::string At(const std::string& rel) const { return path::Join(dir_->path(), rel); }

  // Runs a host tool and fails the test with its output if it does not succeed.
  void Run(const std::string& program, const std::vector<std::string>& args) {
    auto r = RunProgram(program, args);
    ASSERT_TRUE(r.success()) << program << ": " << r.output();
  }

  // A busybox root file system whose `drovo` reports what the container looks like.
  void MakeBootstrapImage(const std::string& sif) {
    std::string root = At("rootfs");
    ASSERT_FALSE(fs::MkdirAll(path::Join(root, "bin"), 0755));
    ASSERT_FALSE(fs::MkdirAll(path::Join(root, "usr/bin"), 0755));
    ASSERT_FALSE(fs::MkdirAll(path::Join(root, "etc"), 0755));
    // The tool links are relative, so they resolve to bin/busybox wherever the tree is mounted.
    ASSERT_FALSE(fs::CopyFile("/usr/bin/busybox", path::Join(root, "bin/busybox"), 0755));
    for (const char* tool : {"sh", "cat", "ls", "echo", "head", "id"}) {
      ASSERT_EQ(::symlink("busybox", path::Join(root, "bin", tool).c_str()), 0);
    }
    // The image's own passwd has home /root, so the "passwd:" line shows whether the bound file
    // replaced it.
    ASSERT_FALSE(
        fs::WriteFile(path::Join(root, "etc/passwd"), "root:x:0:0:image:/root:/bin/sh\n", 0644));
    // Prints one line per property the test checks. PATH is set first so the busybox tools are
    // found whatever PATH the container passes in.
    ASSERT_FALSE(
        fs::WriteFile(path::Join(root, "usr/bin/drovo"),
                      "#!/bin/sh\n"
                      "export PATH=/bin:/usr/bin\n"
                      "echo \"args: $*\"\n"
                      "echo \"home: $HOME pwd: $(pwd)\"\n"
                      "echo \"pid: $$\"\n"
                      "echo \"passwd: $(head -n 1 /etc/passwd)\"\n"
                      "echo \"plugin: $(cat /drovo/provisioners/one/drovo/plugin/main.go)\"\n"
                      "echo \"mount: $(cat /extra/note)\"\n"
                      "echo \"config: $(cat /drovo/current/.drovo/marker)\"\n"
                      "echo \"agent: $([ -S \"$SSH_AUTH_SOCK\" ] && echo socket)\"\n"
                      "echo \"inside: $DROVO_CONTAINER ps1: $PS1\"\n"
                      "echo \"tmp: $(ls -A /tmp | head -n 1)\"\n",
                      0755));
    // -all-root makes every file root-owned inside the image.
    Run("mksquashfs", {root, At("root.sqfs"), "-quiet", "-noappend", "-all-root"});
    // Packs the tree as the SIF's primary partition, the root file system the runtime starts from.
    Run(DROVO_SIF_WRITE, {"-o", sif, "--primary", At("root.sqfs")});
  }

  std::unique_ptr<fs::TempDir> dir_;
};

TEST_F(RuntimeTest, TheStandInRunsTheHandOverInTheBootstrapImage) {
  ASSERT_FALSE(fs::MkdirAll(At("config/.drovo"), 0700));
  ASSERT_FALSE(fs::WriteFile(At("config/.drovo/marker"), "environment\n"));
  ASSERT_FALSE(fs::WriteFile(At("drovo.yaml"), "cluster: {}\n"));
  // Written where the layout expects the bootstrap image, which ExecArguments passes as the image
  // to run.
  MakeBootstrapImage(drovofs::ImageFile().Path());

  // A provisioner image: its data partition holds the plugin tree.
  ASSERT_FALSE(fs::MkdirAll(At("plugin/drovo/plugin"), 0755));
  ASSERT_FALSE(fs::WriteFile(At("plugin/drovo/plugin/main.go"), "package main\n", 0644));
  Run("mksquashfs", {At("plugin"), At("plugin.sqfs"), "-quiet", "-noappend", "-all-root"});
  // The tree goes in a data partition; the empty ImageSrc becomes image-src=/, which exposes it at
  // /drovo/provisioners/one.
  Run(DROVO_SIF_WRITE, {"-o", At("one.sif"), "--data", "plugin=" + At("plugin.sqfs")});
  ASSERT_FALSE(fs::MkdirAll(At("extra"), 0755));
  ASSERT_FALSE(fs::WriteFile(At("extra/note"), "mounted\n", 0644));

  // The operator's agent.
  std::string agent = At("agent.sock");
  // A listening socket makes ExecArguments bind this agent instead of starting ssh-agent; the
  // "agent: socket" line checks that it arrives.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, agent.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ::setenv("SSH_AUTH_SOCK", agent.c_str(), 1);
  // The DROVO_STANDINS_DIR runtime goes first on PATH only while ExecArguments looks it up, and
  // PATH is restored right after.
  std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", (std::string(DROVO_STANDINS_DIR) + ":" + saved_path).c_str(), 1);

  auto argv = ExecArguments({"bootstrap", "up", "--name", "x y"}, {{At("extra"), "/extra"}},
                            {{At("one.sif"), "/drovo/provisioners/one", ""}});
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(argv.ok()) << argv.error().message();
  ProgramOptions options;
  options.merge_stderr = true;
  // stderr is merged so a failure prints the runtime's diagnostics. The child inherits
  // DROVO_CONTAINER and DROVO_CONFIG_DIR, which ExecArguments set in this process; that is what
  // the "inside: 1" line reads.
  auto r =
      RunProgram((*argv)[0], std::vector<std::string>(argv->begin() + 1, argv->end()), options);
  ::unsetenv(ContainerEnv);
  ::unsetenv(DrovoConfigDirEnv);
  ASSERT_TRUE(r.success()) << r.output();
  EXPECT_THAT(r.out, HasSubstr("args: bootstrap up --name x y\n"));
  // Home and working directory are both the config directory's mount point.
  EXPECT_THAT(r.out, HasSubstr("home: /drovo/current pwd: /drovo/current\n"));
  EXPECT_THAT(r.out, HasSubstr("pid: 2\n"));  // a PID namespace of its own: bwrap is 1
  EXPECT_THAT(r.out, HasSubstr("passwd: root:x:0:0:root:/drovo/current:/bin/ash\n"));
  EXPECT_THAT(r.out, HasSubstr("plugin: package main\n"));
  EXPECT_THAT(r.out, HasSubstr("mount: mounted\n"));
  EXPECT_THAT(r.out, HasSubstr("config: environment\n"));
  EXPECT_THAT(r.out, HasSubstr("agent: socket\n"));
  EXPECT_THAT(r.out, HasSubstr("inside: 1 ps1: \\u@drovo:\\w> \n"));
  EXPECT_THAT(r.out, HasSubstr("tmp: " + path::Base(dir_->path()) + "\n"));
}

// The runtime rejects an unknown flag, an unknown subcommand and an unknown bind option, each with
// a non-zero exit and its fixed error prefix on stderr.
TEST_F(RuntimeTest, TheStandInRefusesWhatItDoesNotKnow) {
  const std::string singularity = std::string(DROVO_STANDINS_DIR) + "/singularity";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"exec", "--nv", "img", "true"},
                                             {"run", "img"},
                                             {"exec", "-B", "a:b:weird", "x", "y"}}) {
    auto r = RunProgram(singularity, args);
    EXPECT_FALSE(r.success()) << args[0];
    EXPECT_THAT(r.err, HasSubstr("stand-in singularity: ")) << args[0];
  }
}

}  // namespace
}  // namespace drovo::container
