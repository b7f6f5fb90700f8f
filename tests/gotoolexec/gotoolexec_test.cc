// `go build -toolexec "drovo tool go-toolexec ..."`: the real toolchain compiles a module whose
// dependencies end up in the namespace, while the standard library keeps its package paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "base/fs.h"
#include "base/path.h"
#include "go_toolchain.h"

namespace drovo {
namespace {

using testing::GoOptions;
using testing::ProgramOptions;
using testing::ProgramResult;
using testing::RunProgram;
using testing::WriteTree;

constexpr const char* kNs = "1a2b3c4d";

// The generated plugin module has a namespaced module path; its dependency example.org/lib is
// vendored from a local replacement and holds a package named unlike its directory, one that
// imports "flag" (which counts as non-standard) and constants beyond 64 bits.
const std::map<std::string, std::string> kModule = {
    {"go.mod",
     "module 1a2b3c4d.example.com/app\n\ngo 1.19\n\nrequire example.org/lib v0.0.0\n\n"
     "replace example.org/lib => ./lib\n"},
    {"main.go", R"(package main

import (
	"fmt"

	"example.org/lib/kit"
	yaml "example.org/lib/yaml.v3" // the codec
)

func main() { fmt.Println(kit.Run(yaml.Std{}), *kit.Verbose) }
)"},
    {"lib/go.mod", "module example.org/lib\n\ngo 1.19\n"},
    {"lib/yaml.v3/yaml.go", R"(package yaml

import "fmt"

const Big = 1 << 100

type Logger interface {
	Log(format string, args ...interface{})
}

type Printer interface {
	Logger
	Print(v string) string
}

type Std struct{}

func (Std) Log(format string, args ...interface{}) { fmt.Printf(format+"\n", args...) }
func (Std) Print(v string) string                 { return "<" + v + ">" }

func Hello(name string) string { return fmt.Sprintf("hello %s %v", name, Big>>98) }
)"},
    {"lib/kit/kit.go", R"(package kit

import (
	"flag"

	yaml "example.org/lib/yaml.v3"
)

var Verbose = flag.Bool("verbose", false, "talk more")

func Run(p yaml.Printer) string {
	p.Log("run %d", 1)
	return p.Print(yaml.Hello("kit"))
}
)"},
};

class GoToolExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<fs::TempDir> dir = fs::TempDir::Make("gotoolexec-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    ASSERT_TRUE(WriteTree(Path("app"), kModule));
    ASSERT_FALSE(fs::MkdirAll(Path("work")));
  }
  std::string Path(const std::string& name) const { return path::Join(dir_->path(), name); }
  std::string Read(const std::string& name) const {
    Result<std::string> text = fs::ReadFile(Path(name));
    return text ? *text : "<" + text.error().message() + ">";
  }
  ProgramResult Hook(const std::vector<std::string>& tool_args, const std::string& import_path) {
    std::vector<std::string> args = {"tool", "go-toolexec", "--namespace",
                                     kNs,    "--workdir",   Path("work")};
    args.insert(args.end(), tool_args.begin(), tool_args.end());
    ProgramOptions options;
    options.env["TOOLEXEC_IMPORTPATH"] = import_path;
    options.env["DROVODIR"] = std::nullopt;
    return RunProgram(DROVO_PROGRAM, args, options);
  }
  std::unique_ptr<fs::TempDir> dir_;
};

std::set<std::string> Symbols(const std::string& nm_output) {
  std::set<std::string> names;
  std::istringstream in(nm_output);
  std::string line;
  while (std::getline(in, line)) {
    size_t last = line.rfind(' ');
    if (last != std::string::npos) names.insert(line.substr(last + 1));
  }
  return names;
}

bool HasPrefix(const std::set<std::string>& names, const std::string& prefix) {
  auto it = names.lower_bound(prefix);
  return it != names.end() && it->starts_with(prefix);
}

TEST_F(GoToolExecTest, BuildMovesDependenciesIntoTheNamespace) {
  // Vendored dependencies, as in the plugin build. That build also rebuilds every package (-a),
  // which takes minutes here; without it "flag" is linked from the installed library under its
  // namespaced import path.
  ProgramResult vendor = RunProgram("go", {"mod", "vendor"}, GoOptions(Path("app")));
  ASSERT_TRUE(vendor.success()) << vendor.output();

  std::string hook = std::string(DROVO_PROGRAM) + " tool go-toolexec --namespace " + kNs +
                     " --workdir " + Path("work");
  ProgramResult build =
      RunProgram("go", {"build", "-toolexec", hook, "-o", Path("app.bin"), "."},
                 GoOptions(Path("app"), {{"GOFLAGS", "-mod=vendor"}, {"GOTMPDIR", Path("work")}}));
  ASSERT_TRUE(build.success()) << build.output();
  ProgramResult run = RunProgram(Path("app.bin"), {});
  EXPECT_EQ(run.out, "run 1\n<hello kit 4> false\n") << run.output();

  ProgramResult nm = RunProgram("go", {"tool", "nm", Path("app.bin")}, GoOptions(Path("app")));
  ASSERT_TRUE(nm.success()) << nm.output();
  std::set<std::string> names = Symbols(nm.out);
  EXPECT_TRUE(names.count("1a2b3c4d.example.org/lib/kit.Run"));
  EXPECT_TRUE(names.count("1a2b3c4d.example.org/lib/yaml%2ev3.Std.Print"));
  EXPECT_TRUE(names.count("main.main"));
  EXPECT_TRUE(names.count("fmt.Sprintf"));  // standard packages keep their paths
  EXPECT_FALSE(HasPrefix(names, "example.org/")) << nm.out;

  // The vendored sources (what was compiled) now import namespaced paths; names, comments and
  // standard imports stay.
  EXPECT_TRUE(Read("app/vendor/example.org/lib/kit/kit.go")
                  .starts_with("package kit\n\nimport (\n\t\"1a2b3c4d.flag\"\n\n"
                               "\tyaml \"1a2b3c4d.example.org/lib/yaml.v3\"\n)\n"))
      << Read("app/vendor/example.org/lib/kit/kit.go");
  EXPECT_NE(Read("app/main.go").find("\tyaml \"1a2b3c4d.example.org/lib/yaml.v3\" // the codec\n"),
            std::string::npos)
      << Read("app/main.go");
  EXPECT_NE(Read("app/main.go").find("\t\"fmt\"\n"), std::string::npos);
  EXPECT_EQ(Read("app/lib/kit/kit.go"), kModule.at("lib/kit/kit.go"));  // not compiled: untouched

  // Running the hook again over the patched files changes nothing. The "compiler" here is a
  // stand-in that records its arguments.
  ASSERT_TRUE(WriteTree(Path("work"), {{"importcfg",
                                        "packagefile 1a2b3c4d.example.org/lib/"
                                        "yaml.v3=/x/y.a\npackagefile fmt=/x/f.a\n"},
                                       {"tools/compile", "#!/bin/sh\necho \"$@\"\n"}}));
  ASSERT_EQ(::chmod(Path("work/tools/compile").c_str(), 0755), 0);
  const std::vector<std::string> patched = {"app/vendor/example.org/lib/kit/kit.go", "app/main.go",
                                            "work/importcfg"};
  std::map<std::string, std::string> before;
  for (const std::string& f : patched) {
    struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(f).c_str(), old_times, 0), 0);
    before[f] = Read(f);
  }
  ProgramResult again = Hook({Path("work/tools/compile"), "-p", "example.org/lib/kit", "-importcfg",
                              "$WORK/importcfg", "-pack", Path("app/main.go"), Path(patched[0])},
                             "example.org/lib/kit");
  ASSERT_TRUE(again.success()) << again.output();
  EXPECT_EQ(again.out, "-p 1a2b3c4d.example.org/lib/kit -importcfg $WORK/importcfg -pack " +
                           Path("app/main.go") + " " + Path(patched[0]) + "\n");
  for (const std::string& f : patched) {
    EXPECT_EQ(Read(f), before[f]) << f;
    if (f == "work/importcfg") continue;  // rewritten with the same lines
    Result<struct stat> st = fs::Stat(Path(f));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_mtim.tv_sec, 1000000) << f;
  }
}

TEST_F(GoToolExecTest, CommandLine) {
  // A standard package: the tool runs with exactly the arguments given.
  ProgramResult std_run = Hook({"/bin/echo", "-p", "fmt", "-importcfg"}, "fmt");
  EXPECT_TRUE(std_run.success()) << std_run.output();
  EXPECT_EQ(std_run.out, "-p fmt -importcfg\n");

  ProgramResult bad =
      Hook({"/go/pkg/tool/linux_amd64/compile", "-importcfg", "cfg"}, "example.org/a/b");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.ends_with(" bad -importcfg option usage\n")) << bad.err;

  ProgramResult missing =
      Hook({Path("nope/compile"), "-p", "example.org/a/b", "x.go"}, "example.org/a/b");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such file or directory"), std::string::npos) << missing.err;

  ProgramResult none = Hook({}, "example.org/a/b");
  EXPECT_TRUE(none.success()) << none.output();
}

}  // namespace
}  // namespace drovo
