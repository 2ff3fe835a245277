#include "parser/cache/cache.hpp"

#include "parser/cache/cache_store.hpp"

namespace korvel_parser::cache {

Cache::Cache(std::chrono::nanoseconds ttl, std::size_t capacity, Clock clock)
    : ttl_(ttl),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      store_(std::make_unique<Store>(capacity)),
      path_(std::make_unique<PathSlot>()) {}

Cache::~Cache() = default;

bool Cache::get_with(std::string_view key, const std::function<bool(std::string_view)>& decode) const {
  GuardedMutex::Guard lock(store_->mutex);
  auto* node = store_->touch(key);
  if (!node) return false;
  auto now = clock_();
  auto elapsed = now > node->entry.inserted ? now - node->entry.inserted : std::chrono::nanoseconds(0);
  // An entry exactly as old as the lifetime is still fresh.
  if (elapsed > ttl_ || !decode(node->entry.json)) {
    store_->remove(key);
    return false;
  }
  return true;
}

std::optional<std::string> Cache::get_json(std::string_view key) const {
  std::optional<std::string> out;
  get_with(key, [&](std::string_view json) {
    out.emplace(json);
    return true;
  });
  return out;
}

void Cache::put_json(std::string key, std::string json) const {
  GuardedMutex::Guard lock(store_->mutex);
  store_->upsert(std::move(key), CacheEntry{std::move(json), clock_()});
  dirty_.store(true);
}

std::uint64_t Cache::len() const {
  if (!store_->mutex.poisoned()) return store_->count.load(std::memory_order_relaxed);
  GuardedMutex::Guard lock(store_->mutex);  // refuses, as every use of a poisoned store does
  return store_->order.size();
}

}  // namespace korvel_parser::cache
