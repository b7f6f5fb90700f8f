/*
 * Pins down the text helpers' edge cases: non-ASCII bytes surviving lowercasing, all-whitespace
 * trimming, percent-encoding of reserved and high bytes, and challenge headers with mixed-case
 * keys, spaces around '=', escaped quotes, no parameters and an unterminated quote.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace drovo::text {
namespace {

TEST(TextTest, AsciiLowerLeavesNonAsciiBytes) {
  EXPECT_EQ(AsciiLower("Content-TYPE"), "content-type");
  EXPECT_EQ(AsciiLower("\xC3\x84Z"), "\xC3\x84z");  // a UTF-8 letter is not ASCII
}

TEST(TextTest, TrimSpace) {
  EXPECT_EQ(TrimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimSpace(" \v\f "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

TEST(TextTest, PercentEncode) {
  EXPECT_EQ(PercentEncode("repository:a/b c~_.-"), "repository%3Aa%2Fb%20c~_.-");
  // The keep set exempts ':' and '/' from encoding.
  EXPECT_EQ(PercentEncode("a/b:c", "/:"), "a/b:c");
  EXPECT_EQ(PercentEncode("\xFF"), "%FF");
}

TEST(TextTest, ParseAuthChallenge) {
  using Parts = std::map<std::string, std::string>;
  EXPECT_EQ(ParseAuthChallenge(R"(Bearer realm="https://a/token",Service="reg", scope="a:b:pull")"),
            (Parts{{"scheme", "bearer"},
                   {"realm", "https://a/token"},
                   {"service", "reg"},
                   {"scope", "a:b:pull"}}));
  EXPECT_EQ(ParseAuthChallenge(R"(Basic realm = plain , x="q\"uote")"),
            (Parts{{"scheme", "basic"}, {"realm", "plain"}, {"x", "q\"uote"}}));
  // A bare scheme yields a map holding only "scheme".
  EXPECT_EQ(ParseAuthChallenge("Negotiate"), (Parts{{"scheme", "negotiate"}}));
  EXPECT_EQ(ParseAuthChallenge(R"(Bearer realm="unterminated)"),
            (Parts{{"scheme", "bearer"}, {"realm", "unterminated"}}));
}

}  // namespace
}  // namespace drovo::text
