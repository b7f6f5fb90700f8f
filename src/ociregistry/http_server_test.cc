// The server under hostile and unlucky clients: idle and stalled connections, more connections
// than it takes, early answers to bodies still arriving, and a process that cannot start threads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "test_client.h"

namespace drovo::ociregistry {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;
using testing::ServedEngine;

constexpr std::string_view kGetBase = "GET /v2/ HTTP/1.1\r\nHost: registry\r\n\r\n";

// A blocking connection to `address` whose reads give up after 20 s, so a server that never
// answers or never closes fails the test instead of hanging it.
UniqueFd Dial(const std::string& address) {
  size_t colon = address.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr);
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval limit{20, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << errno;
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one answer (head and Content-Length body); its status, 0 when the connection ended or
// the read timed out first.
int ReadAnswer(int fd) {
  std::string data;
  char c;
  while (data.size() < 4 || data.compare(data.size() - 4, 4, "\r\n\r\n") != 0) {
    if (::recv(fd, &c, 1, 0) != 1) return 0;
    data += c;
  }
  size_t at = data.find("Content-Length: ");
  size_t length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
  std::string body(length, '\0');
  for (size_t got = 0; got < length;) {
    ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
  }
  return std::stoi(data.substr(9, 3));
}

// True when the server closes the connection (end of stream or reset), false when the read
// timed out with the connection still open.
bool ClosedByServer(int fd) {
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

EngineConfig Config(const fs::TempDir& dir) {
  EngineConfig config;
  config.root = dir.path();
  return config;
}

TEST(HttpServerTest, IdleConnectionsHoldNoWorker) {
  fs::TempDir dir = std::move(*fs::TempDir::Make("http-server-test-"));
  ServerOptions options;
  options.max_workers = 2;
  ServedEngine server(Config(dir), options);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(Dial(server.address()));
    ASSERT_TRUE(SendAll(clients.back().get(), kGetBase));
    ASSERT_EQ(ReadAnswer(clients.back().get()), 200) << "connection " << i;
  }
  // Every kept-alive connection is still served, in any order.
  for (int i = 99; i >= 0; --i) {
    ASSERT_TRUE(SendAll(clients[static_cast<size_t>(i)].get(), kGetBase));
    EXPECT_EQ(ReadAnswer(clients[static_cast<size_t>(i)].get()), 200) << "connection " << i;
  }
}

// A listener shared with a Go net.Listener is non-blocking: accepting waits for clients all the
// same, and shutdown still ends the wait.
TEST(HttpServerTest, ServesANonBlockingListener) {
  fs::TempDir dir = std::move(*fs::TempDir::Make("http-server-test-"));
  ServedEngine server(Config(dir), {}, /*nonblocking=*/true);
  std::this_thread::sleep_for(50ms);  // the accept loop is waiting, not spinning or gone
  for (int i = 0; i < 3; ++i) {
    UniqueFd client = Dial(server.address());
    ASSERT_TRUE(SendAll(client.get(), kGetBase));
    EXPECT_EQ(ReadAnswer(client.get()), 200) << "connection " << i;
  }
  EXPECT_FALSE(server.Stop());
}

TEST(HttpServerTest, ConnectionsBeyondTheCapAreAnswered503) {
  fs::TempDir dir = std::move(*fs::TempDir::Make("http-server-test-"));
  ServerOptions options;
  options.max_connections = 4;
  ServedEngine server(Config(dir), options);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(Dial(server.address()));
    ASSERT_TRUE(SendAll(clients.back().get(), kGetBase));
    ASSERT_EQ(ReadAnswer(clients.back().get()), 200);
  }
  UniqueFd extra = Dial(server.address());
  EXPECT_EQ(ReadAnswer(extra.get()), 503);
  EXPECT_TRUE(ClosedByServer(extra.get()));
  // The admitted ones are unaffected.
  ASSERT_TRUE(SendAll(clients[0].get(), kGetBase));
  EXPECT_EQ(ReadAnswer(clients[0].get()), 200);
}

TEST(HttpServerTest, SlowAndSilentClientsAreCutOff) {
  struct Case {
    const char* name;
    std::string sent;
    bool answered;  // a whole request was sent: its answer comes before the idle time-out
  };
  const Case cases[] = {
      {"silent after connecting", "", false},
      {"idle after an answer", std::string(kGetBase), true},
      {"request head stalled", "GET /v2/ HTTP/1.1\r\nHo", false},
      {"request body stalled",
       "PUT /v2/r/manifests/t HTTP/1.1\r\nHost: registry\r\nContent-Length: 100\r\n\r\n{\"sch",
       false},
  };
  fs::TempDir dir = std::move(*fs::TempDir::Make("http-server-test-"));
  ServerOptions options;
  options.max_workers = 1;  // a stalled client must not keep the only worker
  options.header_timeout = options.body_timeout = options.idle_timeout = 100ms;
  ServedEngine server(Config(dir), options);
  for (const Case& c : cases) {
    UniqueFd client = Dial(server.address());
    ASSERT_TRUE(SendAll(client.get(), c.sent)) << c.name;
    if (c.answered) {
      EXPECT_EQ(ReadAnswer(client.get()), 200) << c.name;
    }
    EXPECT_TRUE(ClosedByServer(client.get())) << c.name;
    EXPECT_EQ(Fetch(server.address(), "GET", "/v2/").status, 200) << c.name;
  }
}

TEST(HttpServerTest, ShutdownDoesNotWaitForStalledClients) {
  fs::TempDir dir = std::move(*fs::TempDir::Make("http-server-test-"));
  ServerOptions options;
  options.header_timeout = options.body_timeout = options.idle_timeout = std::chrono::hours(1);
  ServedEngine server(Config(dir), options);
  UniqueFd head = Dial(server.address());
  ASSERT_TRUE(SendAll(head.get(), "GET /v2/ HTTP/1.1\r\nHo"));
  // The 100 Continue shows that a worker is blocked reading this body.
  UniqueFd body = Dial(server.address());
  ASSERT_TRUE(SendAll(body.get(),
                      "PUT /v2/r/manifests/t HTTP/1.1\r\nHost: registry\r\nContent-Length: 100\r\n"
                      "Expect: 100-continue\r\n\r\n"));
  EXPECT_EQ(ReadAnswer(body.get()), 100);
  UniqueFd idle = Dial(server.address());
  ASSERT_TRUE(SendAll(idle.get(), kGetBase));
  ASSERT_EQ(ReadAnswer(idle.get()), 200);

  EXPECT_FALSE(server.Stop());
  for (int fd : {head.get(), body.get(), idle.get()}) EXPECT_TRUE(ClosedByServer(fd));
}

TEST(HttpServerTest, EarlyAnswerReachesAClientStillSendingItsBody) {
  fs::TempDir dir = std::move(*fs::TempDir::Make("http-server-test-"));
  EngineConfig config = Config(dir);
  config.max_manifest_size = 1024;
  ServerOptions options;
  options.linger_timeout = std::chrono::seconds(30);  // ample for a loaded machine
  ServedEngine server(config, options);
  constexpr size_t kBody = 4 << 20;
  UniqueFd client = Dial(server.address());
  ASSERT_TRUE(SendAll(client.get(),
                      "PUT /v2/r/manifests/t HTTP/1.1\r\nHost: registry\r\nConnection: close\r\n"
                      "Content-Type: application/vnd.oci.image.manifest.v1+json\r\n"
                      "Content-Length: " +
                          std::to_string(kBody) + "\r\n\r\n"));
  // Like most clients, send the whole body before reading: the server answers 413 at once and
  // must not reset the connection under it.
  EXPECT_TRUE(SendAll(client.get(), std::string(kBody, 'x')));
  ::shutdown(client.get(), SHUT_WR);
  EXPECT_EQ(ReadAnswer(client.get()), 413);
}

// registry-server as an unprivileged user whose process limit leaves room for `workers` worker
// threads (besides its main, signal and poller threads).
class LimitedServer {
 public:
  LimitedServer(int workers, const std::string& root) {
    ProcessOptions options;
    options.argv = {"prlimit",
                    "--nproc=" + std::to_string(3 + workers),
                    "setpriv",
                    "--reuid=54321",
                    "--regid=54321",
                    "--clear-groups",
                    DROVO_REGISTRY_SERVER,
                    "--root",
                    root,
                    "--listen",
                    "127.0.0.1:0"};
    std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0", "PATH=/usr/bin:/bin"};
    options.env = env;
    options.stdout_mode = Stdio::kPipe;
    Result<Process> started = Process::Start(Context::Background(), options);
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) return;
    process_.emplace(std::move(*started));
    char c;
    while (::read(process_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') address_ += c;
  }
  ~LimitedServer() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    (void)process_->Wait();
  }
  const std::string& address() const { return address_; }
  Result<ExitStatus> Stop() {
    process_->Signal(SIGTERM);
    return process_->Wait();
  }

 private:
  std::optional<Process> process_;
  std::string address_;
};

TEST(HttpServerTest, OutOfThreadsAnswers503AndKeepsServing) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer's own thread counts against the process limit";
#endif
  fs::TempDir dir = std::move(*fs::TempDir::Make("http-server-test-"));
  ASSERT_EQ(::chown(dir.path().c_str(), 54321, 54321), 0);
  {
    LimitedServer none(0, dir.path());
    if (none.address().empty()) GTEST_SKIP() << "cannot run registry-server as another user here";
    // No worker can start: every request is refused, and the process lives on.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(none.address(), "GET", "/v2/").status, 503);
    Result<ExitStatus> status = none.Stop();
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->success()) << status->String();
  }
  LimitedServer two(2, dir.path());
  ASSERT_FALSE(two.address().empty());
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(Dial(two.address()));
    ASSERT_TRUE(SendAll(clients.back().get(), kGetBase));
    ASSERT_EQ(ReadAnswer(clients.back().get()), 200) << "connection " << i;
  }
  for (UniqueFd& client : clients) {
    ASSERT_TRUE(SendAll(client.get(), kGetBase));
    EXPECT_EQ(ReadAnswer(client.get()), 200);
  }
  Result<ExitStatus> status = two.Stop();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success()) << status->String();
}

}  // namespace
}  // namespace drovo::ociregistry
