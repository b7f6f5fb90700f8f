/*
 * Tests for the local registry: its defaults and HTTP front, how option errors stop NewRegistry,
 * TLS set-up from a CA made with openssl, and HTTP limits reaching the server. Each test gets a
 * fresh temporary directory from the fixture and builds a registry. It hands the registry to
 * Served, which serves it on a free loopback port from a thread until its destructor shuts it
 * down. The checks drive the server from outside with curl, openssl and a raw socket, so those
 * programs must be available.
 */
#include "localregistry/registry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "ociregistry/http.h"

namespace drovo::localregistry {
namespace {

// Runs a program and returns its standard output; fails the test when it fails.
std::string Output(std::vector<std::string> argv) {
  // Both streams are piped so stderr can go into the failure message; a non-zero exit still
  // returns whatever stdout held, and only a start failure returns an empty string.
  ProcessOptions options;
  options.argv = std::move(argv);
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  Result<RunResult> result = RunProgram(Context::Background(), options);
  EXPECT_TRUE(result.ok()) << result.error().message();
  if (!result.ok()) return "";
  EXPECT_TRUE(result->status.success()) << options.argv[0] << ": " << result->stderr_text;
  return result->stdout_text;
}

// A registry served on 127.0.0.1:0 by a thread.
class Served {
 public:
  explicit Served(std::unique_ptr<Registry> registry) : registry_(std::move(registry)) {
    Result<UniqueFd> listener = ociregistry::ListenTcp("127.0.0.1:0");
    port_ = ociregistry::LocalAddress(listener->get())->substr(10);
    // The thread owns the listening socket and blocks in Serve until Shutdown; its result lands in
    // result_, which is read only after the join in the destructor.
    thread_ = std::thread(
        [this, fd = std::move(*listener)]() mutable { result_ = registry_->Serve(std::move(fd)); });
  }
  // Shutdown must succeed, and Serve must then have returned ErrServerClosed rather than any other
  // error; joining first puts the read of result_ after the thread's write.
  ~Served() {
    EXPECT_FALSE(registry_->Shutdown());
    thread_.join();
    EXPECT_TRUE(result_.Is(ociregistry::ErrServerClosed()));
  }
  const std::string& port() const { return port_; }

 private:
  std::unique_ptr<Registry> registry_;
  std::string port_;
  std::thread thread_;
  Error result_;
};

class LocalRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts in its own empty temporary directory, and Path names files inside it.
    tmp_ = std::make_unique<fs::TempDir>(std::move(*fs::TempDir::Make("localregistry-test")));
  }
  std::string Path(const std::string& rest) { return tmp_->path() + "/" + rest; }

  // A CA made by openssl: "rsa" or "ec".
  void MakeCA(const std::string& kind) {
    // A self-signed CA with an unencrypted key (-nodes), valid two days, written to ca.key and
    // ca.crt; a second call overwrites both.
    std::vector<std::string> argv = {
        "openssl", "req",         "-x509",   "-nodes",       "-days", "2",
        "-subj",   "/CN=test CA", "-keyout", Path("ca.key"), "-out",  Path("ca.crt")};
    if (kind == "rsa") {
      argv.insert(argv.end(), {"-newkey", "rsa:2048"});
    } else {
      argv.insert(argv.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    }
    Output(argv);
  }

  std::unique_ptr<fs::TempDir> tmp_;
};

TEST_F(LocalRegistryTest, DefaultConfigurationAndFront) {
  Result<std::unique_ptr<Registry>> registry = NewRegistry(Context::Background(), Path("store"));
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  const RegistryConfig& config = (*registry)->config();
  EXPECT_EQ(config.version, "0.1");
  EXPECT_EQ(config.root_directory, Path("store"));
  EXPECT_EQ(config.blob_descriptor_cache, "inmemory");
  EXPECT_FALSE(config.delete_enabled);
  EXPECT_TRUE(config.redirect_disable);
  EXPECT_EQ(config.http_addr, "127.0.0.1:5005");
  EXPECT_TRUE(config.tls_certificate.empty());

  Served served(std::move(*registry));
  std::string base = "http://127.0.0.1:" + served.port();
  // "/" answers on an empty directory, with no body.
  std::string root = Output({"curl", "-sS", "-i", base + "/"});
  EXPECT_NE(root.find("HTTP/1.1 200"), std::string::npos) << root;
  EXPECT_NE(root.find("Cache-Control: no-cache"), std::string::npos) << root;
  EXPECT_NE(root.find("Content-Length: 0"), std::string::npos) << root;
  std::string v2 = Output({"curl", "-sS", "-i", base + "/v2/"});
  EXPECT_NE(v2.find("X-Content-Type-Options: nosniff"), std::string::npos) << v2;
  // Deletion is refused.
  std::string del = Output({"curl", "-sS", "-w", "%{http_code}", "-X", "DELETE",
                            base + "/v2/a/manifests/sha256:" + std::string(64, '0')});
  EXPECT_NE(del.find("UNSUPPORTED"), std::string::npos) << del;
  // curl's -w appends the status code after the body, so the last three characters are the code.
  EXPECT_EQ(del.substr(del.size() - 3), "405");
}

TEST_F(LocalRegistryTest, OptionErrorsStopCreation) {
  Error boom = Error::New("boom");
  Result<std::unique_ptr<Registry>> r =
      NewRegistry(Context::Background(), Path("x"), {[&](RegistryConfig&) { return boom; }});
  // An option that returns an error makes NewRegistry return that very error.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), boom);

  r = NewRegistry(Context::Background(), Path("x"),
                  {WithTLS("h", Path("missing.crt"), Path("missing.key"), Path("tls"))});
  ASSERT_FALSE(r.ok());
  // rfind(prefix, 0) == 0 tests that the message starts with the prefix; a missing CA file fails
  // at reading, before any certificate work.
  EXPECT_EQ(r.error().message().rfind("while loading CA certificate: open ", 0), 0u)
      << r.error().message();
  fs::WriteFile(Path("junk.crt"), "junk");
  r = NewRegistry(Context::Background(), Path("x"),
                  {WithTLS("h", Path("junk.crt"), Path("junk.crt"), Path("tls"))});
  ASSERT_FALSE(r.ok());
  // A readable but unparsable PEM file gets the same prefix.
  EXPECT_EQ(r.error().message().rfind("while loading CA certificate: ", 0), 0u);
}

TEST_F(LocalRegistryTest, TlsAndPlainRegistriesShareTheDirectory) {
  // Runs once per CA key type; one store directory serves both registries, while each kind gets
  // its own TLS directory so files from the first round are not reused.
  for (const std::string kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    MakeCA(kind);
    std::string tls_dir = Path("tls-" + kind);
    Result<std::unique_ptr<Registry>> secure =
        NewRegistry(Context::Background(), Path("store"),
                    {WithTLS("registry.test", Path("ca.crt"), Path("ca.key"), tls_dir)});
    ASSERT_TRUE(secure.ok()) << secure.error().message();
    EXPECT_EQ((*secure)->config().tls_certificate, tls_dir + "/registry.crt");
    struct stat st;
    ASSERT_EQ(::stat(tls_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((tls_dir + "/registry.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The certificate's key follows the CA's, though ECDSA was asked for; it names the host.
    std::string text =
        Output({"openssl", "x509", "-noout", "-text", "-in", tls_dir + "/registry.crt"});
    EXPECT_NE(text.find(kind == "rsa" ? "rsaEncryption" : "id-ecPublicKey"), std::string::npos);
    EXPECT_NE(text.find("DNS:registry.test"), std::string::npos);

    Result<std::unique_ptr<Registry>> plain = NewRegistry(Context::Background(), Path("store"));
    // Both servers stay up until the end of this iteration, when their destructors shut them down
    // in reverse order.
    Served secure_served(std::move(*secure));
    Served plain_served(std::move(*plain));
    // Push a blob through the plain one, read it through the TLS one.
    std::string data = "shared " + kind;
    fs::WriteFile(Path("blob"), data);
    // sha256sum prints the hex digest and then the file name; cut and substr(0, 64) keep just the
    // 64 hex characters, dropping the newline.
    std::string digest =
        "sha256:" +
        Output({"sh", "-c", "sha256sum " + Path("blob") + " | cut -c1-64"}).substr(0, 64);
    // A POST carrying the whole blob and its digest is a single-request upload, answered with 201
    // Created on success.
    std::string code = Output(
        {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "--data-binary",
         "@" + Path("blob"),
         "http://127.0.0.1:" + plain_served.port() + "/v2/shared/blobs/uploads/?digest=" + digest});
    EXPECT_EQ(code, "201");
    std::string got =
        Output({"curl", "-sS", "--cacert", Path("ca.crt"), "--resolve",
                "registry.test:" + secure_served.port() + ":127.0.0.1",
                "https://registry.test:" + secure_served.port() + "/v2/shared/blobs/" + digest});
    EXPECT_EQ(got, data);
  }
}

}  // namespace
}  // namespace drovo::localregistry

namespace drovo::localregistry {
namespace {

TEST_F(LocalRegistryTest, HttpLimitsReachTheServer) {
  HttpLimits limits;
  // A 100 ms header time-out keeps the test short next to the 20 seconds the client is willing to
  // wait.
  limits.header_timeout = std::chrono::milliseconds(100);
  Result<std::unique_ptr<Registry>> registry =
      NewRegistry(Context::Background(), Path("store"), {WithHttpLimits(limits)});
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  EXPECT_EQ((*registry)->config().http_limits.header_timeout, limits.header_timeout);
  Served served(std::move(*registry));
  // A client that connects and says nothing is closed after the header time-out.
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(served.port())));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // SO_RCVTIMEO bounds the wait: if the server never closes, recv returns -1 after 20 seconds
  // instead of hanging, and the expectation fails.
  timeval limit{20, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  // recv returning 0 means the server closed the connection in an orderly way.
  EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0) << "the server should have closed";
}

}  // namespace
}  // namespace drovo::localregistry
