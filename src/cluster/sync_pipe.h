// An in-memory pipe without buffer: a Write blocks until the reader has taken all of its bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "base/error.h"

namespace drovo::cluster::detail {

// Thread-safe: one or more writers and one reader on different threads. Concurrent writes are
// serialised whole, so the bytes of one Write are never interleaved with those of another.
class SyncPipe {
 public:
  // Blocks until the reader has consumed all of `data`; ErrClosedPipe() once either end is closed.
  Error Write(std::string_view data);
  // Blocks until data is offered or the writing end is closed; copies at most `capacity` bytes.
  // Returns 0 at end of stream (writing end closed, or reading end closed).
  size_t Read(char* buffer, size_t capacity);

  void CloseWrite();
  void CloseRead();

 private:
  std::mutex write_mu_;  // held for the whole of a Write
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;  // the bytes the current Write still offers
  bool write_closed_ = false;
  bool read_closed_ = false;
};

}  // namespace drovo::cluster::detail
