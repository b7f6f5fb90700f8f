// The shared state behind Client and Session.
#pragma once

#include <libssh/callbacks.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "detail/conn.h"
#include "detail/forwarder.h"
#include "sshclient/client.h"

namespace drovo::sshclient {

struct ForwarderEntry {
  std::string local_addr;
  std::string remote_addr;
  std::function<Error()> close;  // empty until started
};

struct Client::Impl {
  mutable std::shared_mutex forwarder_mu;
  std::string name;
  Config config;
  std::vector<Config> bastions;  // outermost first
  std::mutex chain_mu;
  std::vector<std::shared_ptr<detail::Conn>> chain;  // bastions, then the node
  std::map<std::string, ForwarderEntry> forwarders;
  detail::ConnectSettings settings;
  std::string known_hosts_dir;
  UniqueFd agent;
  // The node's connection as the forwarders see it; follows `chain`.
  std::shared_ptr<detail::NodeLink> link;

  ~Impl();
  // The node's connection, or an error when the chain is not connected.
  Result<std::shared_ptr<detail::Conn>> NodeConn();
  // Call with chain_mu held.
  Error ConnectChain();
  void DropChain();
};

struct Session::Impl {
  std::shared_ptr<detail::Conn> conn;
  ssh_channel channel = nullptr;
  std::chrono::milliseconds timeout{30000};  // for the server to take the command
  UniqueFd in, out, err;
  std::thread pump;
  Error pump_error;
  bool started = false;
  bool waited = false;
  // How the command ended, as the server reported it; written by libssh's callbacks, which run
  // under conn->mu, and read under it.
  ssh_channel_callbacks_struct callbacks{};
  int exit_status = -1;
  std::string exit_signal;  // without "SIG"
  std::string exit_message;
  bool Exited() const { return exit_status >= 0 || !exit_signal.empty(); }
  void FreeChannel();
  ~Impl();
};

}  // namespace drovo::sshclient
