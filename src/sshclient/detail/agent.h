// The SSH agent: listing its keys and registering endpoint keys with it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "sshclient/client.h"

namespace drovo::sshclient::detail {

// Connects to the socket named by SSH_AUTH_SOCK: "failed to open agent socket %s: %s". Every
// exchange on the connection waits at most `timeout` for the agent (zero: no bound).
Result<UniqueFd> OpenAgent(std::chrono::milliseconds timeout);

// SHA-256 fingerprints ("SHA256:...") of the keys the agent holds.
Result<std::vector<std::string>> AgentFingerprints(int agent_fd);

// Adds the endpoint's key to the agent unless it is there already (process-wide registry).
Error RegisterKey(int agent_fd, const Config& endpoint);

}  // namespace drovo::sshclient::detail
