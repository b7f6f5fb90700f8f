#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace drovo {
namespace {

TEST(ErrorTest, NilAndWrapping) {
  Error nil;
  EXPECT_FALSE(nil);
  EXPECT_EQ(nil.message(), "");

  Error sentinel = Error::New("not found");
  Error wrapped = Error::Wrap("while opening x: not found", sentinel);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(wrapped.message(), "while opening x: not found");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(sentinel.Is(wrapped));
  EXPECT_EQ(wrapped.Unwrap(), sentinel);
}

TEST(ErrorTest, SystemErrorsUseGoSpelling) {
  Error err = Error::PathError("open", "/nope", ENOENT);
  EXPECT_EQ(err.message(), "open /nope: no such file or directory");
  EXPECT_EQ(err.errnum(), ENOENT);
}

TEST(MultiErrorTest, TextForOneAndSeveral) {
  MultiError none;
  EXPECT_FALSE(none.ToError());

  MultiError one;
  one.Append(Error::New("a"));
  one.Append(Error());  // nil errors are ignored
  EXPECT_EQ(one.Text(), "1 error occurred:\n\t* a\n\n");

  MultiError many;
  many.Append(Error::New("a"));
  many.Append(Error::New("b"));
  many.Append(Error::New("c"));
  EXPECT_EQ(many.Text(), "3 errors occurred:\n\t* a\n\t* b\n\t* c\n\n");
  EXPECT_EQ(many.ToError().message(), many.Text());
}

TEST(MultiErrorTest, AppendingAnAccumulatedErrorFlattensIt) {
  MultiError inner;
  inner.Append(Error::New("a"));
  inner.Append(Error::New("b"));
  MultiError outer;
  outer.Append(Error::New("first"));
  outer.Append(inner.ToError());
  EXPECT_EQ(outer.size(), 3u);
  EXPECT_EQ(outer.Text(), "3 errors occurred:\n\t* first\n\t* a\n\t* b\n\n");
}

}  // namespace
}  // namespace drovo
