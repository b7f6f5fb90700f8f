// The mirror with real peers: upstreams are docker-registry instances on loopback addresses,
// filled with skopeo; clients are skopeo (reaching the mirror host names through the mirror as
// their HTTP proxy) and curl (with the Host header set).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "docker_registry.h"
#include "mirror/mirror.h"
#include "oci_layout.h"
#include "ociregistry/http.h"
#include "ociregistry/route.h"
#include "run_program.h"

namespace drovo::mirror {
namespace {

using drovo::testing::DockerRegistry;
using drovo::testing::DockerRegistryOptions;
using drovo::testing::OciDescriptor;
using drovo::testing::OciLayout;
using drovo::testing::ProgramOptions;
using drovo::testing::ProgramResult;
using drovo::testing::RunProgram;

std::string Pseudorandom(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint64_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// A mirror served by a thread of the test, shut down when destroyed.
class ServedMirror {
 public:
  explicit ServedMirror(Config config) : mirror_(Mirrorhold::New(Context::Background(), config)) {
    thread_ = std::thread([this] { served_ = mirror_->Serve(); });
    Result<std::string> address = mirror_->WaitListening();
    EXPECT_TRUE(address.ok()) << address.error().message();
    if (address.ok()) address_ = *address;
  }
  ~ServedMirror() {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
    (void)mirror_->Shutdown(ctx);
    cancel();
    thread_.join();
    EXPECT_FALSE(served_) << served_.message();
  }
  const std::string& address() const { return address_; }
  std::string port() const { return address_.substr(address_.rfind(':') + 1); }
  Mirrorhold& mirror() { return *mirror_; }
  // The name a client uses for the cache of `upstream_host`.
  std::string HostFor(const std::string& upstream_host) const {
    return upstream_host + ".127.0.0.1.nip.io:" + port();
  }

 private:
  std::unique_ptr<Mirrorhold> mirror_;
  std::thread thread_;
  std::string address_;
  Error served_;
};

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-mirror-test-");
    ASSERT_TRUE(dir.ok());
    dir_.emplace(std::move(*dir));
  }
  std::string Path(const std::string& name) const { return path::Join(dir_->path(), name); }

  // skopeo with the mirror as its HTTP proxy (the wildcard names resolve to it that way).
  ProgramResult Skopeo(const ServedMirror& mirror, std::vector<std::string> args) {
    ProgramOptions options;
    options.env["HTTP_PROXY"] = "http://" + mirror.address();
    options.env["http_proxy"] = std::nullopt;
    options.env["NO_PROXY"] = "";
    options.env["REGISTRY_AUTH_FILE"] = Path("auth.json");
    return RunProgram("skopeo", args, options);
  }
  ProgramResult Push(const std::string& layout, const std::string& tag, const std::string& dest,
                     const std::string& creds = "") {
    std::vector<std::string> args = {"copy", "--preserve-digests", "--dest-tls-verify=false"};
    if (!creds.empty()) args.insert(args.end(), {"--dest-creds", creds});
    args.insert(args.end(), {"oci:" + layout + ":" + tag, "docker://" + dest});
    ProgramOptions options;
    options.env["REGISTRY_AUTH_FILE"] = Path("auth.json");
    return RunProgram("skopeo", args, options);
  }
  // curl against the mirror with `host` as the Host header; returns "<status>\n<body>".
  ProgramResult Curl(const ServedMirror& mirror, const std::string& host, const std::string& path,
                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-s", "-H", "Host: " + host, "-w", "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("http://" + mirror.address() + path);
    return RunProgram("curl", args);
  }
  static std::string StatusOf(const ProgramResult& r) {
    return r.out.substr(r.out.rfind('\n') + 1);
  }
  static std::string BodyOf(const ProgramResult& r) { return r.out.substr(0, r.out.rfind('\n')); }

  // An image of `layers` layers (distinct contents from `seed`) in a new layout, tagged `tag`.
  std::vector<OciDescriptor> MakeImage(const std::string& layout, const std::string& tag,
                                       int layers, size_t layer_size, uint32_t seed,
                                       std::vector<std::string> shared = {}) {
    OciLayout l(layout);
    std::vector<std::string> contents = std::move(shared);
    for (int i = 0; i < layers; ++i) contents.push_back(Pseudorandom(layer_size, seed + i));
    std::string config = Sprintf(R"({"architecture":"amd64","os":"linux","seed":%d})", seed);
    OciDescriptor image = l.AddImage(config, contents);
    l.Tag(image, tag);
    std::vector<OciDescriptor> out = {image};
    for (const std::string& c : contents) {
      out.push_back({"", drovo::testing::Sha256Digest(c), c.size(), ""});
    }
    return out;
  }

  static bool BlobStored(const std::string& root, const std::string& digest) {
    std::string hex = digest.substr(7);
    return fs::Exists(root + "/docker/registry/v2/blobs/sha256/" + hex.substr(0, 2) + "/" + hex +
                      "/data");
  }

  std::optional<fs::TempDir> dir_;
};

std::string Htpasswd(const std::string& user, const std::string& password) {
  ProgramResult r =
      RunProgram("python3", {"-c", Sprintf("import crypt; print('%s:' + crypt.crypt('%s', "
                                           "crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))",
                                           user, password)});
  EXPECT_TRUE(r.success()) << r.output();
  return r.out;
}

TEST_F(MirrorTest, PullThroughCachesAndServesWhenTheUpstreamIsDown) {
  std::string htpasswd = Path("htpasswd");
  ASSERT_FALSE(fs::WriteFile(htpasswd, Htpasswd("puller", "s3cret")));
  auto started = DockerRegistry::Start({.htpasswd_file = htpasswd, .host = "127.0.0.2"});
  ASSERT_TRUE(started.ok()) << started.error().message();
  std::optional<DockerRegistry> upstream(std::move(*started));
  std::vector<OciDescriptor> image = MakeImage(Path("layout"), "v1", 4, 300000, 1);
  ProgramResult pushed =
      Push(Path("layout"), "v1", upstream->host() + "/lib/app:v1", "puller:s3cret");
  ASSERT_TRUE(pushed.success()) << pushed.output();

  std::string dir = Path("mirror");
  ServedMirror served({.Address = "127.0.0.1:0",
                       .Dir = dir,
                       .NoDockerHub = true,
                       .LogLevel = "panic",
                       .MirrorURLs = {"http://puller:s3cret@" + upstream->host()}});
  std::string ref = "docker://" + served.HostFor("127.0.0.2") + "/lib/app:v1";
  ProgramResult first =
      Skopeo(served, {"copy", "--src-tls-verify=false", ref, "oci:" + Path("out1") + ":v1"});
  ASSERT_TRUE(first.success()) << first.output();
  std::string root = path::Join(dir, "127.0.0.2");
  for (size_t i = 1; i < image.size(); ++i) {
    EXPECT_TRUE(BlobStored(root, image[i].digest)) << image[i].digest;
  }
  EXPECT_TRUE(BlobStored(root, image[0].digest));
  EXPECT_TRUE(fs::Exists(root + "/docker/registry/v2/repositories/lib/app/_manifests/tags/v1/"
                                "current/link"));

  // A path prefix of the upstream URL is put in front of every repository.
  {
    ServedMirror prefixed({.Address = "127.0.0.1:0",
                           .Dir = Path("prefixed"),
                           .NoDockerHub = true,
                           .LogLevel = "panic",
                           .MirrorURLs = {"http://puller:s3cret@" + upstream->host() + "/lib"}});
    ProgramResult manifest = Curl(prefixed, prefixed.HostFor("127.0.0.2"), "/v2/app/manifests/v1",
                                  {"-H", "Accept: application/vnd.oci.image.manifest.v1+json"});
    EXPECT_EQ(StatusOf(manifest), "200") << manifest.output();
    EXPECT_EQ(drovo::testing::Sha256Digest(BodyOf(manifest)), image[0].digest);
  }

  // Tags are listed by the upstream while it answers (v9 was never pulled), then from the cache.
  ASSERT_TRUE(
      Push(Path("layout"), "v1", upstream->host() + "/lib/app:v9", "puller:s3cret").success());
  ProgramResult listed = Curl(served, served.HostFor("127.0.0.2"), "/v2/lib/app/tags/list");
  EXPECT_EQ(BodyOf(listed), "{\"name\":\"lib/app\",\"tags\":[\"v1\",\"v9\"]}\n") << listed.output();

  upstream.reset();  // the upstream goes away
  ProgramResult cached = Curl(served, served.HostFor("127.0.0.2"), "/v2/lib/app/tags/list");
  EXPECT_EQ(BodyOf(cached), R"({"name":"lib/app","tags":["v1"]})") << cached.output();
  ProgramResult second =
      Skopeo(served, {"copy", "--src-tls-verify=false", ref, "oci:" + Path("out2") + ":v1"});
  ASSERT_TRUE(second.success()) << second.output();
  ProgramResult by_digest =
      Skopeo(served, {"inspect", "--raw", "--tls-verify=false",
                      "docker://" + served.HostFor("127.0.0.2") + "/lib/app@" + image[0].digest});
  EXPECT_TRUE(by_digest.success()) << by_digest.output();
  // Content never seen is not there to serve.
  ProgramResult unseen = Curl(served, served.HostFor("127.0.0.2"), "/v2/lib/app/manifests/v2");
  EXPECT_EQ(StatusOf(unseen), "404");

  // The reference registry reads what the cache stored.
  auto reader = DockerRegistry::Start({.root = root});
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  ProgramResult again = RunProgram(
      "skopeo", {"copy", "--src-tls-verify=false", "docker://" + reader->host() + "/lib/app:v1",
                 "oci:" + Path("out3") + ":v1"});
  EXPECT_TRUE(again.success()) << again.output();
}

TEST_F(MirrorTest, AnUnreachableUpstreamDoesNotStopTheMirror) {
  int port = drovo::testing::FreeLoopbackPort();
  ServedMirror served({.Address = "127.0.0.1:0",
                       .Dir = Path("mirror"),
                       .NoDockerHub = true,
                       .LogLevel = "panic",
                       .MirrorURLs = {Sprintf("http://127.0.0.2:%d", port)}});
  EXPECT_EQ(StatusOf(Curl(served, served.address(), "/")), "200");
  ProgramResult manifest = Curl(served, served.HostFor("127.0.0.2"), "/v2/x/manifests/1");
  EXPECT_EQ(StatusOf(manifest), "404") << manifest.output();
  ProgramResult blob = Curl(served, served.HostFor("127.0.0.2"),
                            "/v2/x/blobs/" + drovo::testing::Sha256Digest("nothing"));
  EXPECT_EQ(StatusOf(blob), "503") << blob.output();
}

TEST_F(MirrorTest, ConcurrentClientsOfOneUncachedLayerShareOneFetch) {
  auto upstream = DockerRegistry::Start({.host = "127.0.0.2"});
  ASSERT_TRUE(upstream.ok()) << upstream.error().message();
  std::vector<OciDescriptor> image = MakeImage(Path("layout"), "big", 1, 64 << 20, 7);
  ASSERT_TRUE(Push(Path("layout"), "big", upstream->host() + "/big:1").success());
  ServedMirror served({.Address = "127.0.0.1:0",
                       .Dir = Path("mirror"),
                       .NoDockerHub = true,
                       .LogLevel = "panic",
                       .MirrorURLs = {"http://" + upstream->host()}});
  const std::string layer = image[1].digest;
  constexpr int kClients = 32;
  std::vector<std::thread> clients;
  std::vector<ProgramResult> results(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      results[i] = RunProgram("sh", {"-c", "curl -sf -H \"Host: $1\" \"$2\" | sha256sum", "sh",
                                     served.HostFor("127.0.0.2"),
                                     "http://" + served.address() + "/v2/big/blobs/" + layer});
    });
  }
  for (auto& c : clients) c.join();
  for (const ProgramResult& r : results) {
    ASSERT_TRUE(r.success()) << r.output();
    EXPECT_EQ("sha256:" + r.out.substr(0, 64), layer);
  }
  EXPECT_EQ(served.mirror().BlobFetches("127.0.0.2"), 1u);
}

TEST_F(MirrorTest, WritableRegistryAndGarbageCollection) {
  std::string dir = Path("mirror");
  ServedMirror served({.Address = "127.0.0.1:0",
                       .Dir = dir,
                       .NoDockerHub = true,
                       .WritableEndpoint = true,
                       .LogLevel = "panic"});
  std::string shared = Pseudorandom(100000, 99);
  std::vector<OciDescriptor> kept = MakeImage(Path("a"), "1", 2, 50000, 10, {shared});
  std::vector<OciDescriptor> dropped = MakeImage(Path("b"), "1", 2, 50000, 20, {shared});
  ASSERT_TRUE(Push(Path("a"), "1", served.address() + "/kept:1").success());
  ASSERT_TRUE(Push(Path("b"), "1", served.address() + "/dropped:1").success());
  std::string root = path::Join(dir, "127.0.0.1.nip.io");
  ASSERT_TRUE(BlobStored(root, dropped[2].digest));

  // /gc addressed to a name the mirror does not know.
  EXPECT_EQ(StatusOf(Curl(served, "unknown.example:1", "/gc")), "404");
  ProgramResult deleted = Curl(served, served.address(),
                               "/v2/dropped/manifests/" + dropped[0].digest, {"-X", "DELETE"});
  ASSERT_EQ(StatusOf(deleted), "202") << deleted.output();
  ProgramResult gc = Curl(served, served.address(), "/gc");
  ASSERT_EQ(StatusOf(gc), "200") << gc.output();
  EXPECT_FALSE(BlobStored(root, dropped[0].digest));  // the manifest itself
  EXPECT_FALSE(BlobStored(root, dropped[2].digest));
  EXPECT_FALSE(BlobStored(root, dropped[3].digest));
  for (const OciDescriptor& d : kept) EXPECT_TRUE(BlobStored(root, d.digest)) << d.digest;
  EXPECT_TRUE(BlobStored(root, dropped[1].digest));  // the layer both images share
  ProgramResult pulled = RunProgram(
      "skopeo", {"copy", "--src-tls-verify=false", "docker://" + served.address() + "/kept:1",
                 "oci:" + Path("out") + ":1"});
  EXPECT_TRUE(pulled.success()) << pulled.output();
}

TEST_F(MirrorTest, RoutingAndConfigurationFiles) {
  auto first = DockerRegistry::Start({.host = "127.0.0.2"});
  auto second = DockerRegistry::Start({.host = "127.0.0.3"});
  ASSERT_TRUE(first.ok() && second.ok());
  ServedMirror served(
      {.Address = "127.0.0.1:0",
       .Dir = Path("mirror"),
       .NoDockerHub = true,
       .WritableEndpoint = true,
       .LogLevel = "panic",
       .MirrorURLs = {"http://" + second->host() + "?aliases=second.example|second.example:5000",
                      "http://" + first->host()}});
  std::string suffix = "127.0.0.1.nip.io:" + served.port();
  ProgramResult conf = Curl(served, served.address(), "/registries.conf");
  EXPECT_EQ(BodyOf(conf),
            "unqualified-search-registries = [\"docker.io\"]\n"
            "\n[[registry]]\nprefix = \"" +
                first->host() +
                "\"\ninsecure = true\n"
                "location = \"127.0.0.2." +
                suffix +
                "\"\n"
                "\n[[registry]]\nprefix = \"second.example\"\ninsecure = true\n"
                "location = \"127.0.0.3." +
                suffix +
                "\"\n"
                "\n[[registry]]\nprefix = \"second.example:5000\"\ninsecure = true\n"
                "location = \"127.0.0.3." +
                suffix + "\"\n\n");
  EXPECT_EQ(BodyOf(Curl(served, served.address(), "/buildkitd.toml")),
            "\n[registry.\"" + first->host() + "\"]\n    mirrors = [\"127.0.0.2." + suffix +
                "\"]\n\n[registry.\"127.0.0.2." + suffix +
                "\"]\n    http = true\n"
                "\n[registry.\"second.example\"]\n    mirrors = [\"127.0.0.3." +
                suffix + "\"]\n\n[registry.\"127.0.0.3." + suffix +
                "\"]\n    http = true\n"
                "\n[registry.\"second.example:5000\"]\n    mirrors = [\"127.0.0.3." +
                suffix + "\"]\n\n");
  EXPECT_EQ(BodyOf(Curl(served, served.address(), "/daemon.json")),
            "{\n    \"registry-mirrors\": [\n        \"http://127.0.0.2." + suffix +
                "\",\n        \"http://127.0.0.3." + suffix + "\"\n    ]\n}\n");

  EXPECT_EQ(StatusOf(Curl(served, served.address(), "/x", {"-X", "CONNECT"})), "405");
  EXPECT_EQ(StatusOf(Curl(served, served.address(), "/foo")), "404");
  EXPECT_EQ(StatusOf(Curl(served, served.address(), "/register")), "404");
  // /gc names a registry directly (a pull-through one has nothing to collect).
  EXPECT_EQ(StatusOf(Curl(served, "127.0.0.2:" + served.port(), "/gc")), "200");
  EXPECT_EQ(StatusOf(Curl(served, "nothing.example:1", "/v2/")), "404");
  EXPECT_EQ(StatusOf(Curl(served, served.HostFor("127.0.0.3"), "/v2/")), "200");
  // The writable registry takes no push through a pull-through name.
  ProgramResult refused =
      Curl(served, served.HostFor("127.0.0.3"), "/v2/x/blobs/uploads/", {"-X", "POST"});
  EXPECT_EQ(StatusOf(refused), "405") << refused.output();
}

std::string Base64(std::string_view data, bool url) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  if (url) {
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

// The token service of a registry with token authentication: checks Basic credentials and
// signs a JWT (RS256, the certificate in its x5c header) granting the scopes asked for.
class TokenService {
 public:
  TokenService(const std::string& cert_file, const std::string& key_file, std::string user,
               std::string password)
      : user_(std::move(user)), password_(std::move(password)) {
    std::string pem = *fs::ReadFile(cert_file);
    std::unique_ptr<BIO, void (*)(BIO*)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free_all);
    std::unique_ptr<X509, void (*)(X509*)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    unsigned char* der = nullptr;
    int len = i2d_X509(cert.get(), &der);
    cert_der_ = std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    std::string key_pem = *fs::ReadFile(key_file);
    std::unique_ptr<BIO, void (*)(BIO*)> key_bio(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free_all);
    key_.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    auto server = ociregistry::HttpServer::New(
        [this](ociregistry::Request& request, ociregistry::Response& response) {
          Handle(request, response);
        },
        std::nullopt);
    server_ = std::move(*server);
    auto listener = ociregistry::ListenTcp("127.0.0.1:0");
    address_ = *ociregistry::LocalAddress(listener->get());
    thread_ = std::thread(
        [this, fd = std::move(*listener)]() mutable { (void)server_->Serve(std::move(fd)); });
  }
  ~TokenService() {
    (void)server_->Shutdown(Context::Background());
    thread_.join();
  }
  std::string realm() const { return "http://" + address_ + "/token"; }
  int granted() const { return granted_.load(); }
  int refused() const { return refused_.load(); }

 private:
  void Handle(ociregistry::Request& request, ociregistry::Response& response) {
    std::string expected = "Basic " + Base64(user_ + ":" + password_, false);
    if (request.Header("Authorization") != expected) {
      ++refused_;
      response.status = 401;
      return;
    }
    std::string access = "[";
    std::string_view target = request.target;
    for (size_t at = target.find("scope="); at != std::string_view::npos;
         at = target.find("scope=", at + 1)) {
      std::string scope;
      size_t end = target.find('&', at);
      ociregistry::PercentDecode(
          target.substr(at + 6,
                        end == std::string_view::npos ? std::string_view::npos : end - at - 6),
          true, scope);
      // repository:<name>:<actions>
      size_t first = scope.find(':'), last = scope.rfind(':');
      std::string actions;
      for (const std::string& a : {std::string("pull"), std::string("push")}) {
        if (scope.substr(last + 1).find(a) != std::string::npos) {
          actions += (actions.empty() ? "\"" : ",\"") + a + "\"";
        }
      }
      if (access.size() > 1) access += ",";
      access += Sprintf(R"({"type":"%s","name":"%s","actions":[%s]})", scope.substr(0, first),
                        scope.substr(first + 1, last - first - 1), actions);
    }
    access += "]";
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::string header =
        Sprintf(R"({"typ":"JWT","alg":"RS256","x5c":["%s"]})", Base64(cert_der_, false));
    std::string claims =
        Sprintf(R"({"iss":"mirror-test-issuer","sub":"%s","aud":"mirror-test","exp":%d,"nbf":%d,)"
                R"("iat":%d,"jti":"%d","access":%s})",
                user_, now + 300, now - 10, now, granted_.load(), access);
    std::string signing_input = Base64(header, true) + "." + Base64(claims, true);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    size_t sig_len = 0;
    EVP_DigestSign(md.get(), nullptr, &sig_len,
                   reinterpret_cast<const unsigned char*>(signing_input.data()),
                   signing_input.size());
    std::string signature(sig_len, '\0');
    EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &sig_len,
                   reinterpret_cast<const unsigned char*>(signing_input.data()),
                   signing_input.size());
    signature.resize(sig_len);
    ++granted_;
    response.SetHeader("Content-Type", "application/json");
    response.body = Sprintf(R"({"token":"%s","expires_in":300})",
                            signing_input + "." + Base64(signature, true));
  }

  std::string user_, password_;
  std::string cert_der_;
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<ociregistry::HttpServer> server_;
  std::string address_;
  std::thread thread_;
  std::atomic<int> granted_{0};
  std::atomic<int> refused_{0};
};

TEST_F(MirrorTest, BearerTokensFromTheUpstreamsTokenService) {
  std::string cert = Path("token.pem"), key = Path("token-key.pem");
  ProgramResult made =
      RunProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                             "-out", cert, "-days", "1", "-subj", "/CN=mirror-test-issuer"});
  ASSERT_TRUE(made.success()) << made.output();
  TokenService tokens(cert, key, "robot", "t0ken");
  auto upstream = DockerRegistry::Start(
      {.host = "127.0.0.5",
       .extra_config = Sprintf("auth:\n  token:\n    realm: %s\n    service: mirror-test\n"
                               "    issuer: mirror-test-issuer\n    rootcertbundle: %s\n",
                               tokens.realm(), cert)});
  ASSERT_TRUE(upstream.ok()) << upstream.error().message();
  std::vector<OciDescriptor> image = MakeImage(Path("layout"), "v1", 2, 20000, 50);
  ProgramResult pushed =
      Push(Path("layout"), "v1", upstream->host() + "/lib/app:v1", "robot:t0ken");
  ASSERT_TRUE(pushed.success()) << pushed.output();
  int granted_before = tokens.granted();

  ServedMirror served({.Address = "127.0.0.1:0",
                       .Dir = Path("mirror"),
                       .NoDockerHub = true,
                       .LogLevel = "panic",
                       .MirrorURLs = {"http://robot:t0ken@" + upstream->host()}});
  ProgramResult pulled = Skopeo(served, {"copy", "--src-tls-verify=false",
                                         "docker://" + served.HostFor("127.0.0.5") + "/lib/app:v1",
                                         "oci:" + Path("out") + ":v1"});
  ASSERT_TRUE(pulled.success()) << pulled.output();
  EXPECT_GT(tokens.granted(), granted_before);
  EXPECT_EQ(tokens.refused(), 0);
  EXPECT_TRUE(BlobStored(Path("mirror/127.0.0.5"), image[1].digest));
}

// The program: credentials given in its mirrors file reach the upstream but no log line.
TEST_F(MirrorTest, ProgramKeepsCredentialsOutOfItsLog) {
  std::string htpasswd = Path("htpasswd");
  ASSERT_FALSE(fs::WriteFile(htpasswd, Htpasswd("puller", "s3cretword")));
  auto upstream = DockerRegistry::Start({.htpasswd_file = htpasswd, .host = "127.0.0.2"});
  ASSERT_TRUE(upstream.ok()) << upstream.error().message();
  std::vector<OciDescriptor> image = MakeImage(Path("layout"), "v1", 1, 1000, 60);
  ASSERT_TRUE(
      Push(Path("layout"), "v1", upstream->host() + "/p/app:v1", "puller:s3cretword").success());
  int dead_port = drovo::testing::FreeLoopbackPort();
  ASSERT_FALSE(fs::WriteFile(
      Path("mirrors"), "# upstreams\nhttp://puller:s3cretword@" + upstream->host() +
                           "\nhttp://other:hiddenword@127.0.0.3:" + std::to_string(dead_port) +
                           "\n"));
  int port = drovo::testing::FreeLoopbackPort();
  ProcessOptions options;
  options.argv = {"sh",
                  "-c",
                  "exec \"$0\" \"$@\" >\"$OUT\" 2>\"$ERR\"",
                  MIRRORHOLD,
                  "--address",
                  Sprintf("127.0.0.1:%d", port),
                  "--dir",
                  Path("mirror"),
                  "--no-docker-hub",
                  "--mirrors-from",
                  Path("mirrors"),
                  "--log-level",
                  "debug"};
  options.env = Environ();
  options.env->push_back("OUT=" + Path("out"));
  options.env->push_back("ERR=" + Path("err"));
  Result<Process> program = Process::Start(Context::Background(), options);
  ASSERT_TRUE(program.ok()) << program.error().message();
  ASSERT_TRUE(drovo::testing::WaitForPort(port));
  ProgramResult manifest = RunProgram(
      "curl", {"-sf", "-o", "/dev/null", "-H", Sprintf("Host: 127.0.0.2.127.0.0.1.nip.io:%d", port),
               Sprintf("http://127.0.0.1:%d/v2/p/app/blobs/%s", port, image[1].digest)});
  EXPECT_TRUE(manifest.success()) << manifest.output();
  RunProgram("curl",
             {"-s", "-o", "/dev/null", "-H", Sprintf("Host: 127.0.0.3.127.0.0.1.nip.io:%d", port),
              Sprintf("http://127.0.0.1:%d/v2/p/app/manifests/v1", port)});
  program->Signal(SIGTERM);
  Result<ExitStatus> status = program->Wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success()) << status->String();
  EXPECT_EQ(*fs::ReadFile(Path("out")), Sprintf("listening on 127.0.0.1:%d\n", port));
  std::string log = *fs::ReadFile(Path("err"));
  EXPECT_NE(log.find("cached blob"), std::string::npos) << log;
  EXPECT_NE(log.find("puller:xxxxx@"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cretword"), std::string::npos) << log;
  EXPECT_EQ(log.find("hiddenword"), std::string::npos) << log;
}

// A TLS upstream on the https port of another loopback address, registered through /register.
TEST_F(MirrorTest, RegisterAddsAnUpstreamThatThenServes) {
  std::string cert = Path("cert.pem"), key = Path("key.pem");
  ProgramResult made =
      RunProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                             "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.4", "-addext",
                             "subjectAltName=IP:127.0.0.4"});
  ASSERT_TRUE(made.success()) << made.output();
  std::string htpasswd = Path("htpasswd");
  ASSERT_FALSE(fs::WriteFile(htpasswd, Htpasswd("reg", "pa55")));
  auto upstream = DockerRegistry::Start({.htpasswd_file = htpasswd,
                                         .tls_cert_file = cert,
                                         .tls_key_file = key,
                                         .host = "127.0.0.4",
                                         .port = 443});
  if (!upstream.ok()) GTEST_SKIP() << "no https port on 127.0.0.4: " << upstream.error().message();
  MakeImage(Path("layout"), "v1", 2, 10000, 40);
  // skopeo trusts the *.crt files of a directory.
  ASSERT_FALSE(fs::MkdirAll(Path("certs")));
  ASSERT_FALSE(fs::CopyFile(cert, Path("certs/ca.crt")));
  ProgramResult pushed = RunProgram(
      "skopeo", {"copy", "--preserve-digests", "--dest-cert-dir", Path("certs"), "--dest-creds",
                 "reg:pa55", "oci:" + Path("layout") + ":v1", "docker://127.0.0.4/r/app:v1"});
  ASSERT_TRUE(pushed.success()) << pushed.output();
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);

  ServedMirror served(
      {.Address = "127.0.0.1:0", .Dir = Path("mirror"), .NoDockerHub = true, .LogLevel = "panic"});
  std::string host = served.HostFor("127.0.0.4");
  EXPECT_EQ(StatusOf(Curl(served, host, "/v2/r/app/manifests/v1")), "404");
  ProgramResult wrong = Curl(served, host, "/register", {"-u", "reg:wrong"});
  EXPECT_EQ(StatusOf(wrong), "200") << wrong.output();  // the base path answers 401 to anyone
  ProgramResult registered = Curl(served, host, "/register", {"-u", "reg:pa55"});
  EXPECT_EQ(StatusOf(registered), "200") << registered.output();
  ProgramResult again = Curl(served, host, "/register", {"-u", "reg:pa55"});
  EXPECT_EQ(StatusOf(again), "200") << again.output();
  ProgramResult pulled =
      Skopeo(served, {"copy", "--src-tls-verify=false", "docker://" + host + "/r/app:v1",
                      "oci:" + Path("out") + ":v1"});
  EXPECT_TRUE(pulled.success()) << pulled.output();
  EXPECT_TRUE(fs::IsDir(Path("mirror/127.0.0.4/docker/registry/v2/repositories/r/app")));
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace drovo::mirror
