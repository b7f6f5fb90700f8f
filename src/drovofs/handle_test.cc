/*
 * Tests the handles against the real filesystem inside temporary trees. They cover path cleaning
 * and parent chains, errors passing from a failed top handle to everything made from it, directory
 * and file modes, reading and writing, and how Exist treats links and the kinds of file. Tests
 * that change the working directory or PWD do so through the helpers, which restore both
 * afterwards.
 */
#include "drovofs/handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_env.h"

namespace drovo::drovofs {
namespace {

using testing::ScopedChdir;
using testing::TempTree;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masks the permission and special bits so tests compare modes such as 0700 without the file
  // type.
  return st.st_mode & 07777;
}

std::vector<std::string> ChainOf(Dir dir) {
  std::vector<std::string> paths;
  // Records each handle up to the top. The record is taken before the stop, so the topmost handle
  // is included, and an empty handle without a parent yields an empty list.
  for (; !dir.Path().empty() || dir.HasParent(); dir = dir.Parent()) {
    paths.push_back(dir.Path());
    if (!dir.HasParent()) break;
  }
  return paths;
}

TEST(DirTest, FromPathBuildsTheParentChainAndDerivedHandlesJoinAndClean) {
  Dir top = FromPath("/srv/env");
  EXPECT_EQ(ChainOf(top), (std::vector<std::string>{"/srv/env", "/srv", "/"}));
  EXPECT_EQ(ChainOf(FromPath("/")), (std::vector<std::string>{"/"}));

  Dir sub = top.Subdir("a/../b/./c");
  EXPECT_EQ(sub.Path(), "/srv/env/b/c");
  // The parent is the handle Subdir was called on, not a directory derived from the cleaned path.
  EXPECT_EQ(sub.Parent().Path(), "/srv/env") << "a derived handle's parent is its origin";
  File file = sub.File("../x.yaml");
  EXPECT_EQ(file.Path(), "/srv/env/b/x.yaml");
  EXPECT_EQ(file.Parent().Path(), "/srv/env/b/c");
  EXPECT_EQ(file.String(), file.Path());

  TempTree tree;
  ScopedChdir in(tree.path());
  // FromPath resolves against the directory ScopedChdir entered, whose path it also set in PWD.
  EXPECT_EQ(FromPath("rel/x").Path(), tree.path() + "/rel/x");
  EXPECT_EQ(FromPath("").Path(), tree.path());
}

TEST(DirTest, AHandleWithAnErrorFailsItselfAndEverythingBelow) {
  TempTree tree;
  std::string gone = tree.path() + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  Dir dir;
  {
    ScopedChdir in(gone);
    // Removing the working directory while inside it makes both the PWD check and getcwd fail with
    // ENOENT.
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    dir = FromPath("rel");
  }
  EXPECT_EQ(dir.Path(), "");
  EXPECT_FALSE(dir.HasParent());
  const std::string want = "while getting absolute path for rel: getwd: no such file or directory";
  EXPECT_EQ(dir.OwnError().message(), want);
  EXPECT_FALSE(dir.Exist());
  EXPECT_EQ(dir.Create().message(), want);
  // Subdir and File on an errored handle still carry its error to every operation.
  File below = dir.Subdir("x").File("f");
  EXPECT_FALSE(below.Exist());
  EXPECT_EQ(below.Create("data").message(), want);
  EXPECT_EQ(below.Append("data").message(), want);
  EXPECT_EQ(below.ReadAll().error().message(), want);
  EXPECT_EQ(below.ReadCloser().error().message(), want);
}

TEST(FileTest, CreateMakesTheDirectoryChainPrivateAndKeepsAnExistingMode) {
  TempTree tree;
  Dir top = FromPath(tree.path());
  File file = top.Subdir("a").Subdir("b").File("c/state");
  ASSERT_FALSE(file.Exist());
  ASSERT_EQ(file.Create("one").message(), "");
  EXPECT_TRUE(file.Exist());
  // The expected modes assume the umask leaves the owner bits alone.
  EXPECT_EQ(ModeOf(tree.path() + "/a"), 0700u);
  EXPECT_EQ(ModeOf(tree.path() + "/a/b/c"), 0700u);
  EXPECT_EQ(ModeOf(file.Path()), 0600u);
  EXPECT_EQ(*file.ReadAll(), "one");

  // After chmod, a truncating Create must keep 0640, since the creation mode applies only to new
  // files.
  ASSERT_EQ(::chmod(file.Path().c_str(), 0640), 0);
  ASSERT_EQ(file.Create("two, longer").message(), "");
  ASSERT_EQ(file.Append(StringReader("!")).message(), "");
  EXPECT_EQ(*file.ReadAll(), "two, longer!");
  EXPECT_EQ(ModeOf(file.Path()), 0640u) << "an existing file keeps its mode";

  auto fd = file.ReadCloser();
  ASSERT_TRUE(fd.ok());
  char buf[3];
  EXPECT_EQ(::read(fd->get(), buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "two");

  std::string copied;
  Error read = file.Read([&](std::string_view chunk) {
    copied.append(chunk);
    return Error();
  });
  ASSERT_EQ(read.message(), "");
  EXPECT_EQ(copied, "two, longer!");
  Error stop = Error::New("writer full");
  // Read must return the writer's own error object, compared by equality.
  EXPECT_EQ(file.Read([&](std::string_view) { return stop; }), stop);
}

TEST(FileTest, AppendToAMissingFileFailsButLeavesTheDirectories) {
  TempTree tree;
  File file = FromPath(tree.path()).File("new/dir/log");
  Error err = file.Append("x");
  EXPECT_EQ(err.message(), "open " + file.Path() + ": no such file or directory");
  EXPECT_TRUE(FromPath(tree.path() + "/new/dir").Exist());
  EXPECT_FALSE(file.Exist());
}

TEST(FileTest, ExistFollowsLinksAndDistinguishesKinds) {
  TempTree tree;
  Dir top = FromPath(tree.path());
  ASSERT_EQ(top.File("image.sif").Create("SIF").message(), "");
  ASSERT_EQ(::symlink((tree.path() + "/image.sif").c_str(), (tree.path() + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((tree.path() + "/missing").c_str(), (tree.path() + "/dangling").c_str()), 0);
  ASSERT_EQ(top.Subdir("d").Create().message(), "");

  EXPECT_TRUE(top.File("link").Exist());
  EXPECT_FALSE(top.File("dangling").Exist());
  EXPECT_FALSE(top.File("d").Exist()) << "a directory is not a file";
  EXPECT_FALSE(top.Subdir("image.sif").Exist()) << "a file is not a directory";
  EXPECT_TRUE(top.Subdir("d").Exist());
  EXPECT_FALSE(top.File("missing").ReadAll().ok());
  EXPECT_EQ(top.File("missing").ReadAll().error().message(),
            "open " + tree.path() + "/missing: no such file or directory");
}

TEST(DirTest, CreateIsIdempotentAndReportsAFileInTheWay) {
  TempTree tree;
  Dir top = FromPath(tree.path());
  Dir deep = top.Subdir("x/y/z");
  EXPECT_EQ(deep.Create().message(), "");
  EXPECT_EQ(deep.Create().message(), "") << "an existing directory is no error";
  EXPECT_EQ(ModeOf(tree.path() + "/x/y"), 0700u);

  ASSERT_EQ(top.File("plain").Create("").message(), "");
  // MkdirAll climbs from "plain/sub" to "plain", finds a file there and reports it with ENOTDIR on
  // that path.
  EXPECT_EQ(top.Subdir("plain/sub").Create().message(),
            "mkdir " + tree.path() + "/plain: not a directory");
  EXPECT_EQ(top.Subdir("plain").Create().message(),
            "mkdir " + tree.path() + "/plain: not a directory");
}

}  // namespace
}  // namespace drovo::drovofs
