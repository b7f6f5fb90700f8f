// A bounded cache of decoded blocks shared by every request of one file system.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace drovo::squashfs::detail {

// One decoded block. `next` is the position of the block stored after it (metadata blocks are
// chained that way); unused for fragment blocks.
struct DecodedBlock {
  uint64_t next = 0;
  std::vector<uint8_t> content;
};

// Decoded blocks keyed by their position, least recently used evicted first once the content
// held passes the byte budget. Thread-safe: a block wanted by several threads at once is decoded
// by one of them while the others wait for it, so a sequential or parallel read decodes each
// block once as long as it stays in the budget. Failures are not remembered.
class BlockCache {
 public:
  using Block = std::shared_ptr<const DecodedBlock>;
  using Loader = std::function<Result<DecodedBlock>()>;

  explicit BlockCache(size_t budget) : budget_(budget) {}
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The block at `position`, decoded by `load` unless it is held already.
  Result<Block> Get(uint64_t position, const Loader& load);

 private:
  struct Slot {
    std::mutex loading;  // held by the thread decoding the block
    Block block;         // set under mu_ once decoded
  };
  struct Entry {
    std::shared_ptr<Slot> slot;
    std::list<uint64_t>::iterator lru;
    size_t bytes = 0;
  };
  void EvictLocked();

  const size_t budget_;
  std::mutex mu_;
  std::list<uint64_t> lru_;  // most recently used first
  std::unordered_map<uint64_t, Entry> entries_;
  size_t held_ = 0;
};

}  // namespace drovo::squashfs::detail
