// The cache's store and locks, shared by the cache and its snapshot; private to the cache.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "parser/cache/cache.hpp"

namespace korvel_parser::cache {

// A mutex that stays refused once an operation has failed with an exception while holding it,
// since the data it guards may then be half changed. Locking it afterwards throws its fixed text.
class GuardedMutex {
 public:
  explicit GuardedMutex(const char* poisoned_text) : text_(poisoned_text) {}

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

  class Guard {
   public:
    explicit Guard(GuardedMutex& m) : m_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (m_.poisoned_) {
        lock_.unlock();
        throw std::runtime_error(m_.text_);
      }
    }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    GuardedMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  const char* text_;
};

struct Cache::Store {
  struct Node {
    std::string key;
    CacheEntry entry;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  explicit Store(std::size_t cap) : capacity(cap == 0 ? 1 : cap) { index.reserve(capacity); }

  // Every member below is used with `mutex` held.
  GuardedMutex mutex{"cache mutex poisoned"};
  std::size_t capacity;
  std::list<Node> order;  // most recently used first
  std::unordered_map<std::string_view, std::list<Node>::iterator, Hash, std::equal_to<>> index;
  // order.size(), written with `mutex` held, read without it: the length is polled often and
  // from every thread.
  std::atomic<std::size_t> count{0};

  // The entry under the key, made the most recently used; null when absent.
  Node* touch(std::string_view key) {
    auto it = index.find(key);
    if (it == index.end()) return nullptr;
    order.splice(order.begin(), order, it->second);
    return &*it->second;
  }

  void remove(std::string_view key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    auto node = it->second;
    index.erase(it);
    order.erase(node);
    count.store(order.size(), std::memory_order_relaxed);
  }

  // Insert-or-replace; the entry becomes the most recently used. A new key in a full store takes
  // the node of the least recently used entry.
  void upsert(std::string key, CacheEntry entry) {
    if (auto* node = touch(key)) {
      node->entry = std::move(entry);
      return;
    }
    if (order.size() >= capacity) {
      auto last = std::prev(order.end());
      index.erase(std::string_view(last->key));
      last->key = std::move(key);
      last->entry = std::move(entry);
      order.splice(order.begin(), order, last);
    } else {
      order.push_front(Node{std::move(key), std::move(entry)});
    }
    index.emplace(std::string_view(order.front().key), order.begin());
    count.store(order.size(), std::memory_order_relaxed);
  }
};

struct Cache::PathSlot {
  GuardedMutex mutex{"persist_path poisoned"};
  std::optional<std::filesystem::path> path;
};

}  // namespace korvel_parser::cache
