// Build constraints and the source trees packages are loaded from.
#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "load/build_context.h"
#include "load/source_fs.h"

namespace drovo::interp {
namespace {

// ctx keeps the default linux/amd64 target and adds the extra tag. The cases check file-name
// suffixes, both header syntaxes, comment skipping and malformed lines against that target.
TEST(BuildContextTest, FileNamesAndHeaders) {
  BuildContext ctx;
  ctx.tags = {"extra"};
  struct Case {
    const char* name;
    const char* text;
    bool want;
  } cases[] = {
      {"a.go", "package a\n", true},
      {"a_test.go", "package a\n", false},
      {"a.txt", "package a\n", false},
      {"a_linux.go", "package a\n", true},
      {"a_windows.go", "package a\n", false},
      {"a_amd64.go", "package a\n", true},
      {"a_arm64.go", "package a\n", false},
      {"a_linux_amd64.go", "package a\n", true},
      {"a_linux_arm64.go", "package a\n", false},
      {"a_darwin_amd64.go", "package a\n", false},
      {"linux.go", "package a\n", true},    // no underscore: not a suffix
      {"a_other.go", "package a\n", true},  // not a known target
      {"a.go", "//go:build linux && amd64\n\npackage a\n", true},
      {"a.go", "//go:build !linux\n\npackage a\n", false},
      {"a.go", "//go:build (windows || unix) && !cgo\n\npackage a\n", true},
      {"a.go", "//go:build go1.18 && !go1.20\n\npackage a\n", true},
      {"a.go", "//go:build extra\n\npackage a\n", true},
      {"a.go", "//go:build ignore\n\npackage a\n", false},
      {"a.go", "// Copyright\n\n//go:build gc\n\npackage a\n", true},
      {"a.go", "/* block */\n//go:build windows\n\npackage a\n", false},
      {"a.go", "// +build linux,amd64 windows\n\npackage a\n", true},
      {"a.go", "// +build !linux\n\npackage a\n", false},
      {"a.go", "// +build linux\n// +build 386\n\npackage a\n", false},
      // //go:build wins over // +build.
      {"a.go", "//go:build linux\n// +build windows\n\npackage a\n", true},
      // Comments after the package clause do not constrain.
      {"a.go", "package a\n\n//go:build windows\n", true},
      {"a.go", "//go:build linux &&\n\npackage a\n", false},  // malformed
  };
  // The streamed name and text identify a failing case, since many cases share the name a.go.
  for (const Case& c : cases) {
    EXPECT_EQ(ctx.Includes(c.name, c.text), c.want) << c.name << ": " << c.text;
  }
  // The error repeats the whole offending line, prefix included, after the fixed message.
  std::string error;
  EXPECT_FALSE(ctx.Includes("a.go", "//go:build (linux\n\npackage a\n", &error));
  EXPECT_EQ(error, "invalid //go:build line: //go:build (linux");
}

// An embedded tree lists only the .go names directly inside a directory. os has no files of its
// own, even though os/exec does, so it gives nullopt. DisplayName prepends the root given here.
TEST(SourceFSTest, EmbeddedAndDirectoryTrees) {
  const EmbeddedFile files[] = {{"fmt", "print.go", "package fmt\n"},
                                {"fmt", "doc.txt", "x"},
                                {"os/exec", "exec.go", "package exec\n"}};
  EmbeddedFS emb(files, "$GOROOT/src");
  EXPECT_EQ(emb.GoFiles("fmt"), std::vector<std::string>{"print.go"});
  EXPECT_EQ(emb.GoFiles("os"), std::nullopt);
  EXPECT_EQ(emb.ReadFile("os/exec/exec.go"), "package exec\n");
  EXPECT_EQ(emb.ReadFile("os/exec/none.go"), std::nullopt);
  EXPECT_EQ(emb.DisplayName("fmt/print.go"), "$GOROOT/src/fmt/print.go");

  auto made = fs::TempDir::Make("load-test");
  ASSERT_TRUE(made.ok());
  fs::TempDir tmp = std::move(*made);
  ASSERT_TRUE(fs::MkdirAll(tmp.path() + "/pkg/sub").ok());
  // Names starting with _ or ., and files that are not .go, are expected to be left out of
  // GoFiles. The rest come back sorted, although b.go is written first.
  for (const char* name : {"b.go", "a.go", "_skip.go", ".hidden.go", "notes.md"})
    std::ofstream(tmp.path() + "/pkg/" + name) << "package pkg\n";
  DirFS dir(tmp.path() + "/");
  EXPECT_EQ(dir.GoFiles("pkg"), (std::vector<std::string>{"a.go", "b.go"}));
  // An existing directory with no Go files gives an empty list, and a missing one gives nullopt;
  // TryDir treats both as nothing found.
  EXPECT_EQ(dir.GoFiles("pkg/sub"), std::vector<std::string>{});
  EXPECT_EQ(dir.GoFiles("missing"), std::nullopt);
  EXPECT_EQ(dir.ReadFile("pkg/a.go"), "package pkg\n");
  // The root is given with a trailing slash, yet the expected display name has a single slash
  // before pkg.
  EXPECT_EQ(dir.DisplayName("pkg/a.go"), tmp.path() + "/pkg/a.go");
}

}  // namespace
}  // namespace drovo::interp
