/*
 * Builds SSH clients for a node, reached directly or through a chain of bastions, and hands out
 * sessions and port forwarders on that chain. Client::New applies the Option callbacks to a shared
 * Impl, fills in defaults, opens the agent and registers each endpoint's key, but connects
 * nothing. The first NewSession calls ConnectChain, which dials the bastions in order and the node
 * last, then publishes the node connection through link. Forwarders live in forwarders, keyed by
 * name or remote port, and follow link across reconnects; where chain_mu and forwarder_mu are both
 * held, chain_mu is taken first.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/gofmt.h"
#include "base/path.h"
#include "detail/agent.h"
#include "detail/client_impl.h"
#include "drovofs/layout.h"

namespace drovo::sshclient {

namespace {

constexpr const char* kKnownHostsFile = "known_hosts";

Result<std::string> PortOf(const std::string& addr) {
  auto hp = detail::SplitHostPort(addr);
  if (!hp.ok()) return hp.error();
  return std::to_string(hp->second);
}

}  // namespace

// Bastions keep the order given; ConnectChain dials the first directly and each later one through
// the one before.
Option WithBastion(Config bastion) {
  return [bastion = std::move(bastion)](Client& c) {
    c.impl_->bastions.push_back(bastion);
    return Error();
  };
}

Option WithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](Client& c) {
    c.impl_->settings.timeout = timeout;
    return Error();
  };
}

Option WithHostKeyCallback(HostKeyCallback callback) {
  return [callback = std::move(callback)](Client& c) {
    c.impl_->settings.host_key_callback = callback;
    return Error();
  };
}

// Named forwarders are keyed by name, not port, and have no close until ConnectChain starts them.
Option WithLocalForwarder(std::string name, std::string local_addr, std::string remote_addr) {
  return [=](Client& c) {
    c.impl_->forwarders[name] = ForwarderEntry{local_addr, remote_addr, nullptr};
    return Error();
  };
}

Option WithKnownHostsDir(std::string dir) {
  return [dir = std::move(dir)](Client& c) {
    c.impl_->known_hosts_dir = dir;
    return Error();
  };
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Runs when the last Client sharing this Impl is destroyed; the chain goes only after the
// forwarders.
Client::Impl::~Impl() {
  // Forwarders end with their client: their threads must not outlive it.
  for (auto& [key, entry] : forwarders) {
    if (entry.close) (void)entry.close();
  }
  DropChain();
}

void Client::Impl::DropChain() {
  // Clearing link first stops forwarders from using connections about to go. Hops are then
  // disconnected from the node outward, since each was reached through the one before it.
  if (link) link->Set(nullptr);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Disconnect();
  chain.clear();
}

const std::string& Client::Name() const { return impl_->name; }

Config Client::GetConfig() const { return impl_->config; }

Result<Client> Client::New(std::string name, const Config* config,
                           const std::vector<Option>& options) {
  if (config == nullptr) return Error::New("no client configuration provided");
  auto impl = std::make_shared<Impl>();
  impl->name = std::move(name);
  // The configuration is copied, so the caller's Config need not outlive the client.
  impl->config = *config;
  Client client(impl);
  // Options run before the defaults below, so a known-hosts directory given as an option is kept,
  // and link gets the time-out an option set.
  for (const auto& option : options) {
    if (Error err = option(client)) return err;
  }
  if (impl->known_hosts_dir.empty()) impl->known_hosts_dir = drovofs::SshDir().Path();
  impl->settings.known_hosts_file = path::Join(impl->known_hosts_dir, kKnownHostsFile);
  impl->link = std::make_shared<detail::NodeLink>(impl->settings.timeout);

  // The agent is opened even for password-only endpoints, so a missing agent fails New.
  auto agent = detail::OpenAgent(impl->settings.timeout);
  if (!agent.ok()) return agent.error();
  impl->agent = std::move(*agent);

  std::vector<const Config*> endpoints{&impl->config};
  for (const auto& b : impl->bastions) endpoints.push_back(&b);
  for (const Config* e : endpoints) {
    // The target and every bastion are checked alike. A missing key file is no error; any other
    // stat failure is.
    if (e->private_key.empty() && e->password.empty()) {
      return Errorf("a private key or a password must be provided for %s", e->addr);
    }
    struct stat st {};
    if (e->private_key.empty() || ::stat(e->private_key.c_str(), &st) != 0) {
      if (!e->private_key.empty() && errno != ENOENT) {
        return Errorf("private key %q for %q error: %s", e->private_key, e->addr,
                      Error::PathError("stat", e->private_key, errno));
      }
      continue;  // nothing to register: the agent's keys are offered
    }
    if (Error err = detail::RegisterKey(impl->agent.get(), *e)) return err;
  }
  return client;
}

// Called by NewSession with chain_mu held. It collects hops in built and moves them into chain
// only after every hop and every forwarder has started.
Error Client::Impl::ConnectChain() {
  // Each hop may take the whole time-out to answer.
  auto deadline = [&] { return std::chrono::steady_clock::now() + settings.timeout; };
  std::vector<std::shared_ptr<detail::Conn>> built;
  // Undoes the hops built so far, innermost first, so a failed chain leaves nothing connected.
  auto fail = [&](Error err) {
    for (auto it = built.rbegin(); it != built.rend(); ++it) (*it)->Disconnect();
    return err;
  };
  for (size_t i = 0; i < bastions.size(); ++i) {
    const Config& hop = bastions[i];
    if (i == 0) {
      auto conn = detail::Conn::Connect(hop, UniqueFd(), settings);
      if (!conn.ok()) return fail(Errorf("while dialing to %s: %s", hop.addr, conn.error()));
      built.push_back(*conn);
      continue;
    }
    auto through = built.back()->DialThrough(hop.addr, deadline());
    if (!through.ok()) return fail(Errorf("while dialing to %s: %s", hop.addr, through.error()));
    // DialThrough gives the descriptor the new connection runs over, and a second part stored on
    // that connection as upstream.
    auto conn = detail::Conn::Connect(hop, std::move(through->first), settings);
    if (!conn.ok()) return fail(Errorf("new target conn error: %s", conn.error()));
    (*conn)->upstream = std::move(through->second);
    built.push_back(*conn);
  }
  if (bastions.empty()) {
    auto conn = detail::Conn::Connect(config, UniqueFd(), settings);
    if (!conn.ok()) return fail(conn.error());
    built.push_back(*conn);
  } else {
    auto through = built.back()->DialThrough(config.addr, deadline());
    if (!through.ok()) return fail(Errorf("dial target error: %s", through.error()));
    auto conn = detail::Conn::Connect(config, std::move(through->first), settings);
    if (!conn.ok()) return fail(Errorf("new target conn error: %s", conn.error()));
    (*conn)->upstream = std::move(through->second);
    built.push_back(*conn);
  }
  // link must point at the node before forwarders start, since Forward is given link.
  link->Set(built.back());
  // Pre-registered forwarders start with the first chain; once listening they follow the link
  // to every later connection.
  {
    std::unique_lock lock(forwarder_mu);
    std::vector<ForwarderEntry*> started;
    for (auto& [key, entry] : forwarders) {
      // A forwarder with close is already listening from an earlier chain and follows link to this
      // one.
      if (entry.close) continue;
      auto fwd = detail::Forward(link, entry.local_addr, entry.remote_addr);
      if (!fwd.ok()) {
        // Only forwarders started in this call are closed, and their close is reset so the next
        // attempt starts them again.
        for (ForwarderEntry* e : started) {
          (void)e->close();
          e->close = nullptr;
        }
        link->Set(nullptr);
        return fail(fwd.error());
      }
      // A local address with port 0 is replaced by the one actually chosen, which
      // GetLocalForwarderAddr then reports.
      entry.local_addr = fwd->local_addr;
      entry.close = fwd->close;
      started.push_back(&entry);
    }
  }
  // chain is set only on success, so Connected stays false after a failure.
  chain = std::move(built);
  return {};
}

Result<std::shared_ptr<detail::Conn>> Client::Impl::NodeConn() {
  std::lock_guard lock(chain_mu);
  if (chain.empty()) {
    return Errorf("ssh client for node %s is not connected: open a session first", name);
  }
  return chain.back();
}

Result<Session> Client::NewSession() {
  std::shared_ptr<detail::Conn> conn;
  {
    std::lock_guard lock(impl_->chain_mu);
    if (!impl_->chain.empty()) {
      // A node that dropped the connection (a reboot, say) is reached afresh.
      bool broken;
      {
        std::lock_guard conn_lock(impl_->chain.back()->mu);
        broken = impl_->chain.back()->Broken();
      }
      // Broken is read under the connection's own mu. A broken chain is dropped and rebuilt below
      // while chain_mu is still held.
      if (broken) impl_->DropChain();
    }
    if (impl_->chain.empty()) {
      if (Error err = impl_->ConnectChain()) return err;
    }
    conn = impl_->chain.back();
  }
  // Opening waits for the server outside every lock; a refusal (too many sessions, say) fails
  // this session alone.
  auto ch = conn->OpenSessionChannel(std::chrono::steady_clock::now() + impl_->settings.timeout);
  if (!ch.ok()) {
    bool broken;
    {
      std::lock_guard conn_lock(conn->mu);
      broken = conn->Broken();
    }
    if (broken) {
      std::lock_guard lock(impl_->chain_mu);
      // Dropped only if the chain is still the one this session used, since another thread may
      // have reconnected meanwhile.
      if (!impl_->chain.empty() && impl_->chain.back() == conn) impl_->DropChain();
    }
    return Errorf("ssh: cannot open a session on %s: %s", impl_->config.addr, ch.error());
  }
  auto session = std::make_unique<Session::Impl>();
  // The session holds the connection, which stays alive even if the chain is dropped later.
  session->conn = conn;
  session->channel = *ch;
  session->timeout = impl_->settings.timeout;
  return Session(std::move(session));
}

bool Client::Connected() const {
  std::lock_guard lock(impl_->chain_mu);
  return !impl_->chain.empty();
}

Error Client::Close() {
  std::lock_guard lock(impl_->chain_mu);
  impl_->DropChain();
  return {};
}

Result<std::string> Client::AddLocalForwarder(const std::string& local_addr,
                                              const std::string& remote_addr) {
  // The chain lock is taken before, never under, the forwarder lock: connecting takes them in
  // that order.
  auto conn = impl_->NodeConn();
  std::unique_lock lock(impl_->forwarder_mu);
  auto key = PortOf(remote_addr);
  if (!key.ok()) return Errorf("while getting remote address port: %s", key.error());
  auto it = impl_->forwarders.find(*key);
  // An existing entry is returned before the connection check, so an already running forwarder
  // answers even while disconnected.
  if (it != impl_->forwarders.end()) return it->second.local_addr;
  // With no entry and no connection, NodeConn's "not connected" error is returned.
  if (!conn.ok()) return conn.error();
  auto fwd = detail::Forward(impl_->link, local_addr, remote_addr);
  if (!fwd.ok()) return fwd.error();
  impl_->forwarders[*key] = ForwarderEntry{fwd->local_addr, remote_addr, fwd->close};
  return fwd->local_addr;
}

Error Client::RemoveLocalForwarder(const std::string& remote_addr) {
  std::unique_lock lock(impl_->forwarder_mu);
  auto key = PortOf(remote_addr);
  if (!key.ok()) return Errorf("while getting remote address port: %s", key.error());
  auto it = impl_->forwarders.find(*key);
  if (it == impl_->forwarders.end()) {
    return Errorf("no forwarder for node %s and remote address %s", impl_->name, remote_addr);
  }
  // A failing close still has its entry erased below, and its error is what the call returns.
  Error err = it->second.close ? it->second.close() : Error();
  // The entry goes too, so that a later AddLocalForwarder opens a fresh listener.
  impl_->forwarders.erase(it);
  return err;
}

// port is looked up as given: a remote port for forwarders added at run time, a name for those
// given by WithLocalForwarder.
std::pair<std::string, bool> Client::GetLocalForwarderAddr(const std::string& port) const {
  std::shared_lock lock(impl_->forwarder_mu);
  auto it = impl_->forwarders.find(port);
  if (it == impl_->forwarders.end()) return {"", false};
  return {it->second.local_addr, true};
}

// A zero time-out sets no socket time-outs. Only whether connect succeeds is checked, and the
// socket closes at once.
bool IsAgentRunning() { return detail::OpenAgent(std::chrono::milliseconds(0)).ok(); }

}  // namespace drovo::sshclient
