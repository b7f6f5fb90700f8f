/*
 * Tests the registry copy and comparison calls end to end against real registry processes. Skopeo
 * seeds a source registry from an OCI layout built in SetUp, Copy moves images between registries,
 * and skopeo or Identical checks what arrived by manifest digest. The fixture points HOME at a
 * fresh temporary directory and clears credential, runtime and proxy variables, so only what each
 * test writes is seen. Tests that set SSL_CERT_DIR, DOCKER_CONFIG or proxy variables unset them
 * after use. Python script registries and an in-process registry cover token handshakes, broken
 * sources, failing destinations and TLS.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/process.h"
#include "docker_registry.h"
#include "localregistry/registry.h"
#include "oci_layout.h"
#include "ociregistry/http.h"
#include "registryclient/registryclient.h"

namespace drovo::registryclient {
namespace {

using testing::DockerRegistry;
using testing::OciDescriptor;
using testing::OciLayout;

// Runs skopeo with the given arguments and captures both output streams. The result also carries
// the exit status, so callers must check both ok() and status.success().
Result<RunResult> Skopeo(std::vector<std::string> args) {
  ProcessOptions options;
  options.argv = {"skopeo"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdout_mode = options.stderr_mode = Stdio::kPipe;
  return RunProgram(Context::Background(), options);
}

// The raw manifest stored under `ref` (host/repo:tag), as skopeo sees it.
std::string RawManifest(const std::string& ref, const std::vector<std::string>& extra = {}) {
  // TLS verification is off because the test registries serve plain HTTP or a self-signed
  // certificate. Any failure, including a missing manifest, yields an empty string, which tests
  // compare against to assert that nothing was written.
  std::vector<std::string> args = {"inspect", "--raw", "--tls-verify=false"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("docker://" + ref);
  auto r = Skopeo(args);
  if (!r.ok() || !r->status.success()) return "";
  return r->stdout_text;
}

// A self-signed certificate for 127.0.0.1 in `certs` (the directory SSL_CERT_DIR will name) and its
// key beside that directory.
void MakeLoopbackCertificate(const std::string& certs, std::string* cert, std::string* key) {
  // The key goes to certs + ".key", a sibling file rather than one inside certs, so the directory
  // later named by SSL_CERT_DIR holds only the certificate.
  ASSERT_FALSE(fs::MkdirAll(certs));
  *cert = path::Join(certs, "server.crt");
  *key = certs + ".key";
  ProcessOptions options;
  options.argv = {"openssl",
                  "req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:P-256",
                  "-nodes",
                  "-keyout",
                  *key,
                  "-out",
                  *cert,
                  "-days",
                  "1",
                  "-subj",
                  "/CN=127.0.0.1",
                  "-addext",
                  "subjectAltName=IP:127.0.0.1"};
  options.stdout_mode = options.stderr_mode = Stdio::kPipe;
  auto made = RunProgram(Context::Background(), options);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made->status.success()) << made->stderr_text;
}

// Each test gets a fresh temporary directory holding an OCI layout: two single-platform images
// that share their first layer, and an index over both tagged "multi". The descriptors are kept so
// tests can compare the digests of what arrives.
class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-copy-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    // Keep the user's credentials and registries configuration out of the tests.
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir_->path().c_str(), 1);
    unsetenv("DOCKER_CONFIG");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("HTTPS_PROXY");
    unsetenv("https_proxy");

    // Builds the layout on disk with the helpers; only its directory and the descriptors outlive
    // SetUp.
    OciLayout layout(path::Join(dir_->path(), "layout"));
    amd64_ = layout.AddImage(R"({"architecture":"amd64","os":"linux"})",
                             {"layer-one", "layer-two-amd64"},
                             R"({"architecture":"amd64","os":"linux"})");
    arm64_ = layout.AddImage(R"({"architecture":"arm64","os":"linux"})",
                             {"layer-one", "layer-two-arm64"},
                             R"({"architecture":"arm64","os":"linux"})");
    // The index lists the amd64 image first, then the arm64 image.
    index_ = layout.AddIndex({amd64_, arm64_});
    layout.Tag(index_, "multi");
    layout_dir_ = layout.dir();
  }
  // Only HOME is restored. If HOME was unset before the test, it comes back as an empty string
  // rather than unset.
  void TearDown() override { setenv("HOME", saved_home_.c_str(), 1); }

  // Pushes the test index (all platforms) to registry `host` as repo:tag.
  void PushIndex(const std::string& host, const std::string& repo_tag,
                 const std::vector<std::string>& creds = {}) {
    // --all copies every manifest under the index. --preserve-digests makes skopeo fail rather
    // than rewrite a manifest, so the pushed digests equal amd64_, arm64_ and index_ as the tests
    // assume.
    std::vector<std::string> args = {"copy", "--all", "--preserve-digests",
                                     "--dest-tls-verify=false"};
    // Credential options go before the two positional references, where skopeo expects its
    // options.
    args.insert(args.end(), creds.begin(), creds.end());
    args.push_back("oci:" + layout_dir_ + ":multi");
    args.push_back("docker://" + host + "/" + repo_tag);
    auto r = Skopeo(args);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->status.success()) << r->stderr_text;
  }

  std::unique_ptr<fs::TempDir> dir_;
  std::string saved_home_;
  std::string layout_dir_;
  // Digests and media descriptors of the two images and of the index, as written to the layout in
  // SetUp.
  OciDescriptor amd64_, arm64_, index_;
};

// With no options, Copy from a multi-platform source stores only the amd64 manifest.
// WithPlatform(nullopt) stores the whole index with its children, and WithPlatform(arm64) picks
// just that image.
TEST_F(CopyTest, MultiPlatformSourceArrivesAsOneImageByDefaultAndWholeWithoutPlatform) {
  auto a = DockerRegistry::Start();
  ASSERT_TRUE(a.ok()) << a.error().message();
  auto b = DockerRegistry::Start();
  ASSERT_TRUE(b.ok()) << b.error().message();
  PushIndex(a->host(), "app:1");

  // Plain HTTP on 127.0.0.1 works without the insecure option.
  Error err = Copy(a->host() + "/app:1", b->host() + "/copied:1");
  ASSERT_FALSE(err) << err.message();
  std::string single = RawManifest(b->host() + "/copied:1");
  EXPECT_EQ(testing::Sha256Digest(single), amd64_.digest);

  err = Copy(a->host() + "/app:1", b->host() + "/whole:1", {WithPlatform(std::nullopt)});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(testing::Sha256Digest(RawManifest(b->host() + "/whole:1")), index_.digest);
  // Fetching by digest under "whole" proves the arm64 child manifest was copied along with the
  // index document.
  std::string arm = RawManifest(b->host() + "/whole@" + arm64_.digest);
  EXPECT_EQ(testing::Sha256Digest(arm), arm64_.digest);

  Platform arm64;
  arm64.architecture = "arm64";
  err = Copy(a->host() + "/app:1", b->host() + "/arm:1", {WithPlatform(arm64)});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(testing::Sha256Digest(RawManifest(b->host() + "/arm:1")), arm64_.digest);

  // Within one registry blobs are mounted or skipped; the copy is still complete.
  err = Copy(b->host() + "/copied:1", b->host() + "/again:2");
  ASSERT_FALSE(err) << err.message();
  // A same-registry copy must still be Identical to its source. Comparing the index at a with the
  // single image at b must give false.
  auto same = Identical(b->host() + "/copied:1", b->host() + "/again:2");
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_TRUE(*same);
  auto different = Identical(a->host() + "/app:1", b->host() + "/copied:1");
  ASSERT_TRUE(different.ok());
  EXPECT_FALSE(*different) << "an index and one of its images differ";

  // When a reference cannot be fetched, Identical returns an error rather than false, and the
  // message starts with the failing reference. Here rfind(prefix, 0) == 0 is a starts-with test.
  auto missing = Identical(a->host() + "/app:1", b->host() + "/nothing:1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("fetching \"" + b->host() + "/nothing:1\": ", 0), 0u)
      << missing.error().message();
}

// Each error message must name the reference involved: a bad source, a bad destination (worded
// "for"), a registry's MANIFEST_UNKNOWN with the exact GET URL, and a connection failure.
TEST_F(CopyTest, ErrorsNameTheFailingReference) {
  auto a = DockerRegistry::Start();
  ASSERT_TRUE(a.ok()) << a.error().message();
  Error err = Copy("Bad Ref", a->host() + "/x:1");
  EXPECT_EQ(err.message(), "parsing reference \"Bad Ref\": could not parse reference: Bad Ref");
  err = Copy(a->host() + "/x:1", "also bad");
  EXPECT_EQ(err.message(),
            "parsing reference for \"also bad\": could not parse reference: also bad");
  err = Copy(a->host() + "/absent:1", a->host() + "/x:1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("fetching \"" + a->host() + "/absent:1\": GET http://" + a->host() +
                                    "/v2/absent/manifests/1: MANIFEST_UNKNOWN: manifest unknown",
                                0),
            0u)
      << err.message();
  // Nothing listens on this port: a connection error, quickly.
  int closed_port = testing::FreeLoopbackPort();
  err = Copy(Sprintf("127.0.0.1:%d/app:1", closed_port), a->host() + "/x:1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind(Sprintf("fetching \"127.0.0.1:%d/app:1\": ", closed_port), 0), 0u);
}

TEST_F(CopyTest, BasicAuthenticationFromOptionsAndDockerConfig) {
  // Builds an htpasswd line for user tester with a blowfish hash from Python's crypt module; the
  // secured registry reads it through htpasswd_file.
  auto hash = RunProgram(Context::Background(),
                         ProcessOptions{{"python3", "-c",
                                         "import crypt; print('tester:' + crypt.crypt('s3cret', "
                                         "crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))"},
                                        std::nullopt,
                                        "",
                                        Stdio::kNull,
                                        Stdio::kPipe,
                                        Stdio::kPipe});
  ASSERT_TRUE(hash.ok());
  ASSERT_TRUE(hash->status.success()) << hash->stderr_text;
  std::string htpasswd = path::Join(dir_->path(), "htpasswd");
  ASSERT_FALSE(fs::WriteFile(htpasswd, hash->stdout_text));
  testing::DockerRegistryOptions options;
  options.htpasswd_file = htpasswd;
  auto secured = DockerRegistry::Start(options);
  ASSERT_TRUE(secured.ok()) << secured.error().message();
  auto open = DockerRegistry::Start();
  ASSERT_TRUE(open.ok());
  PushIndex(open->host(), "app:1");

  // HOME points at the empty temporary directory and DOCKER_CONFIG is unset, so no credentials are
  // found and the push must be refused.
  Error err = Copy(open->host() + "/app:1", secured->host() + "/app:1");
  ASSERT_TRUE(err) << "anonymous push must be refused";
  EXPECT_NE(err.message().find("UNAUTHORIZED"), std::string::npos) << err.message();

  err = Copy(open->host() + "/app:1", secured->host() + "/app:1", {},
             {WithAuthBasic("tester", "s3cret")});
  ASSERT_FALSE(err) << err.message();

  // The same credentials found in the Docker client configuration.
  std::string docker_config = path::Join(dir_->path(), "docker");
  ASSERT_FALSE(fs::MkdirAll(docker_config));
  // The auths entry is keyed by the bare host:port and holds a base64 user:password pair, which
  // LookupCredentials decodes.
  ASSERT_FALSE(fs::WriteFile(
      path::Join(docker_config, "config.json"),
      Sprintf(R"({"auths":{"%s":{"auth":"dGVzdGVyOnMzY3JldA=="}}})", secured->host())));
  setenv("DOCKER_CONFIG", docker_config.c_str(), 1);
  err = Copy(secured->host() + "/app:1", open->host() + "/back:1");
  EXPECT_FALSE(err) << err.message();

  // A configured credential helper that does not exist is a clear error.
  ASSERT_FALSE(
      fs::WriteFile(path::Join(docker_config, "config.json"),
                    Sprintf(R"({"credHelpers":{"%s":"drovo-missing"}})", secured->host())));
  // Once credHelpers names a helper for this host, that entry decides the lookup. The absent
  // docker-credential-drovo-missing program becomes an error instead of falling back to anonymous
  // access.
  err = Copy(secured->host() + "/app:1", open->host() + "/back:2");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("docker-credential-drovo-missing"), std::string::npos)
      << err.message();
  // Unset so later tests in the same process do not read this config.
  unsetenv("DOCKER_CONFIG");
}

// Trust in the TLS registry comes only from SSL_CERT_DIR naming the directory with the self-signed
// certificate. It is set just around the Copy call. The default copy again delivers the amd64
// image.
TEST_F(CopyTest, TlsRegistryTrustedThroughSslCertDir) {
  std::string certs = path::Join(dir_->path(), "certs");
  std::string cert, key;
  ASSERT_NO_FATAL_FAILURE(MakeLoopbackCertificate(certs, &cert, &key));
  testing::DockerRegistryOptions options;
  options.tls_cert_file = cert;
  options.tls_key_file = key;
  auto tls = DockerRegistry::Start(options);
  ASSERT_TRUE(tls.ok()) << tls.error().message();
  auto open = DockerRegistry::Start();
  ASSERT_TRUE(open.ok());
  PushIndex(open->host(), "app:1");

  setenv("SSL_CERT_DIR", certs.c_str(), 1);
  Error err = Copy(open->host() + "/app:1", tls->host() + "/app:1");
  unsetenv("SSL_CERT_DIR");
  ASSERT_FALSE(err) << err.message();
  std::string manifest = RawManifest(tls->host() + "/app:1");
  EXPECT_EQ(testing::Sha256Digest(manifest), amd64_.digest);
}

}  // namespace
}  // namespace drovo::registryclient

namespace drovo::registryclient {
namespace {

// Starts one of the python registries of testdata/ and returns it with its host:port.
std::pair<Result<Process>, std::string> StartScriptRegistry(const std::string& script) {
  ProcessOptions options;
  options.argv = {"python3", std::string(DROVO_TESTDATA_DIR) + "/" + script};
  options.stdout_mode = Stdio::kPipe;
  auto process = Process::Start(Context::Background(), options);
  if (!process.ok()) return {std::move(process), ""};
  // The script prints its port on stdout. One read of at most 15 bytes into a zeroed buffer keeps
  // a terminating NUL for atoi. An empty host means nothing was read, but the Process is still
  // returned to the caller.
  char buf[16] = {0};
  ssize_t n = ::read(process->stdout_pipe().get(), buf, sizeof buf - 1);
  return {std::move(process), n > 0 ? Sprintf("127.0.0.1:%d", std::atoi(buf)) : ""};
}

// The script registry requires a bearer token. Anonymous token requests must fail with its "bad
// credentials" message, while basic credentials must let both Copy and Identical get through.
TEST_F(CopyTest, BearerTokenHandshake) {
  auto dst = DockerRegistry::Start();
  ASSERT_TRUE(dst.ok()) << dst.error().message();
  auto [fake, host] = StartScriptRegistry("token_registry.py");
  ASSERT_TRUE(fake.ok() && !host.empty());

  Error err = Copy(host + "/app:1", dst->host() + "/app:1");
  ASSERT_TRUE(err) << "anonymous token requests are refused";
  EXPECT_NE(err.message().find("UNAUTHORIZED: bad credentials"), std::string::npos)
      << err.message();

  err = Copy(host + "/app:1", dst->host() + "/app:1", {WithAuthBasic("tester", "s3cret")});
  ASSERT_FALSE(err) << err.message();
  auto same =
      Identical(host + "/app:1", dst->host() + "/app:1", {WithAuthBasic("tester", "s3cret")});
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_TRUE(*same);
}

// Each tag of the misbehaving script is a broken source. Copy must fail with the "failed to copy
// image" prefix and leave no manifest under the destination tag.
TEST_F(CopyTest, BrokenSourcesLeaveNothingAtTheDestination) {
  auto dst = DockerRegistry::Start();
  ASSERT_TRUE(dst.ok()) << dst.error().message();
  auto [fake, host] = StartScriptRegistry("misbehaving_registry.py");
  ASSERT_TRUE(fake.ok() && !host.empty());
  std::string src = host + "/broken";

  for (std::string tag : {"wrong-digest", "truncated"}) {
    Error err = Copy(src + ":" + tag, dst->host() + "/dst:" + tag);
    ASSERT_TRUE(err) << tag;
    EXPECT_EQ(err.message().rfind("failed to copy image: ", 0), 0u) << err.message();
    EXPECT_EQ(RawManifest(dst->host() + "/dst:" + tag), "") << "no manifest may appear for " << tag;
  }
  // No blob with the layer's digest was published.
  auto blobs = fs::ReadDirNames(path::Join(dst->root(), "docker/registry/v2/blobs/sha256"));
  if (blobs.ok()) {
    for (const auto& prefix : *blobs) {
      auto inner =
          fs::ReadDirNames(path::Join(dst->root(), "docker/registry/v2/blobs/sha256", prefix));
      ASSERT_TRUE(inner.ok());
      for (const auto& hex : *inner) {
        auto data = fs::ReadFile(
            path::Join(dst->root(), "docker/registry/v2/blobs/sha256", prefix, hex, "data"));
        ASSERT_TRUE(data.ok());
        EXPECT_EQ(testing::Sha256Digest(*data), "sha256:" + hex)
            << "a published blob must match its digest";
      }
    }
  }
}

// HTTP_PROXY and HTTPS_PROXY point at a port with no listener. The copy between loopback hosts
// succeeds only if the client does not route loopback requests through the proxy.
TEST_F(CopyTest, LoopbackRegistriesBypassTheProxy) {
  auto a = DockerRegistry::Start();
  ASSERT_TRUE(a.ok()) << a.error().message();
  PushIndex(a->host(), "app:1");
  // A proxy that does not exist: loopback requests must not try it.
  std::string dead_proxy = Sprintf("http://127.0.0.1:%d", testing::FreeLoopbackPort());
  setenv("HTTPS_PROXY", dead_proxy.c_str(), 1);
  setenv("HTTP_PROXY", dead_proxy.c_str(), 1);
  Error err = Copy(a->host() + "/app:1", a->host() + "/via-no-proxy:1");
  unsetenv("HTTPS_PROXY");
  unsetenv("HTTP_PROXY");
  EXPECT_FALSE(err) << err.message();
}

}  // namespace
}  // namespace drovo::registryclient

namespace drovo::registryclient {
namespace {

// Our own registry server, in this process, on a loopback port.
class OwnRegistry {
 public:
  static Result<std::unique_ptr<OwnRegistry>> Start(
      const std::string& dir, std::vector<localregistry::RegistryOption> options = {}) {
    auto registry = localregistry::NewRegistry(Context::Background(), dir, options);
    if (!registry.ok()) return registry.error();
    auto listener = ociregistry::ListenTcp("127.0.0.1:0");
    if (!listener.ok()) return listener.error();
    auto address = ociregistry::LocalAddress(listener->get());
    if (!address.ok()) return address.error();
    auto own = std::unique_ptr<OwnRegistry>(new OwnRegistry(std::move(*registry), *address));
    // The thread holds a raw pointer to the registry, so registry_ must stay alive until the join
    // in the destructor.
    own->thread_ = std::thread([r = own->registry_.get(), fd = std::move(*listener)]() mutable {
      (void)r->Serve(std::move(fd));
    });
    return own;
  }
  // join waits for Serve to return, so Shutdown is called first; its result is ignored.
  ~OwnRegistry() {
    (void)registry_->Shutdown();
    thread_.join();
  }
  const std::string& host() const { return host_; }

 private:
  OwnRegistry(std::unique_ptr<localregistry::Registry> registry, std::string host)
      : registry_(std::move(registry)), host_(std::move(host)) {}
  std::unique_ptr<localregistry::Registry> registry_;
  std::string host_;
  std::thread thread_;
};

// Round-trips the whole index through the in-process registry over plain HTTP and back to the
// peer, checking the index digest at both ends. It then pushes the default single image to an
// in-process TLS registry trusted through SSL_CERT_DIR.
TEST_F(CopyTest, CopiesThroughOurOwnRegistryPlainAndTls) {
  auto peer = DockerRegistry::Start();
  ASSERT_TRUE(peer.ok()) << peer.error().message();
  PushIndex(peer->host(), "app:1");

  auto plain = OwnRegistry::Start(path::Join(dir_->path(), "own-plain"));
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  Error err =
      Copy(peer->host() + "/app:1", (*plain)->host() + "/app:1", {WithPlatform(std::nullopt)});
  ASSERT_FALSE(err) << err.message();
  err = Copy((*plain)->host() + "/app:1", peer->host() + "/back:1", {WithPlatform(std::nullopt)});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(testing::Sha256Digest(RawManifest(peer->host() + "/back:1")), index_.digest);
  EXPECT_EQ(testing::Sha256Digest(RawManifest((*plain)->host() + "/app:1")), index_.digest);

  std::string certs = path::Join(dir_->path(), "own-certs");
  std::string cert, key;
  ASSERT_NO_FATAL_FAILURE(MakeLoopbackCertificate(certs, &cert, &key));
  auto tls = OwnRegistry::Start(path::Join(dir_->path(), "own-tls"),
                                {localregistry::WithTLSFiles(cert, key)});
  ASSERT_TRUE(tls.ok()) << tls.error().message();
  setenv("SSL_CERT_DIR", certs.c_str(), 1);
  err = Copy(peer->host() + "/app:1", (*tls)->host() + "/app:1");
  unsetenv("SSL_CERT_DIR");
  ASSERT_FALSE(err) << err.message();
  // Fetching the amd64 child by digest from both index copies checks that child manifests survived
  // the round trip, not just the index.
  auto same = Identical((*plain)->host() + "/app@" + amd64_.digest,
                        peer->host() + "/back@" + amd64_.digest);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_TRUE(*same);
}

}  // namespace
}  // namespace drovo::registryclient

namespace drovo::registryclient {
namespace {

// The script destination first breaks its upload, then stops responding. The first error must name
// the failing PATCH URL. With a 300ms stall_timeout, the second must fail with a no-progress
// message instead of hanging.
TEST_F(CopyTest, FailingDestinationIsNamedAndStallsTimeOut) {
  auto src = DockerRegistry::Start();
  ASSERT_TRUE(src.ok()) << src.error().message();
  // A layer larger than the copy's pipe, so the download is still running when the upload dies.
  OciLayout layout(path::Join(dir_->path(), "big"));
  // 24 << 20 is 24 MiB. The bytes are computed from their index, so the layer is deterministic and
  // not all zeros.
  std::string big(24 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  OciDescriptor image = layout.AddImage(R"({"architecture":"amd64","os":"linux"})", {big});
  layout.Tag(image, "big");
  auto pushed = Skopeo({"copy", "--dest-tls-verify=false", "oci:" + layout.dir() + ":big",
                        "docker://" + src->host() + "/big:1"});
  ASSERT_TRUE(pushed.ok() && pushed->status.success());
  auto [fake, dst] = StartScriptRegistry("failing_destination.py");
  ASSERT_TRUE(fake.ok() && !dst.empty());

  Error err = Copy(src->host() + "/big:1", dst + "/dies:1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("failed to copy image: PATCH \"http://" + dst + "/upload/1\": ", 0),
            0u)
      << err.message();

  // A Transport with its default settings except stall_timeout, passed only to this second copy.
  Transport impatient;
  impatient.stall_timeout = std::chrono::milliseconds(300);
  err = Copy(src->host() + "/big:1", dst + "/stalls:1", {}, {WithTransport(impatient)});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("no progress for 300ms"), std::string::npos) << err.message();
}

}  // namespace
}  // namespace drovo::registryclient
