/*
 * Exercises the engine end to end over HTTP. Each test gets a fresh temporary root and a
 * ServedEngine, sends requests through Fetch, and checks statuses, headers, OCI error codes and
 * the files left in the on-disk layout. Helpers push blobs in one request, build image manifests
 * and map layout-relative paths under the root. The descriptor-exhaustion test calls Handle
 * directly instead, since a socket could not be opened under its limit.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "ociregistry/digest.h"
#include "ociregistry/manifest.h"
#include "test_client.h"

namespace drovo::ociregistry {
namespace {

using nlohmann::json;
using testing::Fetch;
using testing::HttpResult;
using testing::ServedEngine;

// Parsing without exceptions (null callback, false) lets a non-JSON body become a marker that
// contains the raw body. Failures then show the body, and a plain-text answer can be compared
// exactly.
std::string ErrorCodeOf(const HttpResult& r) {
  json body = json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.contains("errors")) return "<no error body: " + r.body + ">";
  return body["errors"][0]["code"].get<std::string>();
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new root per test means layout assertions see only this test's files.
    dir_ = std::make_unique<fs::TempDir>(std::move(*fs::TempDir::Make("ociregistry-test")));
    EngineConfig config;
    config.root = dir_->path();
    // This header checks that Handle copies config.extra_headers onto answers.
    config.extra_headers = {{"X-Content-Type-Options", "nosniff"}};
    server_ = std::make_unique<ServedEngine>(config);
  }

  HttpResult Do(const std::string& method, const std::string& target, const std::string& body = "",
                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Fetch(server_->address(), method, target, body, headers);
  }

  // Pushes a blob in one request; returns its digest.
  std::string PushBlob(const std::string& repo, const std::string& data) {
    std::string digest = Sha256(data).String();
    // A POST carrying ?digest= and the whole body completes the upload in one request, answered
    // with 201.
    HttpResult r = Do("POST", "/v2/" + repo + "/blobs/uploads/?digest=" + digest, data);
    EXPECT_EQ(r.status, 201) << r.body;
    return digest;
  }

  std::string ImageManifest(const std::string& config, const std::vector<std::string>& layers,
                            const std::string& media_type = std::string(kOciManifest)) {
    // Sizes are fixed at 2 and 1, which match the "{}" config and the one-byte layers the tests
    // push.
    json m = {{"schemaVersion", 2},
              {"mediaType", media_type},
              {"config",
               {{"mediaType", "application/vnd.oci.image.config.v1+json"},
                {"digest", config},
                {"size", 2}}},
              {"layers", json::array()}};
    for (const std::string& l : layers) {
      m["layers"].push_back(
          {{"mediaType", "application/vnd.oci.image.layer.v1.tar"}, {"digest", l}, {"size", 1}});
    }
    return m.dump();
  }

  std::string Layout(const std::string& rest) {
    return dir_->path() + "/docker/registry/v2/" + rest;
  }

  std::unique_ptr<fs::TempDir> dir_;
  std::unique_ptr<ServedEngine> server_;
};

TEST_F(EngineTest, VersionCheckAndUnknownPaths) {
  HttpResult r = Do("GET", "/v2/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("docker-distribution-api-version"), "registry/2.0");
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
  // A path outside /v2/, or an unknown path under a repository, gets the plain 404.
  EXPECT_EQ(Do("GET", "/v3/").status, 404);
  EXPECT_EQ(Do("GET", "/v2/a/nothing").status, 404);
}

TEST_F(EngineTest, MonolithicBlobPushGetHeadAndRanges) {
  std::string data = "hello, registry";
  std::string digest = PushBlob("a/b", data);
  // The blob lies in the reference layout, linked into the repository.
  std::string hex = digest.substr(7);
  EXPECT_EQ(*fs::ReadFile(Layout("blobs/sha256/" + hex.substr(0, 2) + "/" + hex + "/data")), data);
  EXPECT_EQ(*fs::ReadFile(Layout("repositories/a/b/_layers/sha256/" + hex + "/link")), digest);

  HttpResult get = Do("GET", "/v2/a/b/blobs/" + digest);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, data);
  EXPECT_EQ(get.Header("docker-content-digest"), digest);
  HttpResult head = Do("HEAD", "/v2/a/b/blobs/" + digest);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), std::to_string(data.size()));
  EXPECT_EQ(head.body, "");

  struct RangeCase {
    std::string range;
    int status;
    std::string body;
  };
  // Cases are taken against the 15-byte "hello, registry": "-3" is bytes 12..14, "7-1000" is
  // clamped to byte 14, "100-" starts past the end and gets 416, and two ranges are ignored,
  // returning the whole blob with 200.
  for (const RangeCase& c : std::vector<RangeCase>{{"bytes=0-4", 206, "hello"},
                                                   {"bytes=7-", 206, "registry"},
                                                   {"bytes=-3", 206, "try"},
                                                   {"bytes=7-1000", 206, "registry"},
                                                   {"bytes=100-", 416, ""},
                                                   {"bytes=0-1,3-4", 200, data}}) {
    HttpResult r = Do("GET", "/v2/a/b/blobs/" + digest, "", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    // A 416 carries a JSON error body, so its body is not compared.
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body) << c.range;
    }
  }
  // Another repository does not see the blob until it is mounted there.
  HttpResult other = Do("GET", "/v2/c/blobs/" + digest);
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(ErrorCodeOf(other), "BLOB_UNKNOWN");
  HttpResult mount = Do("POST", "/v2/c/blobs/uploads/?mount=" + digest + "&from=a/b");
  EXPECT_EQ(mount.status, 201);
  EXPECT_EQ(mount.Header("location"), "/v2/c/blobs/" + digest);
  EXPECT_EQ(Do("GET", "/v2/c/blobs/" + digest).body, data);
  // A mount from a repository without the blob falls back to a new upload.
  HttpResult fallback = Do("POST", "/v2/d/blobs/uploads/?mount=" + digest + "&from=nowhere");
  EXPECT_EQ(fallback.status, 202);
}

TEST_F(EngineTest, ChunkedUploadInOrderOnly) {
  HttpResult start = Do("POST", "/v2/repo/blobs/uploads/");
  ASSERT_EQ(start.status, 202);
  std::string location = start.Header("location");
  ASSERT_FALSE(location.empty());
  // Content-Range ends are inclusive, so "0-2" covers the 3 bytes "abc", and the answer's Range
  // reports the stored extent.
  HttpResult p1 = Do("PATCH", location, "abc", {{"Content-Range", "0-2"}});
  EXPECT_EQ(p1.status, 202);
  EXPECT_EQ(p1.Header("range"), "0-2");
  // The session holds 3 bytes, so a chunk starting at 5 leaves a gap and is refused with 416.
  HttpResult gap = Do("PATCH", location, "xyz", {{"Content-Range", "5-7"}});
  EXPECT_EQ(gap.status, 416);
  EXPECT_EQ(ErrorCodeOf(gap), "RANGE_INVALID");
  EXPECT_EQ(Do("PATCH", location, "def").status, 202);  // no Content-Range: appended
  // "abc" plus "def" is 6 bytes, reported as "0-5".
  EXPECT_EQ(Do("GET", location).Header("range"), "0-5");
  std::string digest = Sha256("abcdefghi").String();
  // The final PUT carries the last chunk "ghi" and the digest of all nine bytes.
  HttpResult put = Do("PUT", location + "?digest=" + digest, "ghi");
  EXPECT_EQ(put.status, 201) << put.body;
  EXPECT_EQ(Do("GET", "/v2/repo/blobs/" + digest).body, "abcdefghi");
  // The session is gone, and so is its directory.
  EXPECT_EQ(ErrorCodeOf(Do("PATCH", location, "x")), "BLOB_UPLOAD_UNKNOWN");
  EXPECT_TRUE(fs::ReadDirNames(Layout("repositories/repo/_uploads"))->empty());
}

TEST_F(EngineTest, WrongDigestPublishesNothing) {
  std::string claimed = Sha256("other").String();
  HttpResult r = Do("POST", "/v2/repo/blobs/uploads/?digest=" + claimed, "content");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(ErrorCodeOf(r), "DIGEST_INVALID");
  // claimed.substr(7, 2) is the claimed digest's fan-out directory. Neither the claimed nor the
  // real content's directory may appear, and the failed session leaves no upload directory.
  EXPECT_FALSE(fs::Exists(Layout("blobs/sha256/" + claimed.substr(7, 2))));
  EXPECT_FALSE(fs::Exists(Layout("blobs/sha256/" + Sha256("content").hex.substr(0, 2))));
  EXPECT_TRUE(fs::ReadDirNames(Layout("repositories/repo/_uploads"))->empty());
  // Missing digest on the final PUT keeps the session.
  std::string location = Do("POST", "/v2/repo/blobs/uploads/").Header("location");
  // A final PUT without ?digest= fails, yet the GET's 204 shows that the session survived.
  EXPECT_EQ(ErrorCodeOf(Do("PUT", location, "x")), "DIGEST_INVALID");
  EXPECT_EQ(Do("GET", location).status, 204);
}

TEST_F(EngineTest, ClientGoneMidUploadLeavesSessionUsable) {
  std::string location = Do("POST", "/v2/repo/blobs/uploads/").Header("location");
  EXPECT_EQ(Do("PATCH", location, "0123").status, 202);
  // Announces 1000 bytes, sends 10 and hangs up.
  testing::SendRawAndClose(server_->address(),
                           "PATCH " + location +
                               " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n"
                               "\r\n0123456789");
  // The server notices the hang-up; wait until the session answers again with its old size.
  HttpResult status;
  // The loop polls at most 100 times at 20 ms, about 2 seconds, for the range to return to "0-3",
  // since the server handles the hang-up asynchronously.
  for (int i = 0; i < 100; ++i) {
    status = Do("GET", location);
    if (status.Header("range") == "0-3") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status.Header("range"), "0-3");
  std::string digest = Sha256("0123456").String();
  // "0123" plus "456" at 4-6 completes "0123456".
  EXPECT_EQ(Do("PUT", location + "?digest=" + digest, "456", {{"Content-Range", "4-6"}}).status,
            201);
  EXPECT_EQ(Do("GET", "/v2/repo/blobs/" + digest).body, "0123456");
}

TEST_F(EngineTest, ConcurrentUploadsOfOneBlob) {
  // Eight threads push the same 300 KiB blob, four into each of two repositories. All must get
  // 201, and the blob directory must hold only "data", with no leftover temporary file.
  std::string data(300 * 1024, 'z');
  std::string digest = Sha256(data).String();
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::string repo = "r" + std::to_string(i % 2);
      HttpResult r = Fetch(server_->address(), "POST",
                           "/v2/" + repo + "/blobs/uploads/?digest=" + digest, data);
      if (r.status == 201) ++created;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(created.load(), 8);
  EXPECT_EQ(Do("GET", "/v2/r0/blobs/" + digest).body, data);
  EXPECT_EQ(Do("GET", "/v2/r1/blobs/" + digest).body, data);
  std::string hex = digest.substr(7);
  EXPECT_EQ(*fs::ReadDirNames(Layout("blobs/sha256/" + hex.substr(0, 2) + "/" + hex)),
            std::vector<std::string>{"data"});
}

TEST_F(EngineTest, ManifestsTagsAndIndexes) {
  std::string config = PushBlob("img", "{}");
  std::string layer = PushBlob("img", "L");
  std::string missing = Sha256("missing").String();
  std::string manifest = ImageManifest(config, {layer});
  std::vector<std::pair<std::string, std::string>> oci = {
      {"Content-Type", std::string(kOciManifest)}};

  // A manifest naming an unpushed layer is refused with MANIFEST_BLOB_UNKNOWN before anything is
  // stored.
  HttpResult unknown_blob =
      Do("PUT", "/v2/img/manifests/v1", ImageManifest(config, {missing}), oci);
  EXPECT_EQ(ErrorCodeOf(unknown_blob), "MANIFEST_BLOB_UNKNOWN");
  HttpResult put = Do("PUT", "/v2/img/manifests/v1", manifest, oci);
  ASSERT_EQ(put.status, 201) << put.body;
  std::string digest = Sha256(manifest).String();
  EXPECT_EQ(put.Header("docker-content-digest"), digest);
  std::string hex = digest.substr(7);
  // A tag push writes the tag's current link, its index entry and the revision link.
  EXPECT_EQ(*fs::ReadFile(Layout("repositories/img/_manifests/tags/v1/current/link")), digest);
  EXPECT_TRUE(
      fs::Exists(Layout("repositories/img/_manifests/tags/v1/index/sha256/" + hex + "/link")));
  EXPECT_TRUE(fs::Exists(Layout("repositories/img/_manifests/revisions/sha256/" + hex + "/link")));

  // Fetching by tag and by digest must return the same bytes, media type and digest, and HEAD
  // reports the manifest's length.
  for (const std::string& ref : {std::string("v1"), digest}) {
    HttpResult get = Do("GET", "/v2/img/manifests/" + ref);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, manifest);
    EXPECT_EQ(get.Header("content-type"), kOciManifest);
    EXPECT_EQ(get.Header("docker-content-digest"), digest);
    HttpResult head = Do("HEAD", "/v2/img/manifests/" + ref);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), std::to_string(manifest.size()));
  }
  // A push by digest must match the content.
  EXPECT_EQ(ErrorCodeOf(Do("PUT", "/v2/img/manifests/" + missing, manifest, oci)),
            "DIGEST_INVALID");
  EXPECT_EQ(Do("PUT", "/v2/img/manifests/" + digest, manifest, oci).status, 201);

  // A Docker list over the manifest, pushed under a second tag.
  json list = {{"schemaVersion", 2},
               {"mediaType", kDockerManifestList},
               {"manifests",
                {{{"mediaType", kOciManifest}, {"digest", digest}, {"size", manifest.size()}}}}};
  HttpResult put_list = Do("PUT", "/v2/img/manifests/all", list.dump(),
                           {{"Content-Type", std::string(kDockerManifestList)}});
  EXPECT_EQ(put_list.status, 201) << put_list.body;
  // The list's media type comes back from the media_types entry recorded at push time.
  EXPECT_EQ(Do("GET", "/v2/img/manifests/all").Header("content-type"), kDockerManifestList);
  json bad_list = list;
  bad_list["manifests"][0]["digest"] = missing;
  EXPECT_EQ(ErrorCodeOf(Do("PUT", "/v2/img/manifests/x", bad_list.dump(),
                           {{"Content-Type", std::string(kDockerManifestList)}})),
            "MANIFEST_BLOB_UNKNOWN");

  json tags = json::parse(Do("GET", "/v2/img/tags/list").body);
  // Tags are listed in sorted order: "all" comes before "v1".
  EXPECT_EQ(tags["tags"], json({"all", "v1"}));
  HttpResult page = Do("GET", "/v2/img/tags/list?n=1");
  EXPECT_EQ(json::parse(page.body)["tags"], json({"all"}));
  EXPECT_EQ(page.Header("link"), "</v2/img/tags/list?last=all&n=1>; rel=\"next\"");
  EXPECT_EQ(json::parse(Do("GET", "/v2/img/tags/list?last=all").body)["tags"], json({"v1"}));
  EXPECT_EQ(json::parse(Do("GET", "/v2/_catalog").body)["repositories"], json({"img"}));

  // Deletion is refused and changes nothing.
  HttpResult del = Do("DELETE", "/v2/img/manifests/" + digest);
  // The config leaves delete_enabled at its default, under which deletes of manifests and blobs
  // are expected to answer 405.
  EXPECT_EQ(del.status, 405);
  EXPECT_EQ(ErrorCodeOf(del), "UNSUPPORTED");
  EXPECT_EQ(Do("DELETE", "/v2/img/blobs/" + layer).status, 405);
  EXPECT_EQ(Do("GET", "/v2/img/manifests/v1").status, 200);
}

TEST_F(EngineTest, BadInputGetsOciErrors) {
  std::string digest = Sha256("x").String();
  // 5 << 20 is 5 MiB, which is expected to exceed the default max_manifest_size and get 413.
  std::string big(5 << 20, ' ');
  struct Case {
    std::string method, target, body;
    int status;
    std::string code;
  };
  // ".bad" is an invalid tag and gets 404. "?n=x" on a missing repository gets NAME_UNKNOWN
  // because the repository is looked up first. "../../b" matches no route and gets the plain 404.
  // Unknown session ids get BLOB_UPLOAD_UNKNOWN.
  const Case cases[] = {
      {"GET", "/v2/Upper/manifests/latest", "", 400, "NAME_INVALID"},
      {"GET", "/v2/a..b/tags/list", "", 400, "NAME_INVALID"},
      {"POST", "/v2/-x/blobs/uploads/", "", 400, "NAME_INVALID"},
      {"GET", "/v2/a/manifests/latest", "", 404, "MANIFEST_UNKNOWN"},
      {"GET", "/v2/a/manifests/.bad", "", 404, "MANIFEST_UNKNOWN"},
      {"GET", "/v2/a/manifests/sha256:abc", "", 400, "DIGEST_INVALID"},
      {"GET", "/v2/a/blobs/sha256:xyz", "", 400, "DIGEST_INVALID"},
      {"GET", "/v2/a/blobs/" + digest, "", 404, "BLOB_UNKNOWN"},
      {"GET", "/v2/a/tags/list", "", 404, "NAME_UNKNOWN"},
      {"GET", "/v2/a/tags/list?n=x", "", 404, "NAME_UNKNOWN"},
      {"PUT", "/v2/a/manifests/v1", "{not json", 400, "MANIFEST_INVALID"},
      {"PUT", "/v2/a/manifests/.v1", "{}", 400, "MANIFEST_INVALID"},
      {"PUT", "/v2/a/manifests/v1", big, 413, "MANIFEST_INVALID"},
      {"POST", "/v2/a/blobs/uploads/?digest=sha256:zz", "x", 400, "DIGEST_INVALID"},
      {"POST", "/v2/a/blobs/uploads/?mount=bogus&from=b", "", 400, "DIGEST_INVALID"},
      {"PATCH", "/v2/a/blobs/uploads/../../b", "x", 404, "<no error body: 404 page not found\n>"},
      {"PATCH", "/v2/a/blobs/uploads/nonexistent", "x", 404, "BLOB_UPLOAD_UNKNOWN"},
      {"PATCH", "/v2/a/blobs/uploads/00000000-0000-4000-8000-000000000000", "x", 404,
       "BLOB_UPLOAD_UNKNOWN"},
      {"DELETE", "/v2/", "", 405, "UNSUPPORTED"},
  };
  for (const Case& c : cases) {
    HttpResult r = Do(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(ErrorCodeOf(r), c.code) << c.method << " " << c.target;
  }
  // Nothing was stored by any of them.
  EXPECT_FALSE(fs::Exists(Layout("blobs")));
}

}  // namespace
}  // namespace drovo::ociregistry

namespace drovo::ociregistry {
namespace {

// Content that exists but cannot be read right now (here: no descriptor left) is a server
// error, never "unknown": a client must not conclude that what it pushed is gone.
TEST_F(EngineTest, UnreadableContentIsAnErrorNotAbsent) {
  std::string config = PushBlob("img", "{}");
  std::string manifest = ImageManifest(config, {});
  ASSERT_EQ(
      Do("PUT", "/v2/img/manifests/v1", manifest, {{"Content-Type", std::string(kOciManifest)}})
          .status,
      201);
  std::string digest = Sha256(manifest).String();
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET", "/v2/img/manifests/v1"},     {"GET", "/v2/img/manifests/" + digest},
      {"HEAD", "/v2/img/manifests/v1"},    {"GET", "/v2/img/blobs/" + config},
      {"HEAD", "/v2/img/blobs/" + config}, {"GET", "/v2/img/tags/list"},
  };
  // The engine is called in-process, with no socket, so the requests need no descriptor beyond
  // what storage opens.
  auto handle = [&](const std::string& method, const std::string& target) {
    Request request;
    request.method = method;
    request.target = target;
    StringBody body("");
    request.body = &body;
    Response response;
    server_->engine().Handle(request, response);
    return response.status;
  };

  // Served once first (so that nothing but the look-ups needs a descriptor later).
  for (const auto& [method, target] : requests) ASSERT_EQ(handle(method, target), 200) << target;

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup(0) returns the lowest free descriptor number. With the soft limit set to that number,
  // every lower descriptor is already taken and no higher one may be opened, so any open fails.
  int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  std::vector<int> statuses;
  for (const auto& [method, target] : requests) statuses.push_back(handle(method, target));
  // The limit is restored before any expectation is checked, so later requests and tests run
  // normally.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  for (size_t i = 0; i < requests.size(); ++i) {
    // Each request must answer 500 while descriptors are exhausted and 200 once they are back,
    // showing that nothing was reported or treated as gone.
    EXPECT_EQ(statuses[i], 500) << requests[i].first << " " << requests[i].second;
    EXPECT_EQ(handle(requests[i].first, requests[i].second), 200)
        << requests[i].first << " " << requests[i].second;
  }
}

}  // namespace
}  // namespace drovo::ociregistry
