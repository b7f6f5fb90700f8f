/*
 * Checks Clean, Join, Dir, Base and Abs against Go's filepath results, including the edge cases of
 * empty input, the root, trailing slashes and leading "..".
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace drovo::path {
namespace {

TEST(PathTest, CleanJoinDirBaseFollowGo) {
  struct {
    std::string_view in, want;
  } clean[] = {{"", "."},
               {"/", "/"},
               {"a/b/../c", "a/c"},
               {"/../a", "/a"},
               {"../../a", "../../a"},
               {"a//b/./", "a/b"},
               {"/a/..", "/"},
               {"./", "."}};
  for (const auto& c : clean) EXPECT_EQ(Clean(c.in), c.want) << c.in;
  EXPECT_EQ(Join("/srv/env", "config"), "/srv/env/config");
  EXPECT_EQ(Join("/a", "../b/c"), "/b/c");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("a", "", "b"), "a/b");
  EXPECT_EQ(Dir("/a/b"), "/a");
  EXPECT_EQ(Dir("/a"), "/");
  EXPECT_EQ(Dir("a"), ".");
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base("/"), "/");
  EXPECT_EQ(Base(""), ".");
  // Abs depends on the working directory, so only its shape is checked: "x/../y" cleans to "y",
  // giving an absolute path whose last element is y.
  auto abs = Abs("x/../y");
  ASSERT_TRUE(abs.ok());
  EXPECT_TRUE(IsAbs(*abs));
  EXPECT_EQ(Base(*abs), "y");
}

}  // namespace
}  // namespace drovo::path
