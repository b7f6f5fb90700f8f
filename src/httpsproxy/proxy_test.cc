/*
 * Exercises Proxy end to end over real loopback sockets. Test servers stand in as targets, and raw
 * clients write the CONNECT requests by hand. Each test checks afterwards that the open descriptor
 * and thread counts are back at their starting values. The cases cover routing through the hijack
 * table, closes in both directions, error answers, dial timeouts, graceful shutdown, bind
 * failures, a concurrent stress mix, and curl reaching a TLS server under a name only the table
 * knows. Each test body sits in its own scope so the proxy and servers are destroyed before
 * ExpectNoLeaks counts.
 */
#include "httpsproxy/proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "mtls/mtls.h"
#include "run_program.h"
#include "test_servers.h"

namespace drovo::httpsproxy {
namespace {

using namespace std::chrono_literals;
using testing::DialTcp;
using testing::EchoHandler;
using testing::ReadAll;
using testing::ReadN;
using testing::ReadUntil;
using testing::TcpServer;
using testing::WriteAll;

// The tunnel acknowledgment uses HTTP/1.0 although requests use 1.1; heads are compared to it
// whole, blank line included.
constexpr std::string_view kEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

// Port 0 lets tests run side by side without port clashes. A null result makes callers'
// ASSERT_TRUE stop the test.
std::unique_ptr<Proxy> StartProxy(ProxyOptions options = {}) {
  auto proxy = Proxy::Start("127.0.0.1:0", options);
  EXPECT_TRUE(proxy.ok()) << proxy.error().message();
  return proxy.ok() ? std::move(*proxy) : nullptr;
}

// Opens a tunnel to `authority`; returns the connection and the proxy's answer head.
std::pair<UniqueFd, std::string> Connect(const Proxy& proxy, const std::string& authority,
                                         std::string_view extra = {}) {
  UniqueFd fd = DialTcp(proxy.Addr());
  // Any extra bytes go out in the same write as the request head, so they arrive before the proxy
  // has dialed the target.
  WriteAll(fd.get(), "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n" +
                         std::string(extra));
  std::string head = ReadUntil(fd.get(), "\r\n\r\n");
  return {std::move(fd), head};
}

// The answer head and body of a request that is not a tunnel.
struct Answer {
  std::string head;
  std::string body;
};
// Only Content-Length bodies are read. The offset 16 is the length of "Content-Length: ", and
// stoul stops at "\r". For example, "Content-Length: 42\r\n" reads 42 bytes.
Answer ReadAnswer(int fd) {
  Answer answer{ReadUntil(fd, "\r\n\r\n"), ""};
  size_t pos = answer.head.find("Content-Length: ");
  if (pos != std::string::npos) {
    answer.body = ReadN(fd, std::stoul(answer.head.substr(pos + 16)));
  }
  return answer;
}

class ProxyTest : public ::testing::Test {
 protected:
  // Sanitizer runtimes start a helper thread with the first thread of the process: let that
  // happen before the counts are taken.
  static void SetUpTestSuite() {
    std::thread([] {}).join();
  }
  void SetUp() override {
    // With SIGPIPE ignored, writing to a socket the proxy closed returns an error instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    fds_before_ = testing::OpenFdCount();
    threads_before_ = testing::ThreadCount();
  }
  // Nothing the proxy opened survives it.
  void ExpectNoLeaks() {
    EXPECT_EQ(testing::OpenFdCount(), fds_before_);
    EXPECT_EQ(testing::ThreadCount(), threads_before_);
  }
  int fds_before_ = 0;
  int threads_before_ = 0;
};

TEST_F(ProxyTest, TunnelsToHijackedOrRequestedTarget) {
  {
    // The two targets greet with different letters, so the first line shows which route a tunnel
    // took.
    TcpServer a(EchoHandler("a")), b(EchoHandler("b"));
    auto proxy = StartProxy();
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->Addr().starts_with("127.0.0.1:"));
    EXPECT_NE(proxy->Addr(), "127.0.0.1:0");
    proxy->Hijack("registry.test:443", a.addr());
    proxy->Hijack("registry.test", b.addr());

    auto greeting = [&](const std::string& authority) {
      auto [fd, head] = Connect(*proxy, authority);
      EXPECT_EQ(head, kEstablished) << authority;
      return ReadUntil(fd.get(), "\n");
    };
    EXPECT_EQ(greeting("registry.test:443"), "a\n");  // host:port wins over the bare host
    // There is no "registry.test:5000" entry, so the lookup falls back to the bare host
    // "registry.test", which maps to b.
    EXPECT_EQ(greeting("registry.test:5000"), "b\n");
    EXPECT_EQ(greeting(b.addr()), "b\n");                                 // not hijacked
    // localhost is not in the table, so the proxy looks the name up and dials it itself.
    EXPECT_EQ(greeting("localhost:" + std::to_string(a.port())), "a\n");  // name looked up
    proxy->Hijack("registry.test:443", b.addr());
    EXPECT_EQ(greeting("registry.test:443"), "b\n");  // replaced

    // Bytes sent right behind the request reach the target first, then the tunnel echoes.
    auto [fd, head] = Connect(*proxy, a.addr(), "early ");
    EXPECT_EQ(head, kEstablished);
    EXPECT_EQ(ReadUntil(fd.get(), "\n"), "a\n");
    EXPECT_EQ(ReadN(fd.get(), 6), "early ");
    // Every seventh byte varies, so a dropped or reordered chunk changes the comparison.
    std::string big(1 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    // Writing runs on its own thread while this thread reads the echo. Writing 1 MiB first could
    // fill both socket buffers and stall.
    std::thread writer([&, fd = fd.get()] { WriteAll(fd, big); });
    EXPECT_EQ(ReadN(fd.get(), big.size()), big);
    writer.join();
  }
  ExpectNoLeaks();
}

TEST_F(ProxyTest, ClosingEitherSideClosesTheOther) {
  {
    std::atomic<int> target_saw_eof{0};
    // The handler returns right after writing, so the client's ReadAll ending shows the target's
    // close was passed on.
    TcpServer closes_at_once([](int fd) { WriteAll(fd, "bye"); });
    TcpServer waits_for_eof([&](int fd) {
      if (testing::PeerClosed(fd)) ++target_saw_eof;
    });
    auto proxy = StartProxy();

    auto [client, head] = Connect(*proxy, closes_at_once.addr());
    EXPECT_EQ(head, kEstablished);
    EXPECT_EQ(ReadAll(client.get()), "bye");  // target closed: the client sees the end

    auto [client2, head2] = Connect(*proxy, waits_for_eof.addr());
    EXPECT_EQ(head2, kEstablished);
    client2.reset();  // client closed: the target sees the end
    // Polls for up to 200 × 10 ms = 2 s for the target to see the end.
    for (int i = 0; i < 200 && target_saw_eof == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(target_saw_eof, 1);
  }
  ExpectNoLeaks();
}

TEST_F(ProxyTest, AnswersOtherMethodsAndBadRequests) {
  {
    auto proxy = StartProxy();
    // A port with no listener; the 503 "connection refused" below depends on it.
    int closed = testing::ClosedPort();

    // Other methods: 405 with an empty body, and the connection stays usable.
    UniqueFd fd = DialTcp(proxy->Addr());
    WriteAll(fd.get(), "GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\n\r\n");
    Answer answer = ReadAnswer(fd.get());
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << answer.head;
    EXPECT_NE(answer.head.find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(answer.body, "");
    // a:b:c has a colon but fails host:port splitting, so the answer is 500. Keep-alive holds, so
    // the same connection is reused.
    WriteAll(fd.get(), "CONNECT a:b:c HTTP/1.1\r\n\r\n");
    answer = ReadAnswer(fd.get());
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << answer.head;
    EXPECT_EQ(answer.body, "address a:b:c: too many colons in address\n");
    std::string target = "127.0.0.1:" + std::to_string(closed);
    WriteAll(fd.get(), "CONNECT " + target + " HTTP/1.1\r\n\r\n");
    answer = ReadAnswer(fd.get());
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer.head;
    EXPECT_NE(answer.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(answer.body, "dial tcp " + target + ": connect: connection refused\n");
    // "nowhere" has no colon, so the proxy skips splitting, and the dialer reports the missing
    // port as a 503 body.
    WriteAll(fd.get(), "CONNECT nowhere HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReadAnswer(fd.get()).body, "dial tcp: address nowhere: missing port in address\n");
    // The .invalid top-level domain is reserved never to resolve.
    WriteAll(fd.get(), "CONNECT nosuchhost.invalid:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReadAnswer(fd.get()).body, "dial tcp: lookup nosuchhost.invalid: no such host\n");
    fd.reset();

    struct Case {
      std::string request;
      std::string status;
    };
    // Each case ends with the proxy closing the connection. A POST with a body and "Connection:
    // close" turn off keep-alive. The malformed line and the empty target give 400. The 1 MiB
    // header line exceeds the 1 MiB head limit, giving 431.
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 405 "},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 "},
        {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"CONNECT  HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.1\r\nX: " + std::string(1 << 20, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    for (const auto& c : cases) {
      UniqueFd conn = DialTcp(proxy->Addr());
      WriteAll(conn.get(), c.request);
      // ReadAll returns only at end of stream, so each case also checks that the proxy closed the
      // connection.
      std::string all = ReadAll(conn.get());  // ends: the proxy closes these connections
      EXPECT_TRUE(all.starts_with(c.status)) << c.request.substr(0, 40) << " -> " << all;
    }

    // Still serving.
    TcpServer echo(EchoHandler("ok"));
    auto [tunnel, head] = Connect(*proxy, echo.addr());
    EXPECT_EQ(head, kEstablished);
    EXPECT_EQ(ReadUntil(tunnel.get(), "\n"), "ok\n");
  }
  ExpectNoLeaks();
}

TEST_F(ProxyTest, DialTimesOut) {
  {
    // A listener nobody accepts on, with its backlog filled: further connection attempts hang.
    TcpServer full(nullptr, 0);
    std::vector<UniqueFd> fillers;
    // Four nonblocking connects are started without waiting, to use up the listener's queue; after
    // that the kernel leaves new handshakes unanswered, so only the dial timeout ends the proxy's
    // attempt.
    for (int i = 0; i < 4; ++i) {
      UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(full.port()));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(std::move(fd));
    }
    // Gives the filler handshakes time to land in the queue before the proxy dials.
    std::this_thread::sleep_for(100ms);
    auto proxy = StartProxy({.dial_timeout = 500ms});
    UniqueFd fd = DialTcp(proxy->Addr());
    auto start = std::chrono::steady_clock::now();
    WriteAll(fd.get(), "CONNECT " + full.addr() + " HTTP/1.1\r\n\r\n");
    Answer answer = ReadAnswer(fd.get());
    // If the kernel still accepted the proxy's connection, the premise failed and the test is
    // skipped rather than failed.
    if (answer.head.starts_with("HTTP/1.0 200")) GTEST_SKIP() << "the backlog did not fill";
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 503 ")) << answer.head;
    EXPECT_EQ(answer.body, "dial tcp " + full.addr() + ": i/o timeout\n");
    // 450 ms rather than 500 ms leaves slack for timer and clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
  }
  ExpectNoLeaks();
}

TEST_F(ProxyTest, ShutdownStopsServingAndClosesIdleConnections) {
  {
    TcpServer echo(EchoHandler("e"));
    auto proxy = StartProxy();
    auto [tunnel, head] = Connect(*proxy, echo.addr());
    ASSERT_EQ(head, kEstablished);
    EXPECT_EQ(ReadUntil(tunnel.get(), "\n"), "e\n");
    // Connected but sends nothing, so it is a session waiting for a request when Shutdown runs.
    UniqueFd idle = DialTcp(proxy->Addr());

    EXPECT_TRUE(proxy->Shutdown(Context::Background()).ok());
    EXPECT_TRUE(testing::PeerClosed(idle.get()));
    // DialTcp yields an empty descriptor when the connection is refused.
    EXPECT_FALSE(DialTcp(proxy->Addr()));  // no longer listening
    // The established tunnel runs on.
    WriteAll(tunnel.get(), "still\n");
    EXPECT_EQ(ReadUntil(tunnel.get(), "\n"), "still\n");
    // A second Shutdown finds nothing busy and returns at once with success.
    EXPECT_TRUE(proxy->Shutdown(Context::Background()).ok());
  }
  ExpectNoLeaks();
}

TEST_F(ProxyTest, StartFailsOnBadAddress) {
  TcpServer taken(nullptr);
  auto busy = Proxy::Start(taken.addr());
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(), "while creating proxy listener: listen tcp " + taken.addr() +
                                        ": bind: address already in use");
  EXPECT_TRUE(
      Proxy::Start("127.0.0.1").error().message().starts_with("while creating proxy listener: "));
}

// Many tunnels at once, mixed with clients that vanish mid-tunnel, bad requests, unreachable
// targets and concurrent table updates: everything is answered and nothing leaks.
TEST_F(ProxyTest, ManyConcurrentTunnelsAndMisbehavingClients) {
  {
    TcpServer echo(EchoHandler("e"));
    int closed = testing::ClosedPort();
    auto proxy = StartProxy();
    // The baseline is taken after the proxy and the echo server are running, so only per-client
    // descriptors must come and go.
    int fds_serving = testing::OpenFdCount();

    // 240 splits evenly by 8: cases 0 and 1 give 120 echo clients, case 2 gives 60 resets, and
    // case 3 gives 30 refused (i % 8 == 3) and 30 garbage (i % 8 == 7).
    constexpr int kClients = 240;
    std::atomic<int> echoed{0}, refused{0}, rejected{0};
    // Entered before any client starts, so "churn1.test" always resolves. The hijacker only
    // rewrites it with the same target while Lookup runs alongside.
    proxy->Hijack("churn1.test", echo.addr());  // before the clients ask for it
    std::atomic<bool> hijacking{true};
    std::thread hijacker([&] {
      for (int i = 0; hijacking; ++i) {
        proxy->Hijack("churn" + std::to_string(i % 50) + ".test", echo.addr());
      }
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        switch (i % 4) {
          case 0:
          case 1: {  // a full echo round trip
            // Odd i dials the echo server directly. Even i asks for churn1.test:443, which misses
            // as host:port and hits the bare-host entry.
            auto [fd, head] = Connect(*proxy, i % 2 ? echo.addr() : "churn1.test:443");
            EXPECT_EQ(head, kEstablished);
            if (head != kEstablished) break;
            std::string payload(32 * 1024, static_cast<char>('a' + i % 26));
            if (ReadUntil(fd.get(), "\n") == "e\n" && WriteAll(fd.get(), payload) &&
                ReadN(fd.get(), payload.size()) == payload) {
              ++echoed;
            }
            break;
          }
          case 2: {  // vanishes mid-tunnel with a reset
            auto [fd, head] = Connect(*proxy, echo.addr());
            WriteAll(fd.get(), std::string(8192, 'z'));
            // A zero linger timeout makes the close at scope end send a reset instead of a normal
            // close, with data still in flight.
            linger reset{1, 0};
            setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            break;
          }
          case 3: {  // unreachable target or garbage
            UniqueFd fd = DialTcp(proxy->Addr());
            if (i % 8 == 3) {
              WriteAll(fd.get(),
                       "CONNECT 127.0.0.1:" + std::to_string(closed) + " HTTP/1.1\r\n\r\n");
              if (ReadAnswer(fd.get()).head.starts_with("HTTP/1.1 503")) ++refused;
            } else {
              // A start line that is not HTTP, so the proxy answers 400 and closes.
              WriteAll(fd.get(), "\x16\x03\x01 not http at all\r\n\r\n");
              if (ReadAll(fd.get()).starts_with("HTTP/1.1 400")) ++rejected;
            }
            break;
          }
        }
      });
    }
    for (auto& thread : clients) thread.join();
    hijacking = false;
    hijacker.join();
    EXPECT_EQ(echoed, kClients / 2);
    EXPECT_EQ(refused, kClients / 8);
    EXPECT_EQ(rejected, kClients / 8);

    // Every tunnel and connection is closed once its clients are gone.
    for (int i = 0; i < 500 && testing::OpenFdCount() != fds_serving; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(testing::OpenFdCount(), fds_serving);

    // The proxy still opens tunnels after the churn.
    auto [fd, head] = Connect(*proxy, echo.addr());
    EXPECT_EQ(head, kEstablished);
  }
  ExpectNoLeaks();
}

// curl, told to use the proxy through HTTPS_PROXY, reaches a TLS server under a host name that
// only the hijack table knows, and verifies its certificate end to end.
class TlsServer {
 public:
  TlsServer(const mtls::PEMPair& pair, std::string body)
      : ctx_(MakeContext(pair)), server_([this, body](int fd) { Serve(fd, body); }) {}
  const std::string& addr() const { return server_.addr(); }

 private:
  struct FreeContext {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  // The certificate and key are parsed from memory. SSL_CTX_use_certificate and
  // SSL_CTX_use_PrivateKey take their own references, so the parsed objects and BIOs are freed
  // here.
  static std::unique_ptr<SSL_CTX, FreeContext> MakeContext(const mtls::PEMPair& pair) {
    std::unique_ptr<SSL_CTX, FreeContext> ctx(SSL_CTX_new(TLS_server_method()));
    BIO* cert = BIO_new_mem_buf(pair.cert.data(), static_cast<int>(pair.cert.size()));
    BIO* key = BIO_new_mem_buf(pair.key.data(), static_cast<int>(pair.key.size()));
    X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    EXPECT_EQ(SSL_CTX_use_certificate(ctx.get(), x509), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), pkey), 1);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cert);
    BIO_free(key);
    return ctx;
  }

  void Serve(int fd, const std::string& body) {
    SSL* ssl = SSL_new(ctx_.get());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char c;
      while (!request.ends_with("\r\n\r\n") && SSL_read(ssl, &c, 1) == 1) request.push_back(c);
      // Connection: close and SSL_shutdown let curl see the end of the answer cleanly.
      std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
      SSL_write(ssl, response.data(), static_cast<int>(response.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  std::unique_ptr<SSL_CTX, FreeContext> ctx_;  // outlives the server's threads
  TcpServer server_;
};

TEST_F(ProxyTest, CurlReachesHijackedTlsServer) {
  // A throwaway CA valid for a day signs a server certificate for registry.drovo.test; curl trusts
  // only that CA through --cacert.
  auto ca = mtls::GenerateCA("drovo test CA", std::chrono::system_clock::now() + 24h,
                             mtls::KeyAlg::ECDSAKey);
  ASSERT_TRUE(ca.ok());
  mtls::CertRequestConfig req{.CN = "registry.drovo.test",
                              .Validity = std::chrono::system_clock::now() + 1h,
                              .CA = *mtls::X509KeyPair(ca->cert, ca->key)};
  auto server_pair = mtls::GenerateKeyPair(req);
  ASSERT_TRUE(server_pair.ok());
  // The process id in the name keeps parallel test processes from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / ("proxy_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ca.pem") << ca->cert;
  {
    TlsServer tls(*server_pair, "hello from the registry");
    auto proxy = StartProxy();
    proxy->Hijack("registry.drovo.test", tls.addr());

    drovo::testing::ProgramOptions curl;
    // Clears the other proxy variables so only HTTPS_PROXY applies and no no-proxy list can bypass
    // the proxy.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"}) {
      curl.env[name] = std::nullopt;
    }
    // curl sends CONNECT registry.drovo.test:443. That misses as host:port and hits the bare-host
    // entry, so the tunnel reaches tls while curl checks the certificate against the requested
    // name.
    curl.env["HTTPS_PROXY"] = "http://" + proxy->Addr();
    for (int i = 0; i < 3; ++i) {
      auto r =
          drovo::testing::RunProgram("curl",
                                     {"-sS", "--max-time", "20", "--cacert",
                                      (dir / "ca.pem").string(), "https://registry.drovo.test/v2/"},
                                     curl);
      EXPECT_TRUE(r.success()) << r.output();
      EXPECT_EQ(r.out, "hello from the registry");
      // With -sS curl prints nothing to stderr unless it fails.
      EXPECT_EQ(r.err, "");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace drovo::httpsproxy
