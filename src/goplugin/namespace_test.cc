// The package rules and the tool hook's rewriting of command lines, import configurations and
// sources (the real toolchain runs it in go_build_test.cc).
#include "goplugin/namespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/path.h"
#include "patch_text.h"

namespace drovo::goplugin {
namespace {

// The namespace every test prepends. The expected strings spell it out literally, so changing it
// means changing them as well.
constexpr const char* kNs = "1a2b3c4d";

// Checks the first-element rule together with its exceptions. "testing/quick" stays standard
// although "testing" is not, so the exceptions match whole paths only.
TEST(PackageRulesTest, StandardPackages) {
  struct Case {
    const char* path;
    bool standard;
  } cases[] = {
      {"", true},
      {"fmt", true},
      {"net/http", true},
      {"internal/x", true},
      {"example.org", true},  // no "/": standard even with a dot
      {"example.org/a/b", false},
      {"github.com/x/y", false},
      {"a/b.c/d", true},  // only the first element counts
      {"flag", false},
      {"testing", false},
      {"net/http/httptest", false},
      {"testing/quick", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStdPackage(c.path), c.standard) << c.path;
  EXPECT_EQ(PackageNamespace("example.org/x/y", kNs), "1a2b3c4d.example.org/x/y");
}

class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<fs::TempDir> dir = fs::TempDir::Make("goplugin-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
  }
  std::string Path(const std::string& name) const { return path::Join(dir_->path(), name); }
  // Parent directories are created first, so names such as "go-build123/b001/importcfg" can be
  // written directly.
  void Write(const std::string& name, const std::string& text) {
    ASSERT_FALSE(fs::MkdirAll(path::Dir(Path(name))));
    ASSERT_FALSE(fs::WriteFile(Path(name), text));
  }
  // A failed read counts as a test failure and yields "", so the comparison that follows fails too
  // instead of dereferencing a missing value.
  std::string Read(const std::string& name) {
    Result<std::string> text = fs::ReadFile(Path(name));
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : "";
  }
  std::unique_ptr<fs::TempDir> dir_;
};

// Covers each kind of line. Comments and other directives pass through, and standard and
// already-namespaced paths stay. Only the left side of "=" changes, so the importmap target keeps
// its vendor path.
TEST_F(HookTest, ImportConfigLines) {
  Write("importcfg",
        "# import config\n"
        "packagefile fmt=/x/fmt.a\n"
        "packagefile example.org/c=/x/c.a\n"
        "importmap example.org/d=example.org/vendor/d\n"
        "packagefile 1a2b3c4d.example.org/e=/x/e.a\n"
        "packagefile flag=/x/flag.a\n"
        "modinfo \"x\"\n");
  ASSERT_FALSE(PatchImportConfig(Path("importcfg"), kNs));
  const std::string want =
      "# import config\n"
      "packagefile fmt=/x/fmt.a\n"
      "packagefile 1a2b3c4d.example.org/c=/x/c.a\n"
      "importmap 1a2b3c4d.example.org/d=example.org/vendor/d\n"
      "packagefile 1a2b3c4d.example.org/e=/x/e.a\n"
      "packagefile 1a2b3c4d.flag=/x/flag.a\n"
      "modinfo \"x\"\n";
  EXPECT_EQ(Read("importcfg"), want);
  // A second run must leave the file alone, because every rewritten path now starts with the
  // namespace.
  ASSERT_FALSE(PatchImportConfig(Path("importcfg"), kNs));  // already patched: unchanged
  EXPECT_EQ(Read("importcfg"), want);

  // Lines without "=" are refused. The message quotes the text after the directive word, which is
  // empty for a bare "importmap".
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"packagefile example.org/c\n", "bad packagefile/importmap line: example.org/c"},
      {"importmap\n", "bad packagefile/importmap line: "},
  };
  for (const Bad& b : bad) {
    Write("bad", b.text);
    Error err = PatchImportConfig(Path("bad"), kNs);
    EXPECT_EQ(err.message(), b.error) << b.text;
  }
  // The error embeds the system's open failure text for the missing file.
  EXPECT_EQ(PatchImportConfig(Path("missing"), kNs).message(), "error reading " + Path("missing") +
                                                                   ": open " + Path("missing") +
                                                                   ": no such file or directory");
}

// One file mixes aliases, trailing comments, a blank import, a raw-string path and an
// already-namespaced path.
TEST_F(HookTest, SourceImportsAreRenamed) {
  Write("a.go",
        "// Package a.\n"
        "package a\n\n"
        "import (\n"
        "\t\"fmt\"\n"
        "\tx \"example.org/x\" // the x library\n"
        "\t\"example.org/y\"\n"
        "\t_ \"1a2b3c4d.example.org/z\"\n"
        ")\n\n"
        "import `example.org/y`\n\n"
        "var _ = fmt.Sprint(x.A, y.B)\n");
  ASSERT_FALSE(PatchGoSource(Path("a.go"), kNs));
  // After renaming, gofmt sorts the block by path, so "fmt" moves below the namespaced paths,
  // which begin with a digit.
  const std::string want =
      "// Package a.\n"
      "package a\n\n"
      "import (\n"  // the formatter sorts the block again
      "\tx \"1a2b3c4d.example.org/x\" // the x library\n"
      "\t\"1a2b3c4d.example.org/y\"\n"
      "\t_ \"1a2b3c4d.example.org/z\"\n"
      "\t\"fmt\"\n"
      ")\n\n"
      "import \"1a2b3c4d.example.org/y\"\n\n"
      "var _ = fmt.Sprint(x.A, y.B)\n";
  EXPECT_EQ(Read("a.go"), want);

  // Patched files, and files importing only standard packages, are not written at all.
  Write("std.go", "package a\nimport   \"fmt\"\nvar _ = fmt.Sprint()\n");
  // Each mtime is first set far in the past. An unchanged mtime afterwards proves the file was not
  // rewritten at all, not merely rewritten with the same content.
  for (const char* name : {"a.go", "std.go"}) {
    struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), old_times, 0), 0);
    std::string before = Read(name);
    ASSERT_FALSE(PatchGoSource(Path(name), kNs));
    Result<struct stat> st = fs::Stat(Path(name));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_mtim.tv_sec, 1000000) << name;
    EXPECT_EQ(Read(name), before);
  }

  // Positions count from after a byte order mark, which stays.
  Result<std::optional<std::string>> bom =
      NamespaceGoImports("\xEF\xBB\xBFpackage a; import \"example.org/b\"\n", "b.go", kNs);
  // Both the Result and the optional inside it must hold a value before the rewritten text can be
  // compared.
  ASSERT_TRUE(bom && *bom);
  EXPECT_EQ(**bom, "\xEF\xBB\xBFpackage a; import \"1a2b3c4d.example.org/b\"\n");

  // An unterminated import block must fail at parsing, with the parser's message prefixed by the
  // file name.
  Write("broken.go", "package a\nimport (\n");
  Error err = PatchGoSource(Path("broken.go"), kNs);
  EXPECT_TRUE(err.message().starts_with("error parsing broken.go: broken.go:")) << err.message();
}

// Lays out a fake Go work directory "go-build123" inside the temporary directory, so "$WORK" in
// tool arguments resolves through the --workdir lookup.
TEST_F(HookTest, CommandLines) {
  Write("go-build123/b001/importcfg", "packagefile example.org/c=/x/c.a\n");
  Write("go-build123/b001/importcfg.link", "packagefile example.org/c=/x/c.a\n");
  Write("src/b.go", "package b\n\nimport \"example.org/c\"\n\nvar _ = c.X\n");
  Write("src/c.s", "");
  const std::string compile = "/go/pkg/tool/linux_amd64/compile";
  const std::string src = Path("src/b.go");

  // A standard package runs the tool exactly as given, even with options the hook would refuse.
  std::vector<std::string> std_args = {compile, "-p", "fmt", "-importcfg"};
  // For import path "fmt" or an empty one, the arguments come back unchanged even though
  // "-importcfg" has no value, so no argument checking happens before the standard-package test.
  EXPECT_EQ(*PrepareToolCommand(kNs, dir_->path(), "fmt", std_args), std_args);
  EXPECT_EQ(*PrepareToolCommand(kNs, dir_->path(), "", std_args), std_args);

  // A compile of a non-standard package. Its -p value gains the namespace, the import config named
  // through $WORK is patched on disk, and the listed Go source has its import renamed. -o and the
  // other paths stay as given.
  Result<std::vector<std::string>> got =
      PrepareToolCommand(kNs, dir_->path(), "example.org/a/b",
                         {compile, "-o", "$WORK/b001/_pkg_.a", "-p", "example.org/a/b",
                          "-importcfg", "$WORK/b001/importcfg", "-pack", src});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<std::string>{compile, "-o", "$WORK/b001/_pkg_.a", "-p",
                                            "1a2b3c4d.example.org/a/b", "-importcfg",
                                            "$WORK/b001/importcfg", "-pack", src}));
  EXPECT_EQ(Read("go-build123/b001/importcfg"), "packagefile 1a2b3c4d.example.org/c=/x/c.a\n");
  EXPECT_EQ(Read("src/b.go"), "package b\n\nimport \"1a2b3c4d.example.org/c\"\n\nvar _ = c.X\n");

  // The plugin module itself keeps its package path; only the first -p changes; the linker
  // gets its configuration patched and nothing else; the assembler only its -p.
  struct Case {
    const char* import_path;
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {"1a2b3c4d.example.com/p",
       {compile, "-p=1a2b3c4d.example.com/p", src},
       {compile, "-p=1a2b3c4d.example.com/p", src}},
      {"example.org/a/b",
       {compile, "-p=example.org/a/b", "-p", "x", src},
       {compile, "-p=1a2b3c4d.example.org/a/b", "-p", "x", src}},
      {"example.org/a/b",
       {"/go/pkg/tool/linux_amd64/asm", "-p", "example.org/a/b", "-o", "x.o", Path("src/c.s")},
       {"/go/pkg/tool/linux_amd64/asm", "-p", "1a2b3c4d.example.org/a/b", "-o", "x.o",
        Path("src/c.s")}},
      {"example.org/cmd",
       {"/go/pkg/tool/linux_amd64/link", "-importcfg=$WORK/b001/importcfg.link", "-p", "x", "a"},
       {"/go/pkg/tool/linux_amd64/link", "-importcfg=$WORK/b001/importcfg.link", "-p", "x", "a"}},
      {"example.org/a/b", {"/usr/bin/vet", "-p", "x", "y"}, {"/usr/bin/vet", "-p", "x", "y"}},
      {"example.org/a/b", {compile, "-V=full"}, {compile, "-V=full"}},
  };
  // Every row must succeed; the failure output shows the second argument to tell the rows apart.
  for (const Case& c : cases) {
    Result<std::vector<std::string>> r =
        PrepareToolCommand(kNs, dir_->path(), c.import_path, c.args);
    ASSERT_TRUE(r) << c.args[1] << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.args[1];
  }
  // The link row above patched importcfg.link through its "-importcfg=" form, although its -p was
  // left unchanged.
  EXPECT_EQ(Read("go-build123/b001/importcfg.link"), "packagefile 1a2b3c4d.example.org/c=/x/c.a\n");

  // Failures: an option at the end with no value, and a config or source that cannot be read, each
  // reported with what was being patched.
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{compile, "-importcfg", "$WORK/b001/importcfg"}, "bad -importcfg option usage"},
      {{compile, "-p", "example.org/a/b"}, "bad -p option usage"},
      {{compile, "-importcfg", "$WORK/b001/nope", src},
       "while patching compile import config: error reading " + Path("go-build123/b001/nope") +
           ": open " + Path("go-build123/b001/nope") + ": no such file or directory"},
      {{compile, "-p", "x", Path("src/none.go")},
       "while patching go file " + Path("src/none.go") + ": error reading " + Path("src/none.go") +
           ": open " + Path("src/none.go") + ": no such file or directory"},
  };
  for (const Bad& b : bad) {
    Result<std::vector<std::string>> r =
        PrepareToolCommand(kNs, dir_->path(), "example.org/a/b", b.args);
    ASSERT_FALSE(r) << b.error;
    EXPECT_EQ(r.error().message(), b.error);
  }
  // A work directory that cannot be opened fails even a bare compile command, since it is read to
  // find the "go-build*" entry.
  EXPECT_EQ(PrepareToolCommand(kNs, Path("nope"), "example.org/a/b", {compile}).error().message(),
            "open " + Path("nope") + ": no such file or directory");
  // With no tool arguments the hook returns no error, even though the work directory does not
  // exist.
  EXPECT_FALSE(GoToolExecNamespace(kNs, Path("nope"), {}));  // no tool: nothing to do
}

}  // namespace
}  // namespace drovo::goplugin
