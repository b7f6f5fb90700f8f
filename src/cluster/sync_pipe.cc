/*
 * Passes bytes from writers to one reader with no buffer: Write points pending_ at the caller's
 * data and sleeps on cv_ until Read has drained it or either end closes, and Read copies out of
 * that view and wakes the writer once it empties.
 */
#include "sync_pipe.h"

#include <algorithm>
#include <cstring>

#include "cluster/logger.h"

namespace drovo::cluster::detail {

Error SyncPipe::Write(std::string_view data) {
  std::lock_guard write_lock(write_mu_);
  std::unique_lock lock(mu_);
  if (write_closed_ || read_closed_) return ErrClosedPipe();
  pending_ = data;
  cv_.notify_all();
  cv_.wait(lock, [&] { return pending_.empty() || read_closed_ || write_closed_; });
  bool complete = pending_.empty();
  // Clearing the view keeps a closed pipe from holding on to the returning caller's data.
  pending_ = {};
  return complete ? Error() : ErrClosedPipe();
}

size_t SyncPipe::Read(char* buffer, size_t capacity) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !pending_.empty() || write_closed_ || read_closed_; });
  if (read_closed_ || pending_.empty()) return 0;
  size_t n = std::min(capacity, pending_.size());
  std::memcpy(buffer, pending_.data(), n);
  pending_.remove_prefix(n);
  if (pending_.empty()) cv_.notify_all();
  return n;
}

void SyncPipe::CloseWrite() {
  std::lock_guard lock(mu_);
  write_closed_ = true;
  cv_.notify_all();
}

void SyncPipe::CloseRead() {
  std::lock_guard lock(mu_);
  read_closed_ = true;
  cv_.notify_all();
}

}  // namespace drovo::cluster::detail
