// The mirror's pure parts: configuration documents, the mirror host pattern, URLs and the route
// query.
#include "mirror/mirror.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "url.h"

namespace drovo::mirror {
namespace {

const Mirrors kTwo = {
    {"registry-1.docker.io", {"docker.io", "index.docker.io"}},
    {"quay.io", {"quay.io"}},
};

TEST(ConfigFiles, RegistriesConfigListsEveryAlias) {
  Result<std::string> text = WriteRegistriesConfig(kTwo, "10.0.0.5.nip.io:5099");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "unqualified-search-registries = [\"docker.io\"]\n"
            "\n[[registry]]\nprefix = \"docker.io\"\ninsecure = true\n"
            "location = \"registry-1.docker.io.10.0.0.5.nip.io:5099\"\n"
            "\n[[registry]]\nprefix = \"index.docker.io\"\ninsecure = true\n"
            "location = \"registry-1.docker.io.10.0.0.5.nip.io:5099\"\n"
            "\n[[registry]]\nprefix = \"quay.io\"\ninsecure = true\n"
            "location = \"quay.io.10.0.0.5.nip.io:5099\"\n"
            "\n");
  EXPECT_EQ(*WriteRegistriesConfig({}, "x"), "unqualified-search-registries = [\"docker.io\"]\n\n");
}

TEST(ConfigFiles, BuildKitdConfigMarksEachMirrorPlainHttpOnce) {
  Result<std::string> text = WriteBuildKitdConfig(kTwo, "10.0.0.5.nip.io:5099");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "\n[registry.\"docker.io\"]\n"
            "    mirrors = [\"registry-1.docker.io.10.0.0.5.nip.io:5099\"]\n"
            "\n[registry.\"registry-1.docker.io.10.0.0.5.nip.io:5099\"]\n"
            "    http = true\n"
            "\n[registry.\"index.docker.io\"]\n"
            "    mirrors = [\"registry-1.docker.io.10.0.0.5.nip.io:5099\"]\n"
            "\n[registry.\"quay.io\"]\n"
            "    mirrors = [\"quay.io.10.0.0.5.nip.io:5099\"]\n"
            "\n[registry.\"quay.io.10.0.0.5.nip.io:5099\"]\n"
            "    http = true\n"
            "\n");
  EXPECT_EQ(*WriteBuildKitdConfig({}, "x"), "\n");
}

TEST(ConfigFiles, DockerDaemonConfig) {
  EXPECT_EQ(*WriteDockerDaemonConfig(kTwo, "10.0.0.5.nip.io:5099"),
            "{\n    \"registry-mirrors\": [\n"
            "        \"http://registry-1.docker.io.10.0.0.5.nip.io:5099\",\n"
            "        \"http://quay.io.10.0.0.5.nip.io:5099\"\n"
            "    ]\n}\n");
  EXPECT_EQ(*WriteDockerDaemonConfig({}, "x"), "{\n    \"registry-mirrors\": null\n}\n");
}

TEST(MirrorHost, CapturesTheUpstreamBeforeTheLastAddress) {
  struct Case {
    const char* host;
    const char* upstream;
  } cases[] = {
      {"reg.example.10.0.0.5.nip.io", "reg.example"},
      {"127.0.0.2.127.0.0.1.nip.io", "127.0.0.2"},
      {"a.1.2.3.4.nip.io.5.6.7.8.nip.io", "a.1.2.3.4.nip.io"},
      {"reg.example.10.0.0.5.nip.io.trailing", "reg.example"},  // not anchored at the end
      {"reg.example.1000.0.0.5.nip.io", ""},
      {"reg.example.10.0.5.nip.io", ""},
      {"127.0.0.1", ""},
      {"reg.example.10.0.0.5.nip.iq", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MirrorHostUpstream(c.host), c.upstream) << c.host;
}

TEST(Urls, ParseAndRedact) {
  Result<detail::Url> u =
      detail::ParseUrl("https://user:p%40ss@reg.example:8443/library?aliases=a|b");
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(*u->username, "user");
  EXPECT_EQ(*u->password, "p@ss");
  EXPECT_EQ(u->Hostname(), "reg.example");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->path, "/library");
  EXPECT_EQ(*u->Query("aliases"), "a|b");
  EXPECT_EQ(u->Redacted(), "https://user:xxxxx@reg.example:8443/library?aliases=a|b");
  EXPECT_EQ(RedactURL("http://u:secret@h:1/x"), "http://u:xxxxx@h:1/x");
  // Text that does not parse never shows what may be a password.
  Result<detail::Url> bad = detail::ParseUrl("http://u:secret@h:port/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().find("secret"), std::string::npos) << bad.error().message();
  EXPECT_EQ(RedactURL("http://u:secret@h:port/x").find("secret"), std::string::npos);
  EXPECT_FALSE(detail::ParseUrl("://x").ok());
}

TEST(SourceAddress, AskedOfTheRoutingTable) {
  Result<std::string> loopback = SourceAddressFor("127.0.0.1");
  ASSERT_TRUE(loopback.ok()) << loopback.error().message();
  EXPECT_EQ(*loopback, "127.0.0.1");
  Result<std::string> named = SourceAddressFor("localhost");
  ASSERT_TRUE(named.ok()) << named.error().message();
  EXPECT_TRUE(*named == "127.0.0.1" || *named == "::1") << *named;
  Result<std::string> unknown = SourceAddressFor("no-such-host.invalid");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message().rfind("host lookup failed for no-such-host.invalid: ", 0), 0u)
      << unknown.error().message();
}

TEST(Serve, StartUpErrors) {
  struct Case {
    Config config;
    std::string error;
  } cases[] = {
      {{.Address = "127.0.0.1:0", .Dir = "/nonexistent", .NoDockerHub = true, .LogLevel = "loud"},
       "unknown log level loud"},
      {{.Address = "127.0.0.1:0",
        .Dir = "/nonexistent",
        .NoDockerHub = true,
        .LogLevel = "panic",
        .MirrorURLs = {"ftp://u:secret@example.org"}},
       "while creating ftp://u:xxxxx@example.org mirror registry: URL scheme must be either http "
       "or https"},
      {{.Address = "127.0.0.1:0",
        .Dir = "/nonexistent",
        .NoDockerHub = true,
        .LogLevel = "panic",
        .MirrorURLs = {"http://u:secret@h:bad"}},
       "parse \"http://u:xxxxx@h:bad\": invalid port \":bad\" after host"},
  };
  for (Case& c : cases) {
    std::unique_ptr<Mirrorhold> m = Mirrorhold::New(Context::Background(), c.config);
    Error err = m->Serve();
    EXPECT_EQ(err.message(), c.error);
  }
}

}  // namespace
}  // namespace drovo::mirror
