/*
 * Unit tests for routing request targets, decoding query strings, checking repository names and
 * tags, parsing and hashing digests, and parsing manifests. Most tests are tables of inputs run
 * through one function each, with the input streamed into each failure message so a failing row
 * names itself. The fixed 64-character hex string supplies well-formed sha256 digests for blob
 * paths and manifest bodies.
 */
#include "ociregistry/route.h"

#include <gtest/gtest.h>

#include "ociregistry/digest.h"
#include "ociregistry/manifest.h"

namespace drovo::ociregistry {
namespace {

// Sixty-four lowercase hex characters, the length a sha256 digest's hex part must have, as the
// third bad-digest case shows by dropping one.
const std::string kHex(64, 'a');

TEST(RouteTest, ParsesEndpoints) {
  struct Case {
    std::string target;
    Endpoint endpoint;
    std::string name;
    std::string reference;
  };
  // Each row gives the expected endpoint, name and reference; a name may hold slashes and even
  // "/manifests/", since only the last "/manifests/" splits name from reference, and a trailing
  // slash after "uploads" is optional. An empty reference after "blobs/" or "manifests/", a prefix
  // other than "/v2" or a bare "/" all give kNotFound with empty fields.
  const Case cases[] = {
      {"/v2/", Endpoint::kBase, "", ""},
      {"/v2", Endpoint::kBase, "", ""},
      {"/v2/_catalog?n=2", Endpoint::kCatalog, "", ""},
      {"/v2/a/b/tags/list", Endpoint::kTags, "a/b", ""},
      {"/v2/a/manifests/latest", Endpoint::kManifest, "a", "latest"},
      {"/v2/x/manifests/y/manifests/z", Endpoint::kManifest, "x/manifests/y", "z"},
      {"/v2/a/blobs/sha256:" + kHex, Endpoint::kBlob, "a", "sha256:" + kHex},
      {"/v2/a/b/blobs/uploads/", Endpoint::kUploadStart, "a/b", ""},
      {"/v2/a/blobs/uploads", Endpoint::kUploadStart, "a", ""},
      {"/v2/a/blobs/uploads/abc?digest=x", Endpoint::kUpload, "a", "abc"},
      {"/v2/a/blobs/", Endpoint::kNotFound, "", ""},
      {"/v2/a/manifests/", Endpoint::kNotFound, "", ""},
      {"/v3/a/manifests/b", Endpoint::kNotFound, "", ""},
      {"/", Endpoint::kNotFound, "", ""},
  };
  for (const Case& c : cases) {
    Route r = ParseTarget(c.target);
    EXPECT_EQ(r.endpoint, c.endpoint) << c.target;
    EXPECT_EQ(r.name, c.name) << c.target;
    EXPECT_EQ(r.reference, c.reference) << c.target;
  }
}

TEST(RouteTest, DecodesQuery) {
  // Values are percent-decoded ("%3A" to ':', "%2F" to '/'); a key with no '=' is still present,
  // while a pair whose value holds a broken escape is dropped entirely.
  Route r = ParseTarget("/v2/a/blobs/uploads/?mount=sha256%3Aab&from=b%2Fc&x&bad=%zz");
  EXPECT_EQ(r.query["mount"], "sha256:ab");
  EXPECT_EQ(r.query["from"], "b/c");
  EXPECT_EQ(r.query.count("x"), 1u);
  EXPECT_EQ(r.query.count("bad"), 0u);
  std::string out;
  // An escape cut short, either after one hex digit or after the bare '%', makes decoding fail.
  EXPECT_FALSE(PercentDecode("%4", false, out));
  EXPECT_FALSE(PercentDecode("%", false, out));
}

TEST(RouteTest, RepositoryNamesAndTags) {
  for (const char* good : {"a", "a/b", "library/ubuntu", "a-b", "a--b", "a__b", "a.b_c", "0"}) {
    EXPECT_TRUE(ValidRepositoryName(good)) << good;
  }
  // Rejected: upper case, empty or edge components, a separator at either end, three underscores,
  // double dots, spaces, colons, and a component starting with '_', the prefix storage keeps for a
  // repository's own directories such as "_uploads".
  for (const char* bad : {"", "A", "a/", "/a", "a//b", "-a", "a-", "a___b", "a..b", "..", "a/../b",
                          "a b", "a:b", "a/_uploads"}) {
    EXPECT_FALSE(ValidRepositoryName(bad)) << bad;
  }
  // A 256-character name is too long although every character is allowed.
  EXPECT_FALSE(ValidRepositoryName(std::string(256, 'a')));
  for (const char* good : {"latest", "v1.0", "_x", "A-b.c"}) EXPECT_TRUE(ValidTag(good)) << good;
  // A tag may not start with '.' or '-', nor hold '/' or ':'; 129 characters is one past the
  // accepted length.
  for (const char* bad : {"", ".x", "-x", "a/b", "a:b", ".."}) EXPECT_FALSE(ValidTag(bad)) << bad;
  EXPECT_FALSE(ValidTag(std::string(129, 'a')));
}

TEST(DigestTest, ParsesAndHashes) {
  EXPECT_TRUE(ParseDigest("sha256:" + kHex).ok());
  EXPECT_TRUE(ParseDigest("sha512:" + std::string(128, '0')).ok());
  // Rejected in turn: 63 hex digits, upper-case hex, an unknown algorithm, no algorithm prefix,
  // and an empty hex part.
  for (std::string bad : {"sha256:" + kHex.substr(1), "sha256:" + std::string(64, 'A'),
                          "md5:" + kHex, kHex, std::string("sha256:")}) {
    EXPECT_FALSE(ParseDigest(bad).ok()) << bad;
  }
  EXPECT_EQ(Sha256("").String(),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Digester d = std::move(*Digester::New("sha256"));
  d.Update("a");
  // Clone gives an independent copy of the running state: feeding "bc" to the original leaves the
  // clone at the hash of "a" alone.
  Digester saved = d.Clone();
  d.Update("bc");
  EXPECT_EQ(d.Sum(), Sha256("abc"));
  EXPECT_EQ(saved.Sum(), Sha256("a"));
}

TEST(ManifestTest, DetectsTypesAndReferences) {
  std::string d = "sha256:" + kHex;
  // An image manifest with no mediaType field and no type from the caller is detected as an OCI
  // manifest; its blobs list holds the config first and the layer second, so index 1 carries the
  // layer's urls.
  std::string image = R"({"schemaVersion":2,"config":{"mediaType":"x","digest":")" + d +
                      R"(","size":2},"layers":[{"digest":")" + d +
                      R"(","size":3,"urls":["http://x"]}]})";
  Result<ParsedManifest> m = ParseManifest("", image);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->media_type, kOciManifest);
  ASSERT_EQ(m->blobs.size(), 2u);
  EXPECT_TRUE(m->blobs[1].has_urls);
  std::string index = R"({"schemaVersion":2,"manifests":[{"digest":")" + d + R"(","size":1}]})";
  // A type passed by the caller is kept as the manifest's media type, and a "manifests" array
  // marks the body as an index.
  m = ParseManifest(kDockerManifestList, index);
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->is_index);
  EXPECT_EQ(m->media_type, kDockerManifestList);

  // Failures cover non-JSON, a non-object, schema versions other than 2 or with no content, a body
  // mediaType that contradicts the given type, a malformed config digest, a negative size,
  // "manifests" not being an array, and an unknown media type.
  const std::pair<std::string, std::string> bad[] = {
      {"", "not json"},
      {"", "[]"},
      {"", R"({"schemaVersion":1})"},
      {"", R"({"schemaVersion":2})"},
      {std::string(kOciIndex),
       R"({"schemaVersion":2,"mediaType":")" + std::string(kOciManifest) + R"(","config":{}})"},
      {"", R"({"schemaVersion":2,"config":{"digest":"sha256:zz","size":1}})"},
      {"", R"({"schemaVersion":2,"config":{"digest":")" + d + R"(","size":-1}})"},
      {"", R"({"schemaVersion":2,"manifests":{}})"},
      {"", R"({"schemaVersion":2,"mediaType":"text/plain","config":{}})"},
  };
  for (const auto& [type, body] : bad) EXPECT_FALSE(ParseManifest(type, body).ok()) << body;
}

}  // namespace
}  // namespace drovo::ociregistry
