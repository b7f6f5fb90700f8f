/*
 * Tests PullImages and CopyImage against throwaway registries started by DockerRegistry, using the
 * skopeo command line to push content built in an OCI layout and to read digests back. The fixture
 * builds an index tagged multi over an amd64 and an arm64 image and starts one source registry per
 * test. Tests push into it with Push or PushSingle, write manifests through ManifestFiles and run
 * the pull. They then check the rewritten manifest, the directory's mode and, through a registry
 * serving the directory, the stored digests.
 */
#include "manifest/pull.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/process.h"
#include "docker_registry.h"
#include "manifest/manifest.h"
#include "oci_layout.h"
#include "test_files.h"

namespace drovo::manifest::testing {
namespace {

using ::drovo::testing::DockerRegistry;
using ::drovo::testing::DockerRegistryOptions;
using ::drovo::testing::OciDescriptor;
using ::drovo::testing::OciLayout;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// ok is true only when skopeo ran and exited successfully; err holds either its stderr or the
// reason it could not start.
struct Ran {
  bool ok = false;
  std::string out, err;
};

Ran Skopeo(std::vector<std::string> args) {
  ProcessOptions options;
  options.argv = {"skopeo"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdout_mode = options.stderr_mode = Stdio::kPipe;
  auto r = RunProgram(Context::Background(), options);
  if (!r.ok()) return {false, "", r.error().message()};
  return {r->status.success(), r->stdout_text, r->stderr_text};
}

// The digest skopeo reports for the manifest stored under host/repo:tag.
std::string Digest(const std::string& ref) {
  // --raw returns the manifest bytes unchanged, so their SHA-256 is the digest; a failure returns
  // text starting "error: ", which cannot equal a digest.
  Ran r = Skopeo({"inspect", "--raw", "--tls-verify=false", "docker://" + ref});
  if (!r.ok) return "error: " + r.err;
  return ::drovo::testing::Sha256Digest(r.out);
}

class PullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep the user's credentials and registries configuration out of the tests.
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", files_.path().c_str(), 1);
    // Unsetting the proxy variables keeps HTTPS traffic to the loopback registries direct.
    unsetenv("DOCKER_CONFIG");
    unsetenv("HTTPS_PROXY");
    unsetenv("https_proxy");

    OciLayout layout(path::Join(files_.path(), "layout"));
    amd64_ = layout.AddImage(R"({"architecture":"amd64","os":"linux"})", {"one", "two-amd64"},
                             R"({"architecture":"amd64","os":"linux"})");
    OciDescriptor arm64 =
        layout.AddImage(R"({"architecture":"arm64","os":"linux"})", {"one", "two-arm64"},
                        R"({"architecture":"arm64","os":"linux"})");
    // The two images are joined in an index tagged multi; only the amd64 descriptor is kept, as
    // the digest the pull must store.
    layout.Tag(layout.AddIndex({amd64_, arm64}), "multi");
    layout_ = layout.dir();

    auto source = DockerRegistry::Start();
    ASSERT_TRUE(source.ok()) << source.error().message();
    source_ = std::make_unique<DockerRegistry>(std::move(*source));
  }
  // HOME is restored; if it was unset before, it is now set to the empty text.
  void TearDown() override { setenv("HOME", saved_home_.c_str(), 1); }

  // Pushes the test index (every platform) to host/repo_tag.
  void Push(const std::string& host, const std::string& repo_tag) {
    // --all copies every platform of the index and --preserve-digests keeps the digests as built,
    // so they can be compared after pulling.
    Ran r = Skopeo({"copy", "--all", "--preserve-digests", "--dest-tls-verify=false",
                    "oci:" + layout_ + ":multi", "docker://" + host + "/" + repo_tag});
    ASSERT_TRUE(r.ok) << r.err;
  }
  // Pushes the amd64 image alone.
  void PushSingle(const std::string& host, const std::string& repo_tag) {
    Ran r = Skopeo({"copy", "--preserve-digests", "--dest-tls-verify=false",
                    "oci:" + layout_ + ":multi", "docker://" + host + "/" + repo_tag});
    ASSERT_TRUE(r.ok) << r.err;
  }

  ManifestFiles files_;
  std::string saved_home_;
  std::string layout_;
  OciDescriptor amd64_;
  std::unique_ptr<DockerRegistry> source_;
};

TEST_F(PullTest, ImagesLandInTheRegistryDirectoryAndTheManifestIsRewritten) {
  std::string host = source_->host();
  Push(host, "team/app:1");
  PushSingle(host, "tool:2");
  std::string single = Digest(host + "/tool:2");
  // The authentication entry names a host no image comes from; it must still vanish from the
  // rewritten file.
  drovofs::File manifest = files_.Write("images.yaml", Sprintf(R"(images:
  core:
    app:
      tag: "1"
      source: ${SRC_HOST}/team/app
      destination: mirror/app
    tool:
      tag: ${TOOL_TAG}
      source: %s/tool
authentication:
  %s:
    username: nobody
    password: nothing
)",
                                                               host, "elsewhere.example.com"));
  // SRC_HOST and TOOL_TAG feed the getters' expansion of ${SRC_HOST} and ${TOOL_TAG}.
  ScopedEnv src("SRC_HOST", host.c_str()), tag("TOOL_TAG", "2");
  std::string dir = path::Join(files_.path(), "registry");
  ASSERT_FALSE(PullImages(Context::Background(), manifest.Path(), dir));

  auto rewritten = ParseImageManifest(manifest);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().message();
  const Images& core = rewritten->Images.at("core");
  EXPECT_EQ(core.at("app").Source, host + "/team/app");
  EXPECT_EQ(core.at("app").Destination, "mirror/app");
  EXPECT_EQ(core.at("tool").Tag, "2");
  // tool has no destination, so it takes the repository path of its source.
  EXPECT_EQ(core.at("tool").Destination, "tool");
  // Only loopback sources: the Docker Hub host is the only registry; credentials are gone.
  EXPECT_THAT(rewritten->Registries, ElementsAre(std::string(kDockerHubRegistry)));
  EXPECT_THAT(rewritten->Authentication, IsEmpty());
  // The directory did not exist and is created with mode 0755, checked without the file-type bits.
  EXPECT_EQ(fs::Stat(dir)->st_mode & 07777, 0755u);

  // The reference registry serving the directory hands out the same content: the linux/amd64
  // image of the index, the single image unchanged.
  auto served = DockerRegistry::Start(DockerRegistryOptions{.root = dir});
  ASSERT_TRUE(served.ok()) << served.error().message();
  // app was pushed as the whole index, yet the served copy has the amd64 image's digest, while
  // tool, pushed as a single image, keeps its digest.
  EXPECT_EQ(Digest(served->host() + "/mirror/app:1"), amd64_.digest);
  EXPECT_EQ(Digest(served->host() + "/tool:2"), single);
}

TEST_F(PullTest, AFailingImageLeavesTheManifestUntouched) {
  std::string text = Sprintf(R"(images:
  g:
    gone:
      tag: "9"
      source: %s/nothing/here
)",
                             source_->host());
  drovofs::File manifest = files_.Write("images.yaml", text);
  Error err =
      PullImages(Context::Background(), manifest.Path(), path::Join(files_.path(), "registry"));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(),
              StartsWith("while copying image from " + source_->host() + "/nothing/here:9 to "));
  // The failed pull leaves the manifest byte for byte as written.
  EXPECT_EQ(*manifest.ReadAll(), text);

  std::string missing = path::Join(files_.path(), "none.yaml");
  EXPECT_EQ(
      PullImages(Context::Background(), missing, path::Join(files_.path(), "registry")).message(),
      "image manifest " + missing + " doesn't exist");
  // image instead of images is an unknown key, so the strict parse fails with an unmarshal error,
  // wrapped twice with the path.
  drovofs::File bad = files_.Write("bad.yaml", "image: {}\n");
  EXPECT_THAT(PullImages(Context::Background(), bad.Path(), path::Join(files_.path(), "registry"))
                  .message(),
              StartsWith("while parsing image manifest " + bad.Path() + ": while parsing " +
                         bad.Path() + ": yaml: unmarshal errors:"));
}

TEST_F(PullTest, CredentialsOfTheSourceRegistryComeFromTheManifest) {
  ProcessOptions hash_options;
  // python3's crypt module produces a bcrypt htpasswd line for user tester with password s3cret.
  hash_options.argv = {"python3", "-c",
                       "import crypt; print('tester:' + crypt.crypt('s3cret', "
                       "crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))"};
  hash_options.stdout_mode = hash_options.stderr_mode = Stdio::kPipe;
  auto hash = RunProgram(Context::Background(), hash_options);
  ASSERT_TRUE(hash.ok());
  ASSERT_TRUE(hash->status.success()) << hash->stderr_text;
  std::string htpasswd = path::Join(files_.path(), "htpasswd");
  ASSERT_FALSE(fs::WriteFile(htpasswd, hash->stdout_text));
  // This registry requires the htpasswd credentials, so skopeo pushes with --dest-creds.
  auto secured = DockerRegistry::Start(DockerRegistryOptions{.htpasswd_file = htpasswd});
  ASSERT_TRUE(secured.ok()) << secured.error().message();
  Ran pushed = Skopeo({"copy", "--dest-tls-verify=false", "--dest-creds", "tester:s3cret",
                       "oci:" + layout_ + ":multi", "docker://" + secured->host() + "/locked:1"});
  ASSERT_TRUE(pushed.ok) << pushed.err;

  std::string images = Sprintf(
      "images:\n  g:\n    locked:\n      tag: \"1\"\n      source: %s/locked\n", secured->host());
  std::string dir = path::Join(files_.path(), "registry");
  drovofs::File without = files_.Write("without.yaml", images);
  // Without an authentication entry, the copy from the secured registry fails.
  EXPECT_THAT(PullImages(Context::Background(), without.Path(), dir).message(),
              StartsWith("while copying image from " + secured->host() + "/locked:1"));

  ScopedEnv user("REG_USER", "tester"), pass("REG_PASS", "s3cret");
  // The username and password are written as variable references and expanded from REG_USER and
  // REG_PASS when the copy runs.
  drovofs::File with =
      files_.Write("with.yaml", images + Sprintf("authentication:\n  %s:\n    username: $REG_USER\n"
                                                 "    password: ${REG_PASS}\n",
                                                 secured->host()));
  ASSERT_FALSE(PullImages(Context::Background(), with.Path(), dir));
  auto text = with.ReadAll();
  // After success the file keeps neither the authentication key nor the password, and it records
  // the defaulted destination.
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("authentication")));
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_THAT(*text, HasSubstr("destination: locked\n"));
}

TEST_F(PullTest, CopyImageBetweenRegistries) {
  auto target = DockerRegistry::Start();
  ASSERT_TRUE(target.ok()) << target.error().message();
  PushSingle(source_->host(), "a/b:1");
  std::string from = source_->host() + "/a/b:1";
  std::string to = target->host() + "/c/d:1";
  // Both insecure flags are set, matching the TLS verification that skopeo skips against these
  // registries.
  ASSERT_FALSE(CopyImage(Context::Background(), from, to, true, true));
  EXPECT_EQ(Digest(to), Digest(from));
  // A missing source repository fails with the wrapped copy error naming both references.
  Error err = CopyImage(Context::Background(), source_->host() + "/a/missing:1", to, true, true);
  EXPECT_THAT(err.message(), StartsWith("while copying image from " + source_->host() +
                                        "/a/missing:1 to " + to + ": "));
}

}  // namespace
}  // namespace drovo::manifest::testing
