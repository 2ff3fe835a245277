/*
 * Serves lookups and puts on the shared store, judging an entry's age when it is read, with no
 * background sweep. The header's typed reads take two locked steps: find_fresh hands out the text
 * and its tag, decoding runs unlocked, and settle then tags or drops the entry. Each put marks the
 * cache dirty, which save_snapshot checks.
 */
#include "parser/cache/cache.hpp"

#include "parser/cache/cache_store.hpp"

namespace korvel_parser::cache {

Cache::Cache(std::chrono::nanoseconds ttl, std::size_t capacity, Clock clock)
    : ttl_(ttl),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      store_(std::make_unique<Store>(capacity)),
      path_(std::make_unique<PathSlot>()) {}

// Defaulted here because Store and PathSlot are complete types only in this file, not in the
// header.
Cache::~Cache() = default;

namespace {

// An entry dated later than now counts as age zero, which can happen where the clock is read
// before the lock is taken.
bool is_fresh(std::chrono::steady_clock::time_point now, const CacheEntry& entry, std::chrono::nanoseconds ttl) {
  auto elapsed = now > entry.inserted ? now - entry.inserted : std::chrono::nanoseconds(0);
  return elapsed <= ttl;  // an entry exactly as old as the lifetime is still fresh
}

}  // namespace

// The store's mutex is not recursive, so decode must not call back into this cache. If decode
// throws, the guard poisons the mutex and later locks throw.
bool Cache::get_with(std::string_view key, const std::function<bool(std::string_view)>& decode) const {
  GuardedMutex::Guard lock(store_->mutex);
  auto* node = store_->touch(key);
  if (!node) return false;
  if (!is_fresh(clock_(), node->entry, ttl_) || !decode(*node->entry.json)) {
    store_->remove(key);
    return false;
  }
  return true;
}

std::pair<SharedText, const void*> Cache::find_fresh(std::string_view key) const {
  auto now = clock_();
  GuardedMutex::Guard lock(store_->mutex);
  auto* node = store_->touch(key);
  if (!node) return {};
  if (!is_fresh(now, node->entry, ttl_)) {
    store_->remove(key);
    return {};
  }
  return {node->entry.json, node->entry.reads_as};
}

void Cache::settle(std::string_view key, const SharedText& text, const void* tag) const {
  GuardedMutex::Guard lock(store_->mutex);
  auto it = store_->index.find(key);
  // Another put may have replaced the text meanwhile; that one is left alone.
  if (it == store_->index.end() || it->second->entry.json != text) return;
  if (tag)
    it->second->entry.reads_as = tag;
  else
    store_->remove(key);
}

std::optional<std::string> Cache::get_json(std::string_view key) const {
  auto text = get_shared(key);
  if (!text) return std::nullopt;
  return *text;
}

SharedText Cache::get_shared(std::string_view key) const { return find_fresh(key).first; }

void Cache::put_json(std::string key, std::string json) const { store_text(std::move(key), std::move(json), nullptr); }

void Cache::store_text(std::string key, std::string json, const void* tag) const {
  auto text = std::make_shared<const std::string>(std::move(json));
  auto now = clock_();
  GuardedMutex::Guard lock(store_->mutex);
  store_->upsert(std::move(key), CacheEntry{std::move(text), now, tag});
  // Set while the lock is held, as save_snapshot clears it under the same lock.
  dirty_.store(true);
}

std::uint64_t Cache::len() const {
  if (!store_->mutex.poisoned()) return store_->count.load(std::memory_order_relaxed);
  GuardedMutex::Guard lock(store_->mutex);  // refuses, as every use of a poisoned store does
  return store_->order.size();
}

}  // namespace korvel_parser::cache
