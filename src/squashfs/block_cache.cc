/*
 * Keeps an LRU cache of decoded blocks keyed by position and bounded by a byte budget. mu_ guards
 * the entry map, the recency list and held_. Each slot has its own loading mutex, so only one
 * caller decodes a position while the others wait for its result. A failed load removes its entry;
 * a successful one charges the entry's size and evicts.
 */
#include "detail/block_cache.h"

namespace drovo::squashfs::detail {

Result<BlockCache::Block> BlockCache::Get(uint64_t position, const Loader& load) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(position);
    if (it != entries_.end()) {
      // Any lookup, even of a block still loading, moves the entry to the front of the list.
      lru_.splice(lru_.begin(), lru_, it->second.lru);
      if (it->second.slot->block) return it->second.slot->block;
      slot = it->second.slot;
    } else {
      slot = std::make_shared<Slot>();
      lru_.push_front(position);
      entries_.emplace(position, Entry{slot, lru_.begin(), 0});
    }
  }
  // Whoever takes the slot first decodes; the others find the block when they get the lock.
  std::lock_guard loading(slot->loading);
  {
    std::lock_guard lock(mu_);
    if (slot->block) return slot->block;
  }
  auto decoded = load();
  std::lock_guard lock(mu_);
  auto it = entries_.find(position);
  // While decoding, the entry may have been evicted or replaced. In that case the block is
  // returned but not charged.
  bool ours = it != entries_.end() && it->second.slot == slot;
  if (!decoded.ok()) {
    if (ours) {
      lru_.erase(it->second.lru);
      entries_.erase(it);
    }
    return decoded.error();
  }
  auto block = std::make_shared<const DecodedBlock>(std::move(*decoded));
  slot->block = block;
  if (ours) {
    // Charged by buffer capacity, which can be more than the decoded length.
    it->second.bytes = block->content.capacity();
    held_ += it->second.bytes;
    EvictLocked();
  }
  return block;
}

void BlockCache::EvictLocked() {
  // The most recent entry always stays, whatever its size.
  while (held_ > budget_ && lru_.size() > 1) {
    auto it = entries_.find(lru_.back());
    held_ -= it->second.bytes;
    lru_.pop_back();
    entries_.erase(it);
  }
}

}  // namespace drovo::squashfs::detail
