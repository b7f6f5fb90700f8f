// The shared state behind Client and Session.
#pragma once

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

  ~Impl();
  // The node's connection, or an error when the chain is not connected.
  Result<std::shared_ptr<detail::Conn>> NodeConn();
  Error ConnectChain();
};

struct Session::Impl {
  std::shared_ptr<detail::Conn> conn;
  ssh_channel channel = nullptr;
  UniqueFd in, out, err;
  std::thread pump;
  Error pump_error;
  bool started = false;
  bool waited = false;
  ~Impl();
};

}  // namespace drovo::sshclient
