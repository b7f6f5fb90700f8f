// Test helpers: an OpenSSH server and an ssh-agent on loopback, each in its own temporary
// directory, stopped when the helper is destroyed.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/process.h"
#include "test_ports.h"

namespace drovo::sshclient::testing {

inline std::string CurrentUser() {
  passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "root";
}

inline Error RunQuiet(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  auto r = RunProgram(Context::Background(), options);
  if (!r.ok()) return r.error();
  if (!r->status.success()) return Errorf("%s: %s", r->status.String(), r->stderr_text);
  return {};
}

// Makes a key pair at `path` (and path.pub); `extra` arguments pick another type or format.
inline Error MakeKey(const std::string& path, const std::string& passphrase = "",
                     std::vector<std::string> extra = {"-t", "ed25519"}) {
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", passphrase, "-C", "test", "-f", path};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunQuiet(argv);
}

class Sshd {
 public:
  // `extra` lines come first in the server configuration, where sshd takes the first value.
  static Result<std::unique_ptr<Sshd>> Start(const std::string& extra = "", int port = 0) {
    auto dir = fs::TempDir::Make("drovo-sshd-");
    if (!dir.ok()) return dir.error();
    std::unique_ptr<Sshd> s(new Sshd(std::move(*dir)));
    s->port_ = port != 0 ? port : drovo::testing::FreeLoopbackPort();
    ::mkdir("/run/sshd", 0755);
    if (Error err = MakeKey(s->Path("host_key"))) return err;
    if (Error err = fs::WriteFile(s->Path("authorized_keys"), "")) return err;
    if (Error err = s->Launch(extra)) return err;
    return s;
  }

  // A server that also takes `password` for `user` through PAM. The PAM stack is a test double
  // (cwrap's pam_wrapper preloaded into sshd with pam_matrix reading a password file of our own),
  // so no account of the machine is touched.
  static Result<std::unique_ptr<Sshd>> StartWithPassword(const std::string& user,
                                                         const std::string& password) {
    auto dir = fs::TempDir::Make("drovo-sshd-");
    if (!dir.ok()) return dir.error();
    std::unique_ptr<Sshd> s(new Sshd(std::move(*dir)));
    s->port_ = drovo::testing::FreeLoopbackPort();
    ::mkdir("/run/sshd", 0755);
    if (Error err = MakeKey(s->Path("host_key"))) return err;
    if (Error err = fs::WriteFile(s->Path("authorized_keys"), "")) return err;
    std::string module = PamMatrixModule();
    if (module.empty()) return Error::New("pam_matrix.so not found: install libpam-wrapper");
    std::string passdb = s->Path("passdb");
    // The service name is sshd's program name.
    std::string stack;
    for (const char* facility : {"auth", "account", "password", "session"}) {
      stack += Sprintf("%s required %s passdb=%s\n", facility, module, passdb);
    }
    if (Error err = fs::WriteFile(s->Path("sshd"), stack)) return err;
    if (Error err = fs::WriteFile(passdb, Sprintf("%s:%s:sshd\n", user, password), 0600)) {
      return err;
    }
    s->env_ = Environ();
    s->env_.push_back("LD_PRELOAD=libpam_wrapper.so");
    s->env_.push_back("PAM_WRAPPER=1");
    s->env_.push_back("PAM_WRAPPER_SERVICE_DIR=" + s->dir_.path());
    if (Error err = s->Launch("UsePAM yes\nPasswordAuthentication yes\n")) return err;
    return s;
  }

  // Restarts the server on the same port with a fresh host key.
  Error RestartWithNewHostKey() {
    process_.reset();
    ::unlink(Path("host_key").c_str());
    ::unlink(Path("host_key.pub").c_str());
    if (Error err = MakeKey(Path("host_key"))) return err;
    return Launch(extra_);
  }

  Error Authorize(const std::string& public_key_file) {
    auto key = fs::ReadFile(public_key_file);
    if (!key.ok()) return key.error();
    auto current = fs::ReadFile(Path("authorized_keys"));
    return fs::WriteFile(Path("authorized_keys"), *current + *key);
  }

  int port() const { return port_; }
  std::string addr() const { return Sprintf("127.0.0.1:%d", port_); }
  std::string Path(const std::string& name) const { return path::Join(dir_.path(), name); }

 private:
  explicit Sshd(fs::TempDir dir) : dir_(std::move(dir)) {}

  Error Launch(const std::string& extra) {
    extra_ = extra;
    std::string config = Sprintf(
        "%sPort %d\nListenAddress 127.0.0.1\nHostKey %s\nPidFile none\nUsePAM no\n"
        "PermitRootLogin yes\nStrictModes no\nAuthorizedKeysFile %s\n"
        "PasswordAuthentication no\nKbdInteractiveAuthentication no\nAllowTcpForwarding yes\n"
        "LogLevel ERROR\nMaxStartups 200\nMaxSessions 100\n"
        // bash reads ~/.bashrc for commands run by sshd unless it runs nested; the tests must
        // not depend on (or wait for) the account's interactive set-up.
        "SetEnv SHLVL=1\n",
        extra, port_, Path("host_key"), Path("authorized_keys"));
    if (Error err = fs::WriteFile(Path("sshd_config"), config)) return err;
    ProcessOptions options;
    options.argv = {"/usr/sbin/sshd", "-D", "-e", "-f", Path("sshd_config")};
    if (!env_.empty()) options.env = env_;
    options.stdin_mode = Stdio::kNull;
    options.stdout_mode = Stdio::kNull;
    options.stderr_mode = Stdio::kNull;
    auto p = Process::Start(Context::Background(), options);
    if (!p.ok()) return p.error();
    process_ = std::make_unique<Process>(std::move(*p));
    if (!drovo::testing::WaitForPort(port_)) return Error::New("sshd did not start");
    return {};
  }

  static std::string PamMatrixModule() {
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
      std::string path = Sprintf("%s/pam_wrapper/pam_matrix.so", dir);
      if (fs::Exists(path)) return path;
    }
    return "";
  }

  fs::TempDir dir_;
  int port_ = 0;
  std::string extra_;
  std::vector<std::string> env_;  // empty: sshd inherits ours
  std::unique_ptr<Process> process_;
};

class Agent {
 public:
  // Starts ssh-agent and points SSH_AUTH_SOCK at it.
  static Result<std::unique_ptr<Agent>> Start() {
    auto dir = fs::TempDir::Make("drovo-agent-");
    if (!dir.ok()) return dir.error();
    std::unique_ptr<Agent> a(new Agent(std::move(*dir)));
    a->socket_ = path::Join(a->dir_.path(), "agent.sock");
    ProcessOptions options;
    options.argv = {"ssh-agent", "-D", "-a", a->socket_};
    options.stdin_mode = Stdio::kNull;
    options.stdout_mode = Stdio::kNull;
    options.stderr_mode = Stdio::kNull;
    auto p = Process::Start(Context::Background(), options);
    if (!p.ok()) return p.error();
    a->process_ = std::make_unique<Process>(std::move(*p));
    for (int i = 0; i < 500 && !fs::Exists(a->socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::setenv("SSH_AUTH_SOCK", a->socket_.c_str(), 1);
    return a;
  }

  // The agent's keys as `ssh-add -l` lists them (fingerprint and comment), empty when none.
  std::string List() const {
    ProcessOptions options;
    options.argv = {"ssh-add", "-l"};
    options.stdout_mode = Stdio::kPipe;
    options.stderr_mode = Stdio::kPipe;
    auto r = RunProgram(Context::Background(), options);
    if (!r.ok() || !r->status.success()) return "";
    return r->stdout_text;
  }

  // The number of keys the agent holds.
  int KeyCount() const {
    int lines = 0;
    for (char c : List()) lines += c == '\n';
    return lines;
  }

  void Stop() { process_.reset(); }
  const std::string& socket() const { return socket_; }

 private:
  explicit Agent(fs::TempDir dir) : dir_(std::move(dir)) {}
  fs::TempDir dir_;
  std::string socket_;
  std::unique_ptr<Process> process_;
};

}  // namespace drovo::sshclient::testing
