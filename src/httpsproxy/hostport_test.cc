/*
 * Table test checking that SplitHostPort accepts and rejects the same inputs as Go, with Go's
 * exact error text, and that JoinHostPort brackets only hosts containing a colon.
 */
#include "hostport.h"

#include <gtest/gtest.h>

namespace drovo::httpsproxy::detail {
namespace {

TEST(HostPortTest, SplitsLikeGo) {
  struct Case {
    std::string_view in, host, port, error;
  };
  // An empty `error` marks a case that must succeed; ":443" and "host:" show that an empty host or
  // port is accepted.
  const Case cases[] = {
      {"registry.test:443", "registry.test", "443", ""},
      {"127.0.0.1:80", "127.0.0.1", "80", ""},
      {"[::1]:8443", "::1", "8443", ""},
      {":443", "", "443", ""},
      {"host:", "host", "", ""},
      {"host", "", "", "address host: missing port in address"},
      {"a:b:c", "", "", "address a:b:c: too many colons in address"},
      {"::1:443", "", "", "address ::1:443: too many colons in address"},
      {"[::1:443", "", "", "address [::1:443: missing ']' in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:443", "", "", "address [::1]x:443: missing port in address"},
      {"[::1]]:443", "", "", "address [::1]]:443: missing port in address"},
      {"a[b:443", "", "", "address a[b:443: unexpected '[' in address"},
      {"a]b:443", "", "", "address a]b:443: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    auto got = SplitHostPort(c.in);
    if (c.error.empty()) {
      // ASSERT stops at the first unexpected failure, so the host and port checks never read a
      // failed result.
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
      EXPECT_EQ(got->host, c.host) << c.in;
      EXPECT_EQ(got->port, c.port) << c.in;
    } else {
      // For rejected inputs only the full message is compared, including the quoted input and the
      // reason.
      EXPECT_EQ(got.error().message(), c.error) << c.in;
    }
  }
  EXPECT_EQ(JoinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(JoinHostPort("127.0.0.1", "443"), "127.0.0.1:443");
}

}  // namespace
}  // namespace drovo::httpsproxy::detail
