// SSH client for cluster nodes, reached directly or through a chain of bastion hosts.
//
// A `Client` holds one node's endpoint, connects lazily on the first `NewSession`, authenticates
// with the keys of the SSH agent named by SSH_AUTH_SOCK or with a password, and offers command
// sessions, local port forwarders, and scp copies. All methods of a Client are safe to call from
// several threads; one Client is normally used by one node task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace drovo::sshclient {

inline constexpr const char* AuthSockEnv = "SSH_AUTH_SOCK";

// One endpoint.
struct Config {
  std::string addr;  // host:port, IPv6 host in brackets
  std::string user;
  std::string private_key;  // path; empty when a password is used
  std::string key_passphrase;
  std::string password;  // used only when private_key is empty
};

// Checks the key a server presents: `addr` is the endpoint's host:port, `public_key` the key in
// authorized-keys form ("ssh-ed25519 AAAA..."). A non-nil error refuses the handshake.
using HostKeyCallback =
    std::function<Error(const std::string& addr, const std::string& public_key)>;

// A command session on the node. Not safe for concurrent use; a session runs one command.
class Session {
 public:
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();  // closes the session (kills nothing remote: the channel is closed)

  // Standard streams of the command: the session reads `stdin` to its end and writes the
  // command's output to `stdout`/`stderr`. Set before Start. Unset stdin reads as empty; unset
  // outputs are discarded.
  void SetStdin(UniqueFd fd);
  void SetStdout(UniqueFd fd);
  void SetStderr(UniqueFd fd);
  // Pipes to the streams: the caller's end is returned (write end for stdin, read ends for the
  // outputs). Close the stdin end for commands that read to the end of their input.
  Result<UniqueFd> StdinPipe();
  Result<UniqueFd> StdoutPipe();
  Result<UniqueFd> StderrPipe();

  // Starts `command` (a command line run by the remote user's shell).
  Error Start(const std::string& command);
  // Waits for the command: nil on exit status 0; "Process exited with status %d" otherwise; an
  // error when the connection broke.
  Error Wait();
  Error Run(const std::string& command);
  // Runs the command and returns its standard output (stdout must not be set).
  Result<std::string> Output(const std::string& command);
  Error Close();

 private:
  friend class Client;
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Client;
using Option = std::function<Error(Client&)>;

// Appends a hop to the bastion list (outermost first).
Option WithBastion(Config bastion);
Option WithTimeout(std::chrono::milliseconds timeout);
Option WithHostKeyCallback(HostKeyCallback callback);
// Pre-registers a forwarder started when the chain connects.
Option WithLocalForwarder(std::string name, std::string local_addr, std::string remote_addr);
// Directory of the known-hosts file used by the default host-key check (default: SshDir of the
// environment layout).
Option WithKnownHostsDir(std::string dir);

class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();  // closes the connections (like Close)

  const std::string& Name() const;

  // Opens the agent connection and registers the endpoints' keys with the agent. Errors: see
  // the messages in the implementation ("no client configuration provided", "failed to open
  // agent socket %s: %s", ...). Does not connect.
  static Result<Client> New(std::string name, const Config* config,
                            const std::vector<Option>& options = {});

  // Connects the chain on first use (a failed chain is forgotten, so the next call starts
  // afresh) and opens a command session on the node.
  Result<Session> NewSession();

  // Forwards a listener at `local_addr` to `remote_addr` as seen from the node; returns the
  // actual local address. Needs a connected chain.
  Result<std::string> AddLocalForwarder(const std::string& local_addr,
                                        const std::string& remote_addr);
  // Closes and drops the forwarder for that address's port.
  Error RemoveLocalForwarder(const std::string& remote_addr);
  // The local address of the forwarder with that key (a name or a remote port).
  std::pair<std::string, bool> GetLocalForwarderAddr(const std::string& port) const;

  // Asks the node's server to listen on `addr` ("tcp" only). The accepted connections are
  // delivered by the listener. Needs a connected chain.
  class RemoteListener {
   public:
    RemoteListener(RemoteListener&&) noexcept;
    RemoteListener& operator=(RemoteListener&&) noexcept;
    ~RemoteListener();
    // The next accepted connection as a local socket carrying its bytes; fails once closed.
    Result<UniqueFd> Accept();
    Error Close();

   private:
    friend class Client;
    struct Impl;
    explicit RemoteListener(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
  };
  Result<RemoteListener> GetRemoteListener(const std::string& network, const std::string& addr);

  Config GetConfig() const;
  // True when the chain is connected (what SSHClient would return in the Go API).
  bool Connected() const;
  // Closes the node's connection, then the bastions' from the innermost outward. Forwarders'
  // listeners stay open. Always nil.
  Error Close();

  // scp through a session of this client; the session is consumed.
  Error CopyFrom(Session session, const std::string& remote_path, const std::string& local_path,
                 bool recursive);
  Error CopyTo(Session session, const std::string& local_path, const std::string& remote_path,
               bool recursive);

 private:
  friend Option WithBastion(Config);
  friend Option WithTimeout(std::chrono::milliseconds);
  friend Option WithHostKeyCallback(HostKeyCallback);
  friend Option WithLocalForwarder(std::string, std::string, std::string);
  friend Option WithKnownHostsDir(std::string);
  struct Impl;
  explicit Client(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// True when a connection to the socket named by SSH_AUTH_SOCK can be made.
bool IsAgentRunning();

}  // namespace drovo::sshclient
