/*
 * Tests Client end to end against real sshd processes, a private test agent and keys made by the
 * sshd_fixture.h helpers. ClientTest gives each test a fresh temporary directory, agent and
 * ed25519 key, and points every client's known-hosts file into that directory. The tests cover
 * logins, key registration, bastion chains, host-key checks, scp, local and remote forwarding,
 * slow and stalled peers, reconnects and the clean-up of threads and descriptors. EchoServer,
 * OneShotServer and the socket helpers play the targets that forwarded traffic reaches.
 */
#include "sshclient/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <functional>

#include "sshd_fixture.h"

namespace drovo::sshclient {
namespace {

using testing::Agent;
using testing::Sshd;

class ClientTest : public ::testing::Test {
 protected:
  // The agent runs before any key is made or client created, because Client::New fails without
  // one.
  void SetUp() override {
    auto dir = fs::TempDir::Make("drovo-sshclient-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<fs::TempDir>(std::move(*dir));
    auto agent = Agent::Start();
    ASSERT_TRUE(agent.ok()) << agent.error().message();
    agent_ = std::move(*agent);
    key_ = path::Join(dir_->path(), "id_ed25519");
    // MakeKey returns an Error that is empty on success, hence ASSERT_FALSE.
    ASSERT_FALSE(testing::MakeKey(key_));
  }

  // Returns nullptr after recording a failure, so callers follow with ASSERT_TRUE. On success, the
  // fixture key's public half is authorised on the server.
  std::unique_ptr<Sshd> StartSshd(const std::string& extra = "") {
    auto sshd = Sshd::Start(extra);
    EXPECT_TRUE(sshd.ok()) << sshd.error().message();
    if (!sshd.ok()) return nullptr;
    EXPECT_FALSE((*sshd)->Authorize(key_ + ".pub"));
    return std::move(*sshd);
  }

  // Config is filled in field order: address, user and private key, then key passphrase and
  // password as other tests pass them.
  Config KeyConfig(const Sshd& sshd) { return Config{sshd.addr(), testing::CurrentUser(), key_}; }

  Result<Client> NewClient(const Config& config, std::vector<Option> options = {}) {
    // A directory that does not exist yet: the first recorded key creates it.
    options.insert(options.begin(), WithKnownHostsDir(path::Join(dir_->path(), "ssh")));
    // The known-hosts option is put ahead of the test's own options, so one given by the test runs
    // later and wins.
    return Client::New("node1", &config, options);
  }

  std::unique_ptr<fs::TempDir> dir_;
  std::unique_ptr<Agent> agent_;
  std::string key_;
};

TEST_F(ClientTest, KeyLoginRunsCommandsWithStreamsAndExitStatus) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  auto client = NewClient(KeyConfig(*sshd));
  ASSERT_TRUE(client.ok()) << client.error().message();
  // New already registered the key with the agent, yet no connection exists until a session is
  // asked for.
  EXPECT_EQ(agent_->KeyCount(), 1);
  EXPECT_FALSE(client->Connected());

  auto session = client->NewSession();
  ASSERT_TRUE(session.ok()) << session.error().message();
  // Output returns standard output alone: "oops" goes to standard error and is not part of the
  // result.
  auto out = session->Output("echo hello; echo oops >&2");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "hello\n");

  auto failing = client->NewSession();
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(failing->Run("exit 3").message(), "Process exited with status 3");

  // stdin through a pipe, stderr through another.
  auto cat = client->NewSession();
  ASSERT_TRUE(cat.ok());
  auto in = cat->StdinPipe();
  auto err = cat->StderrPipe();
  auto catout = cat->StdoutPipe();
  ASSERT_TRUE(in.ok() && err.ok() && catout.ok());
  ASSERT_FALSE(cat->Start("cat; echo done >&2"));
  // Far more than a pipe holds, so the writer runs on its own thread while this one drains
  // standard output.
  std::string payload(200000, 'x');
  std::thread writer([&] {
    ASSERT_EQ(::write(in->get(), payload.data(), payload.size()),
              static_cast<ssize_t>(payload.size()));
    // Closing standard input gives cat its EOF; without it cat never exits and the reads below
    // never end.
    in->reset();
  });
  std::string got, got_err;
  char buf[8192];
  for (ssize_t n; (n = ::read(catout->get(), buf, sizeof buf)) > 0;) got.append(buf, n);
  // Standard error is read only after standard output closes, which works because the command
  // writes just a few bytes to it.
  for (ssize_t n; (n = ::read(err->get(), buf, sizeof buf)) > 0;) got_err.append(buf, n);
  writer.join();
  EXPECT_FALSE(cat->Wait());
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_EQ(got_err, "done\n");

  // The host key was recorded, in a file for our eyes only.
  std::string known_hosts = path::Join(dir_->path(), "ssh", "known_hosts");
  auto known = fs::ReadFile(known_hosts);
  ASSERT_TRUE(known.ok());
  // OpenSSH's known_hosts form for a host on a port other than 22.
  EXPECT_NE(known->find(Sprintf("[127.0.0.1]:%d", sshd->port())), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(known_hosts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(client->Close());
  EXPECT_FALSE(client->Connected());
}

TEST_F(ClientTest, PasswordLogin) {
  auto sshd = Sshd::StartWithPassword(testing::CurrentUser(), "s3cret pass");
  ASSERT_TRUE(sshd.ok()) << sshd.error().message();
  // No key: the fifth field is the password.
  Config good{(*sshd)->addr(), testing::CurrentUser(), "", "", "s3cret pass"};
  auto client = NewClient(good);
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto session = client->NewSession();
  ASSERT_TRUE(session.ok()) << session.error().message();
  auto out = session->Output("echo logged-in");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "logged-in\n");

  Config wrong = good;
  wrong.password = "s3cret";
  // Authentication happens at connection time, so New succeeds and only the session fails.
  auto denied = NewClient(wrong);
  ASSERT_TRUE(denied.ok());
  auto refused = denied->NewSession();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("unable to authenticate"), std::string::npos)
      << refused.error().message();
}

TEST_F(ClientTest, KeyRegistration) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  // Encrypted key: the passphrase opens it; without one and without a terminal, a clear error.
  std::string locked = path::Join(dir_->path(), "locked");
  ASSERT_FALSE(testing::MakeKey(locked, "s3cret"));
  ASSERT_FALSE(sshd->Authorize(locked + ".pub"));
  ::unlink((locked + ".pub").c_str());  // force the decryption path
  Config no_pass{sshd->addr(), testing::CurrentUser(), locked};
  // Standard input is swapped for /dev/null so that isatty fails, then restored so later tests
  // keep the real one.
  int saved = ::dup(0);
  UniqueFd devnull(::open("/dev/null", O_RDONLY));
  ::dup2(devnull.get(), 0);
  auto refused = NewClient(no_pass);
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "not a terminal, key passphrase must be provided via environment variable");

  Config with_pass = no_pass;
  with_pass.key_passphrase = "wrong";
  // A wrong passphrase fails New itself, during key registration.
  EXPECT_FALSE(NewClient(with_pass).ok());
  with_pass.key_passphrase = "s3cret";
  auto client = NewClient(with_pass);
  ASSERT_TRUE(client.ok()) << client.error().message();
  // The fixture key is not used in this test yet, so the one key is the decrypted locked one.
  EXPECT_EQ(agent_->KeyCount(), 1);
  auto session = client->NewSession();
  ASSERT_TRUE(session.ok()) << session.error().message();
  EXPECT_FALSE(session->Run("true"));

  // The same key for two clients is added once; a key whose .pub is in the agent is not re-added.
  ASSERT_TRUE(NewClient(with_pass).ok());
  // The first of these adds the fixture key to the agent, and the second finds its path in the
  // process-wide registry; the locked key's repeat above is a registry hit too.
  ASSERT_TRUE(NewClient(KeyConfig(*sshd)).ok());
  ASSERT_TRUE(NewClient(KeyConfig(*sshd)).ok());
  EXPECT_EQ(agent_->KeyCount(), 2);

  // A missing key file with no password still makes a client: the agent's keys are offered.
  Config missing{sshd->addr(), testing::CurrentUser(), path::Join(dir_->path(), "absent")};
  // stat fails with ENOENT, so New skips registration for this endpoint.
  auto agent_only = NewClient(missing);
  ASSERT_TRUE(agent_only.ok()) << agent_only.error().message();
  auto s2 = agent_only->NewSession();
  ASSERT_TRUE(s2.ok()) << s2.error().message();

  // Neither key nor password.
  Config nothing{sshd->addr(), "root"};
  EXPECT_EQ(NewClient(nothing).error().message(),
            Sprintf("a private key or a password must be provided for %s", sshd->addr()));
  EXPECT_EQ(Client::New("x", nullptr).error().message(), "no client configuration provided");
}

// Runs in a child process on a pseudo-terminal (started by the test below): registers the
// encrypted key named by the environment with the agent, asking for its passphrase.
TEST(PassphrasePrompt, ChildAsksOnTheTerminal) {
  const char* key = ::getenv("DROVO_TEST_PROMPT_KEY");
  if (key == nullptr) GTEST_SKIP() << "run by ClientTest.PassphrasePromptOnTerminal";
  // The address is never dialled; New only registers the key, which is what brings up the prompt.
  Config config{"127.0.0.1:1", "root", key};
  auto client = Client::New("node1", &config, {WithKnownHostsDir(::getenv("DROVO_TEST_SSH_DIR"))});
  ASSERT_TRUE(client.ok()) << client.error().message();
}

TEST_F(ClientTest, PassphrasePromptOnTerminal) {
  std::string locked = path::Join(dir_->path(), "locked");
  // Without the .pub, registration must decrypt the key and ask for its passphrase.
  ASSERT_FALSE(testing::MakeKey(locked, "typed secret"));
  ::unlink((locked + ".pub").c_str());
  // The child answers the prompt only once it has appeared, like a person would.
  const char* script = R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "--gtest_filter=PassphrasePrompt.*"])
seen = b""
while b"): " not in seen:
    chunk = os.read(fd, 4096)
    if not chunk:
        break
    seen += chunk
os.write(fd, b"typed secret\n")
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(status))
)";
  char self[4096];
  // readlink does not terminate the name, hence the byte kept free and the terminator set below.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  ProcessOptions options;
  // The script runs this test binary on a pseudo-terminal and waits for the prompt ending in "):
  // ". It types the passphrase, copies all the terminal showed to its standard output, and exits
  // with the child's status.
  options.argv = {"python3", "-c", script, self};
  // The child inherits the environment, agent socket included, so its key lands in this test's
  // agent.
  options.env = Environ();
  options.env->push_back("DROVO_TEST_PROMPT_KEY=" + locked);
  options.env->push_back("DROVO_TEST_SSH_DIR=" + path::Join(dir_->path(), "ssh"));
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  // A hang waiting for the prompt ends after 60 s instead of blocking the suite.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(60));
  auto run = RunProgram(ctx, options);
  cancel();
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_TRUE(run->status.success()) << run->stdout_text << run->stderr_text;
  EXPECT_NE(run->stdout_text.find(Sprintf("Enter passphrase for 127.0.0.1:1 (%s): ", locked)),
            std::string::npos)
      << run->stdout_text;
  // With echo off, the terminal shows the prompt and the newline but never the typed text.
  EXPECT_EQ(run->stdout_text.find("typed secret"), std::string::npos)
      << "the passphrase was echoed";
  // The key added by the child process shows up in the agent this process started.
  EXPECT_EQ(agent_->KeyCount(), 1);
}

TEST_F(ClientTest, BastionChainOfTwoHops) {
  auto node = StartSshd();
  auto b1 = StartSshd();
  auto b2 = StartSshd();
  ASSERT_TRUE(node && b1 && b2);
  // Outermost first: b2 is dialled directly, b1 through b2, the node through b1.
  auto client =
      NewClient(KeyConfig(*node), {WithBastion(KeyConfig(*b2)), WithBastion(KeyConfig(*b1))});
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto session = client->NewSession();
  ASSERT_TRUE(session.ok()) << session.error().message();
  auto out = session->Output("echo through");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "through\n");
  // Several sessions on the same chain, in parallel.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    // The first session built the chain, so each of these only opens a channel on the shared node
    // connection.
    threads.emplace_back([&, i] {
      auto s = client->NewSession();
      if (!s.ok()) return;
      auto o = s->Output(Sprintf("echo %d", i));
      if (o.ok() && *o == Sprintf("%d\n", i)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_FALSE(client->Close());

  // A bastion that forbids forwarding breaks the chain with the hop's message.
  auto closed_bastion = StartSshd("AllowTcpForwarding no\n");
  ASSERT_TRUE(closed_bastion);
  // With forwarding refused on the only bastion, DialThrough to the node fails, and ConnectChain
  // reports it with the "dial target error: " prefix.
  auto blocked = NewClient(KeyConfig(*node), {WithBastion(KeyConfig(*closed_bastion))});
  ASSERT_TRUE(blocked.ok());
  auto failed = blocked->NewSession();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("dial target error: ", 0), 0u)
      << failed.error().message();
}

TEST_F(ClientTest, ChangedHostKeyIsRefused) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  {
    // This client records the host key in the test's known-hosts file, and its scope ends it
    // before the restart.
    auto client = NewClient(KeyConfig(*sshd));
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client->NewSession().ok());
  }
  ASSERT_FALSE(sshd->RestartWithNewHostKey());
  auto client = NewClient(KeyConfig(*sshd));
  ASSERT_TRUE(client.ok());
  for (int attempt = 0; attempt < 2; ++attempt) {  // a failed chain is not kept
    auto session = client->NewSession();
    ASSERT_FALSE(session.ok());
    EXPECT_NE(session.error().message().find("does not match the key recorded"), std::string::npos)
        << session.error().message();
    // The chain is kept only on success, so nothing stays connected after a refusal.
    EXPECT_FALSE(client->Connected());
  }
  // A custom check replaces the known-hosts file.
  std::string seen;
  auto custom = NewClient(KeyConfig(*sshd),
                          {WithHostKeyCallback([&](const std::string&, const std::string& key) {
                            seen = key;
                            return Error();
                          })});
  ASSERT_TRUE(custom.ok());
  ASSERT_TRUE(custom->NewSession().ok());
  // The key text starts with its type name.
  EXPECT_EQ(seen.rfind("ssh-ed25519 ", 0), 0u);
}

TEST_F(ClientTest, ScpBothWays) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  auto client = NewClient(KeyConfig(*sshd));
  ASSERT_TRUE(client.ok());
  std::string src = path::Join(dir_->path(), "src.txt");
  std::string content(100000, 'a');
  content += "end\n";
  ASSERT_FALSE(fs::WriteFile(src, content));
  std::string remote = path::Join(dir_->path(), "remote copy.txt");  // a blank in the name
  auto s1 = client->NewSession();
  ASSERT_TRUE(s1.ok());
  // CopyTo and CopyFrom take the session by value, so each transfer needs a session of its own.
  Error err = client->CopyTo(std::move(*s1), src, remote, false);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(*fs::ReadFile(remote), content);

  std::string tree = path::Join(dir_->path(), "tree");
  ASSERT_FALSE(fs::MkdirAll(path::Join(tree, "sub")));
  ASSERT_FALSE(fs::WriteFile(path::Join(tree, "sub", "f"), "nested"));
  std::string back = path::Join(dir_->path(), "back");
  auto s2 = client->NewSession();
  ASSERT_TRUE(s2.ok());
  // The last argument asks for a recursive copy of the tree.
  err = client->CopyFrom(std::move(*s2), tree, back, true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(*fs::ReadFile(path::Join(back, "sub", "f")), "nested");

  // scp in -t/-f mode reports its errors inside the protocol stream; they reach the message.
  std::string absent = path::Join(dir_->path(), "absent");
  // to_node picks CopyTo or CopyFrom; prefix is what the message must start with.
  struct {
    bool to_node;
    std::string from, to, prefix;
  } failures[] = {
      {false, absent, back,
       "remote command error: Process exited with status 1\nScp error output: "},
      {true, src, path::Join(absent, "x"),
       "remote command error: Process exited with status 1\nscp error output: "},
      {true, absent, remote,
       "remote command error: Process exited with status 1\nscp error output: "},
  };
  for (const auto& f : failures) {
    auto session = client->NewSession();
    ASSERT_TRUE(session.ok());
    err = f.to_node ? client->CopyTo(std::move(*session), f.from, f.to, false)
                    : client->CopyFrom(std::move(*session), f.from, f.to, false);
    ASSERT_TRUE(err) << f.from;
    // Each failure must also carry the system's text for the missing path.
    EXPECT_EQ(err.message().rfind(f.prefix, 0), 0u) << err.message();
    EXPECT_NE(err.message().find(": No such file or directory"), std::string::npos)
        << err.message();
  }
}

// An echo server on loopback for forwarders.
class EchoServer {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname reads back.
  EchoServer() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.get(), 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Serves one connection at a time, echoing until the peer shuts down its side; a failed accept
    // ends the thread.
    thread_ = std::thread([this] {
      while (true) {
        UniqueFd c(::accept(fd_.get(), nullptr, nullptr));
        if (!c.valid()) return;
        char buf[4096];
        for (ssize_t n; (n = ::read(c.get(), buf, sizeof buf)) > 0;) {
          if (::write(c.get(), buf, n) != n) break;
        }
      }
    });
  }
  // shutdown on the listening socket makes the blocked accept fail, which lets the thread end
  // before join.
  ~EchoServer() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
  std::thread thread_;
};

// Only the port after the last ':' is used, and the host is always 127.0.0.1. Returns "<no
// connect>" when connecting fails and an empty string after a short write.
std::string RoundTrip(const std::string& addr, const std::string& text) {
  auto hp = addr.rfind(':');
  int port = std::stoi(addr.substr(hp + 1));
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "<no connect>";
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  ::shutdown(fd.get(), SHUT_WR);
  // Shutting down the write half gives the echo server its EOF, so it closes and the read loop
  // below ends.
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) got.append(buf, n);
  return got;
}

TEST_F(ClientTest, LocalForwardersCarryTraffic) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  EchoServer echo;
  std::string remote = Sprintf("127.0.0.1:%d", echo.port());
  auto client = NewClient(KeyConfig(*sshd), {WithLocalForwarder("web", "127.0.0.1:0", remote)});
  ASSERT_TRUE(client.ok());
  // Before the first session there is no node connection, so a new forwarder cannot start.
  auto early = client->AddLocalForwarder("127.0.0.1:0", remote);
  ASSERT_FALSE(early.ok());
  EXPECT_NE(early.error().message().find("is not connected"), std::string::npos);

  ASSERT_TRUE(client->NewSession().ok());
  // Found by its name once the first session's chain has started it.
  auto [named, found] = client->GetLocalForwarderAddr("web");
  ASSERT_TRUE(found);
  EXPECT_NE(named, "127.0.0.1:0");  // the chosen port
  EXPECT_EQ(RoundTrip(named, "via named"), "via named");

  auto added = client->AddLocalForwarder("127.0.0.1:0", remote);
  ASSERT_TRUE(added.ok()) << added.error().message();
  std::string big(300000, 'z');
  // 300000 bytes cannot pass in a single read or write.
  EXPECT_EQ(RoundTrip(*added, big), big);
  // Another local address and host, but the same remote port, so the existing entry is returned.
  auto again = client->AddLocalForwarder("127.0.0.1:1", Sprintf("localhost:%d", echo.port()));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *added);
  // Keyed by the port number as text.
  EXPECT_EQ(client->GetLocalForwarderAddr(std::to_string(echo.port())).first, *added);

  EXPECT_FALSE(client->RemoveLocalForwarder(remote));
  // Removal closed the listener, so nothing accepts on that address any more.
  EXPECT_EQ(RoundTrip(*added, "x"), "<no connect>");
  EXPECT_EQ(client->RemoveLocalForwarder(remote).message(),
            Sprintf("no forwarder for node node1 and remote address %s", remote));
  // A node address that belongs to this machine is used directly (when lo carries ::1).
  auto inet6 = fs::ReadFile("/proc/net/if_inet6");
  if (inet6.ok() && inet6->find("00000000000000000000000000000001") != std::string::npos) {
    auto direct = client->AddLocalForwarder("127.0.0.1:0", "[::1]:6553");
    ASSERT_TRUE(direct.ok()) << direct.error().message();
    EXPECT_EQ(*direct, "[::1]:6553");
  }
  // Same text on both sides: no listener.
  EXPECT_EQ(*client->AddLocalForwarder("10.1.2.3:99", "10.1.2.3:99"), "10.1.2.3:99");
}

TEST_F(ClientTest, RemoteListenerDeliversConnections) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  auto client = NewClient(KeyConfig(*sshd));
  ASSERT_TRUE(client.ok());
  // Before any session there is no connection to listen on.
  EXPECT_FALSE(client->GetRemoteListener("tcp", "127.0.0.1:0").ok());
  ASSERT_TRUE(client->NewSession().ok());
  // Two listeners on one connection: each connection reaches the listener of its own port, which
  // answers with its name.
  std::vector<int> ports;
  std::vector<Client::RemoteListener> listeners;
  for (int i = 0; i < 2; ++i) {
    ports.push_back(drovo::testing::FreeLoopbackPort());
    auto listener = client->GetRemoteListener("tcp", Sprintf("127.0.0.1:%d", ports.back()));
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    listeners.push_back(std::move(*listener));
  }
  std::vector<std::thread> peers;
  for (int i = 0; i < 2; ++i) {
    // Each peer answers up to three connections, prefixing the data with its own index.
    peers.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        auto got = listeners[i].Accept();
        if (!got.ok()) return;
        char buf[64];
        ssize_t n = ::read(got->get(), buf, sizeof buf);
        if (n <= 0) continue;
        std::string answer = Sprintf("%d:%s", i, std::string(buf, n));
        (void)::write(got->get(), answer.data(), answer.size());
      }
    });
  }
  // Gives the peers time to reach Accept before the connections come.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int round = 0; round < 3; ++round) {
    // Port 1 first, so each answer shows the connection reached the listener of its own port.
    for (int i : {1, 0}) {
      EXPECT_EQ(RoundTrip(Sprintf("127.0.0.1:%d", ports[i]), "ping"), Sprintf("%d:ping", i));
    }
  }
  // Closing ends a peer still waiting for a connection that went astray.
  for (auto& listener : listeners) EXPECT_FALSE(listener.Close());
  for (auto& peer : peers) peer.join();
}

TEST_F(ClientTest, BadInputGivesClearErrors) {
  // Nothing listens on the port.
  int dead_port = drovo::testing::FreeLoopbackPort();
  Config unreachable{Sprintf("127.0.0.1:%d", dead_port), "root", key_};
  // A 2 s time-out bounds the attempt, and the check below allows up to 5 s.
  auto client = NewClient(unreachable, {WithTimeout(std::chrono::seconds(2))});
  ASSERT_TRUE(client.ok());
  auto start = std::chrono::steady_clock::now();
  auto s = client->NewSession();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("Connection refused"), std::string::npos)
      << s.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The unreachable endpoint as the only bastion fails at the first hop, reported as "while
  // dialing to" that bastion.
  auto viaDeadBastion = NewClient(KeyConfig(*StartSshd()), {WithBastion(unreachable)});
  ASSERT_TRUE(viaDeadBastion.ok());
  EXPECT_EQ(viaDeadBastion->NewSession().error().message().rfind(
                Sprintf("while dialing to %s: ", unreachable.addr), 0),
            0u);

  // Wrong password.
  auto sshd = StartSshd("PasswordAuthentication yes\n");
  ASSERT_TRUE(sshd);
  Config password{sshd->addr(), testing::CurrentUser(), "", "", "not-the-password"};
  auto pw_client = NewClient(password);
  ASSERT_TRUE(pw_client.ok());
  auto denied = pw_client->NewSession();
  ASSERT_FALSE(denied.ok());
  EXPECT_NE(denied.error().message().find("unable to authenticate"), std::string::npos)
      << denied.error().message();

  // The node drops the connection mid-command.
  auto node = NewClient(KeyConfig(*sshd));
  ASSERT_TRUE(node.ok());
  auto session = node->NewSession();
  ASSERT_TRUE(session.ok());
  start = std::chrono::steady_clock::now();
  // kill -9 $PPID ends the command's parent on the server, cutting the connection while sleep
  // would still run.
  Error dropped = session->Run("kill -9 $PPID; sleep 30");
  EXPECT_TRUE(dropped);
  // The drop is noticed long before the 30 s sleep would end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The next session connects afresh.
  auto fresh = node->NewSession();
  // One retry is allowed: the first attempt may be the one that finds the connection broken,
  // dropping the chain but failing itself.
  if (!fresh.ok()) fresh = node->NewSession();
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  EXPECT_FALSE(fresh->Run("true"));

  // A dead agent socket.
  agent_->Stop();
  // With the agent stopped, connecting to its socket fails.
  EXPECT_FALSE(IsAgentRunning());
  auto no_agent = NewClient(KeyConfig(*sshd));
  ASSERT_FALSE(no_agent.ok());
  EXPECT_EQ(no_agent.error().message().rfind(
                Sprintf("failed to open agent socket %s: ", agent_->socket()), 0),
            0u)
      << no_agent.error().message();
}

// -1 when the directory cannot be read, so a failure shows up as a mismatch.
int CountEntries(const char* dir) {
  auto names = fs::ReadDirNames(dir);
  return names.ok() ? static_cast<int>(names->size()) : -1;
}

TEST_F(ClientTest, NoThreadOrSocketOutlivesAClient) {
  auto node = StartSshd();
  auto bastion = StartSshd();
  ASSERT_TRUE(node && bastion);
  EchoServer echo;
  // The first round pays for one-time set-up (library initialisation, resolver files).
  auto round = [&] {
    {
      // A dead endpoint as the second bastion: the first hop connects and the chain fails behind
      // it, exercising the clean-up of a half-built chain.
      Config dead{Sprintf("127.0.0.1:%d", drovo::testing::FreeLoopbackPort()), "root", key_};
      auto failing =
          NewClient(KeyConfig(*node), {WithBastion(KeyConfig(*bastion)), WithBastion(dead)});
      ASSERT_TRUE(failing.ok());
      EXPECT_FALSE(failing->NewSession().ok());
      auto client = NewClient(KeyConfig(*node), {WithBastion(KeyConfig(*bastion))});
      ASSERT_TRUE(client.ok());
      auto session = client->NewSession();
      ASSERT_TRUE(session.ok());
      auto fwd = client->AddLocalForwarder("127.0.0.1:0", Sprintf("127.0.0.1:%d", echo.port()));
      ASSERT_TRUE(fwd.ok());
      EXPECT_EQ(RoundTrip(*fwd, "x"), "x");
      auto running = client->NewSession();
      ASSERT_TRUE(running.ok());
      // A command still running when the client closes.
      ASSERT_FALSE(running->Start("sleep 30"));
      // Closing the client under a running command ends it.
      EXPECT_FALSE(client->Close());
      // Wait reports an error once the connection under it is gone.
      EXPECT_TRUE(running->Wait());
    }
  };
  // The first round is warm-up; only the second is compared with the counts taken in between.
  round();
  int fds_before = CountEntries("/proc/self/fd");
  int threads_before = CountEntries("/proc/self/task");
  round();
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds_before);
  // Every thread and descriptor the second round made must be gone along with its clients.
  EXPECT_EQ(CountEntries("/proc/self/task"), threads_before);
}

// A TCP server on loopback for one connection; `serve` gets the accepted socket.
class OneShotServer {
 public:
  // Accepts exactly one connection and hands it to serve on the server thread.
  explicit OneShotServer(std::function<void(UniqueFd)> serve) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.get(), 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    addr_ = Sprintf("127.0.0.1:%d", ntohs(addr.sin_port));
    thread_ = std::thread([this, serve = std::move(serve)] {
      UniqueFd c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c.valid()) serve(std::move(c));
    });
  }
  // shutdown makes a still-waiting accept fail, so join returns even if nobody connected; while
  // serve runs, join waits for it.
  ~OneShotServer() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  const std::string& addr() const { return addr_; }

 private:
  UniqueFd fd_;
  std::string addr_;
  std::thread thread_;
};

// Loopback only, like RoundTrip; an invalid descriptor means the connection failed.
UniqueFd Dial(const std::string& addr) {
  int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  return fd;
}

// Writes `size` bytes to `fd` (a socket), stopping early when the reader is gone.
void SendBytes(int fd, size_t size) {
  std::string chunk(65536, 'b');
  while (size > 0) {
    // Chunks of at most 64 KiB. MSG_NOSIGNAL turns a closed reader into an error return, which
    // ends the loop, instead of SIGPIPE.
    ssize_t n = ::send(fd, chunk.data(), std::min(size, chunk.size()), MSG_NOSIGNAL);
    if (n <= 0) return;
    size -= static_cast<size_t>(n);
  }
}

std::string ReadToEnd(int fd) {
  std::string got;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
  return got;
}

// Readers that pause for longer than the client's time-out still get every byte, through a
// session's standard input and through a forwarder.
TEST_F(ClientTest, SlowReadersGetEveryByte) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  // A 1 s time-out, shorter than the 2 s pauses of both readers below.
  auto client = NewClient(KeyConfig(*sshd), {WithTimeout(std::chrono::seconds(1))});
  ASSERT_TRUE(client.ok());
  auto session = client->NewSession();
  ASSERT_TRUE(session.ok()) << session.error().message();
  // The target pauses, then counts what it gets and answers with the count.
  OneShotServer target([](UniqueFd c) {
    // Sleeping before reading leaves the tunnel full and stalled for longer than the time-out.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string count = std::to_string(ReadToEnd(c.get()).size());
    (void)!::send(c.get(), count.data(), count.size(), MSG_NOSIGNAL);
  });
  // Not the ports' "reached directly" case: a count comes back only through the tunnel.
  auto fwd = client->AddLocalForwarder("127.0.0.1:0", target.addr());
  ASSERT_TRUE(fwd.ok()) << fwd.error().message();
  std::string forwarded;
  std::thread through_forwarder([&] {
    UniqueFd c = Dial(*fwd);
    // 64 << 20 is 67108864 bytes. The write side is then shut down so the target's ReadToEnd can
    // finish and answer.
    SendBytes(c.get(), 64u << 20);
    ::shutdown(c.get(), SHUT_WR);
    forwarded = ReadToEnd(c.get());
  });

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // The session reads its standard input from one end of a socket pair, and the writer thread
  // feeds the other.
  session->SetStdin(UniqueFd(sv[0]));
  UniqueFd input(sv[1]);
  std::thread writer([&] {
    SendBytes(input.get(), 8u << 20);
    // Closing the writer's end gives wc its EOF.
    input.reset();
  });
  auto out = session->Output("sleep 2; wc -c");
  writer.join();
  through_forwarder.join();
  ASSERT_TRUE(out.ok()) << out.error().message();
  // 8 << 20 is 8388608 bytes, counted by wc -c on the node after its 2 s pause.
  EXPECT_EQ(*out, "8388608\n");
  EXPECT_EQ(forwarded, std::to_string(64u << 20));
}

// Waiting for the network happens outside the connection's lock: a forwarded connection whose
// target never accepts and a command that does not read its input leave the client's other
// sessions free.
TEST_F(ClientTest, AStalledChannelDoesNotHoldTheOthers) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  auto client = NewClient(KeyConfig(*sshd), {WithTimeout(std::chrono::seconds(10))});
  ASSERT_TRUE(client.ok());
  auto stalled = client->NewSession();
  ASSERT_TRUE(stalled.ok()) << stalled.error().message();

  // A target whose accept queue is full: connecting to it hangs.
  UniqueFd full(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing ever accepts here, so once the connection below is queued, later connections to this
  // address do not complete.
  ASSERT_EQ(::listen(full.get(), 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(full.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  std::string full_addr = Sprintf("127.0.0.1:%d", ntohs(addr.sin_port));
  UniqueFd queued = Dial(full_addr);
  ASSERT_TRUE(queued.valid());
  auto fwd = client->AddLocalForwarder("127.0.0.1:0", full_addr);
  ASSERT_TRUE(fwd.ok()) << fwd.error().message();
  // The local side accepts this connection, while the forwarded connect to full_addr waits.
  UniqueFd waiting = Dial(*fwd);
  ASSERT_TRUE(waiting.valid());

  // A command that does not read its input while the client keeps sending.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  stalled->SetStdin(UniqueFd(sv[0]));
  UniqueFd input(sv[1]);
  // sleep does not read standard input, so the 16 MiB the writer sends back up in the channel.
  ASSERT_FALSE(stalled->Start("sleep 4"));
  std::atomic<bool> stalled_done{false};
  std::thread writer([&] { SendBytes(input.get(), 16u << 20); });
  std::thread waiter([&] {
    EXPECT_FALSE(stalled->Wait());
    stalled_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window fills meanwhile

  // A new channel opened while both stalls last.
  auto echo = client->NewSession();
  ASSERT_TRUE(echo.ok()) << echo.error().message();
  auto out = echo->Output("echo hi");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "hi\n");
  // Both stalls are still going on.
  EXPECT_FALSE(stalled_done);
  pollfd p{waiting.get(), POLLIN, 0};
  // poll with zero wait: no data and no EOF on the forwarded connection means the forwarder still
  // waits on its target.
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the forwarded connection was given up already";

  // After the command exits, shutting down the input makes the blocked writer's send fail so that
  // it can be joined.
  waiter.join();
  ::shutdown(input.get(), SHUT_RDWR);
  writer.join();
}

// sshd's default MaxSessions is 10: the eleventh session is refused on its own, and the ten
// running commands finish normally.
TEST_F(ClientTest, ARefusedSessionFailsAlone) {
  // Set explicitly too, so the limit does not rest on the server's default.
  auto sshd = StartSshd("MaxSessions 10\n");
  ASSERT_TRUE(sshd);
  auto client = NewClient(KeyConfig(*sshd));
  ASSERT_TRUE(client.ok());
  std::vector<Session> running;
  std::vector<UniqueFd> outputs;
  for (int i = 0; i < 10; ++i) {
    auto s = client->NewSession();
    ASSERT_TRUE(s.ok()) << i << ": " << s.error().message();
    auto out = s->StdoutPipe();
    ASSERT_TRUE(out.ok());
    // The sleep keeps all ten channels open when the eleventh is asked for.
    ASSERT_FALSE(s->Start(Sprintf("sleep 1; echo %d", i)));
    outputs.push_back(std::move(*out));
    running.push_back(std::move(*s));
  }
  auto refused = client->NewSession();
  ASSERT_FALSE(refused.ok());
  // The refusal comes from opening the channel, which NewSession reports as "cannot open a
  // session".
  EXPECT_NE(refused.error().message().find("cannot open a session"), std::string::npos)
      << refused.error().message();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ReadToEnd(outputs[i].get()), Sprintf("%d\n", i));
    EXPECT_FALSE(running[i].Wait()) << i;
  }
  // A refused channel leaves the connection unbroken, so NewSession kept the chain.
  EXPECT_TRUE(client->Connected());
}

TEST_F(ClientTest, WaitReportsHowTheCommandEnded) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  // The 1 s time-out is shorter than the silent sleeps below.
  auto client = NewClient(KeyConfig(*sshd), {WithTimeout(std::chrono::seconds(1))});
  ASSERT_TRUE(client.ok());
  struct {
    const char* command;
    const char* want;  // empty: success
  } cases[] = {
      // Silent for longer than the client's time-out.
      {"exec >/dev/null 2>&1; sleep 2; exit 3", "Process exited with status 3"},
      {"kill -9 $$", "Process exited with status 137 from signal KILL"},
      {"exec >/dev/null 2>&1; sleep 2", ""},
  };
  for (const auto& c : cases) {
    auto session = client->NewSession();
    ASSERT_TRUE(session.ok()) << session.error().message();
    // Run returns an Error whose message is empty on success.
    EXPECT_EQ(session->Run(c.command).message(), c.want) << c.command;
  }
}

// Forwarders outlive the connection: after Close or a dropped connection, the next session's
// connection carries them, at the same local addresses.
TEST_F(ClientTest, ForwardersFollowAReconnect) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  EchoServer echo;
  std::string remote = Sprintf("127.0.0.1:%d", echo.port());
  auto client = NewClient(KeyConfig(*sshd), {WithLocalForwarder("web", "127.0.0.1:0", remote)});
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->NewSession().ok());
  std::string named = client->GetLocalForwarderAddr("web").first;
  // Keyed by the echo server's port, alongside the named one.
  auto added = client->AddLocalForwarder("127.0.0.1:0", Sprintf("localhost:%d", echo.port()));
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(RoundTrip(named, "one"), "one");

  EXPECT_FALSE(client->Close());
  // Close drops the chain, so traffic through the listener cannot reach the target until a new
  // session connects.
  EXPECT_NE(RoundTrip(*added, "closed"), "closed");
  ASSERT_TRUE(client->NewSession().ok());
  EXPECT_EQ(RoundTrip(named, "two"), "two");
  EXPECT_EQ(RoundTrip(*added, "two"), "two");
  // The entry outlived Close, so asking again returns the same local address.
  EXPECT_EQ(*client->AddLocalForwarder("127.0.0.1:0", Sprintf("localhost:%d", echo.port())),
            *added);

  // The node drops the connection; the next session connects afresh at the first try.
  auto killer = client->NewSession();
  ASSERT_TRUE(killer.ok());
  EXPECT_TRUE(killer->Run("kill -9 $PPID; sleep 30"));
  // Unlike the dropped-connection check in BadInputGivesClearErrors, the first attempt must
  // succeed here.
  auto fresh = client->NewSession();
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  // Both forwarders reach the target through the new connection at the addresses they had.
  EXPECT_EQ(RoundTrip(named, "three"), "three");
  EXPECT_EQ(RoundTrip(*added, "three"), "three");
}

TEST_F(ClientTest, AgentHoldsKeysUnderTheirPaths) {
  auto sshd = StartSshd();
  ASSERT_TRUE(sshd);
  struct {
    const char* name;
    const char* passphrase;
    std::vector<std::string> keygen;
    const char* error;  // empty: added
  } cases[] = {
      {"ed25519", "", {"-t", "ed25519"}, ""},
      {"ed25519-locked", "s3cret", {"-t", "ed25519"}, ""},
      {"ecdsa-locked", "s3cret", {"-t", "ecdsa"}, ""},
      {"rsa", "", {"-t", "rsa", "-b", "2048"}, ""},
      {"rsa-pem-locked", "s3cret", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, ""},
      // libssh decodes this one but cannot hand it out again.
      {"rsa-locked",
       "s3cret",
       {"-t", "rsa", "-b", "2048"},
       "libssh cannot export this ssh-rsa key"},
  };
  for (const auto& c : cases) {
    std::string key = path::Join(dir_->path(), c.name);
    // MakeKey gets the passphrase and the ssh-keygen arguments for each key type and format.
    ASSERT_FALSE(testing::MakeKey(key, c.passphrase, c.keygen));
    Config config{sshd->addr(), testing::CurrentUser(), key, c.passphrase};
    auto client = NewClient(config);
    // A non-empty error means New must fail with that text.
    if (*c.error != '\0') {
      ASSERT_FALSE(client.ok()) << c.name;
      EXPECT_NE(client.error().message().find(c.error), std::string::npos)
          << client.error().message();
      continue;
    }
    ASSERT_TRUE(client.ok()) << c.name << ": " << client.error().message();
    // The listing must show the key's path as its comment, between a blank and " (".
    EXPECT_NE(agent_->List().find(" " + key + " ("), std::string::npos) << agent_->List();
    // The agent signs with what it was given.
    EXPECT_FALSE(testing::RunQuiet({"ssh-add", "-T", key + ".pub"})) << c.name;
  }
}

TEST_F(ClientTest, ASilentAgentIsGivenUpAtTheTimeOut) {
  // An agent socket that accepts connections and never answers.
  std::string path = path::Join(dir_->path(), "silent.sock");
  // Listened on but never accepted from: connecting succeeds, and the agent request then gets no
  // answer.
  UniqueFd silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf cuts a path too long for sun_path instead of overrunning it.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent.get(), 4), 0);
  ::setenv(AuthSockEnv, path.c_str(), 1);
  // The address is never dialled; New's key registration is what talks to the agent.
  Config config{"127.0.0.1:1", "root", key_};
  // The 1 s time-out becomes the agent socket's receive time-out, so reading the list reply fails
  // with NoAnswer.
  auto client = NewClient(config, {WithTimeout(std::chrono::seconds(1))});
  ::setenv(AuthSockEnv, agent_->socket().c_str(), 1);
  // The real agent's socket was set back before any assertion can end the test.
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().message().find("the agent did not answer in time"), std::string::npos)
      << client.error().message();
}

}  // namespace
}  // namespace drovo::sshclient
