/*
 * Implements the hijack table under a reader-writer lock, the live-connection registry touched
 * only on the I/O thread, and the busy-request counter whose drop to zero wakes WaitIdle.
 */
#include "server_state.h"

#include <vector>

namespace drovo::httpsproxy::detail {

void ServerState::Hijack(std::string original, std::string to) {
  std::unique_lock lock(table_mu_);
  // operator[] inserts or overwrites, so a later call for the same key replaces the target.
  hijacked_[std::move(original)] = std::move(to);
}

std::optional<std::string> ServerState::Lookup(const std::string& key) const {
  std::shared_lock lock(table_mu_);
  auto it = hijacked_.find(key);
  if (it == hijacked_.end()) return std::nullopt;
  // Returns a copy, so the value stays valid after the shared lock is released.
  return it->second;
}

uint64_t ServerState::Register(std::weak_ptr<Closable> connection) {
  // Ids start at 1, so an id of 0 means the session was never registered.
  uint64_t id = next_id_++;
  live_.emplace(id, std::move(connection));
  return id;
}

void ServerState::Unregister(uint64_t id) { live_.erase(id); }

void ServerState::CloseConnections(bool idle_only) {
  // Closing after the loop leaves live_ unchanged while it is iterated. The strong references keep
  // each connection alive until its CloseNow returns.
  std::vector<std::shared_ptr<Closable>> to_close;
  for (auto& [id, weak] : live_) {
    if (auto connection = weak.lock(); connection && (!idle_only || connection->Idle())) {
      to_close.push_back(std::move(connection));
    }
  }
  for (auto& connection : to_close) connection->CloseNow();
}

void ServerState::RequestStarted() {
  std::lock_guard lock(busy_mu_);
  ++busy_;
}

void ServerState::RequestEnded() {
  std::lock_guard lock(busy_mu_);
  // Waiters are woken only when the count reaches zero, the one state WaitIdle returns on.
  if (--busy_ == 0) busy_cv_.notify_all();
}

}  // namespace drovo::httpsproxy::detail
