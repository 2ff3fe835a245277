// The metadata cache: recent answers of the site extractors and the catalogue, kept as compact
// JSON text under keys the callers build, for a fixed lifetime, least recently used evicted first.
// One per process, shared by every request handler; survives a restart through its snapshot file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/json/write.hpp"

namespace korvel_parser::cache {

// An entry's text, shared with every reader: never changed once stored.
using SharedText = std::shared_ptr<const std::string>;

struct CacheEntry {
  SharedText json;                                 // the value's compact JSON text
  std::chrono::steady_clock::time_point inserted;  // when it was put (or the restored instant)
  const void* reads_as = nullptr;                  // the record type the text is known to read as
};

namespace detail {
// One address per record type, for CacheEntry::reads_as.
template <class T>
const void* type_tag() noexcept {
  static const char tag = 0;
  return &tag;
}
}  // namespace detail

enum class SaveOutcome { saved, nothing_to_do };

class Cache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // An empty cache; a capacity of 0 is raised to 1. The clock defaults to the monotonic clock.
  Cache(std::chrono::nanoseconds ttl, std::size_t capacity, Clock clock = {});
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The fresh value under the key decoded as T, or nothing. An expired entry, or one whose text
  // no longer decodes as T, is removed. A hit makes the entry the most recently used but never
  // extends its life. The text is decoded outside the store's lock.
  template <class T>
  std::optional<T> get(std::string_view key) const;
  // The fresh text under the key, known to read as T, without decoding it again: text put as a
  // T is known to; other text (put as JSON, restored from the snapshot) is read as T once, and
  // removed when it does not read. The lock covers the pointer copy and the recency move only.
  template <class T>
  SharedText get_text_as(std::string_view key) const;
  // Stores the value's JSON form under the key, replacing and re-dating an existing entry and
  // evicting the least recently used one when a new key finds the store full.
  template <class T>
  void put(std::string key, const T& value) const;

  // The same on the stored text itself: `decode` runs under the store's lock on the text of a
  // fresh entry and tells whether it could use it; when it could not, the entry is removed.
  bool get_with(std::string_view key, const std::function<bool(std::string_view)>& decode) const;
  std::optional<std::string> get_json(std::string_view key) const;
  // The fresh text under the key, shared; null on a miss.
  SharedText get_shared(std::string_view key) const;
  void put_json(std::string key, std::string json) const;

  // Entries held, expired ones included.
  std::uint64_t len() const;
  std::chrono::nanoseconds ttl() const noexcept { return ttl_; }

  // The snapshot file: a compact JSON array of {"age","k","v"}, the most recently used entry
  // first. `attach_snapshot_file` remembers the path (even when there is no file yet) and restores
  // what it holds. `load_snapshot` restores the bytes of such a file: entries within the lifetime,
  // dated back by their age, in the file's recency order; a damaged file is logged and restores
  // nothing. The file is read no further than the element that brings as many keys as the store
  // holds: what follows is never looked at. Both give the count of elements restored. `save_snapshot` writes the file whole
  // through "<name>.json.tmp" beside it when something was put since the last successful save;
  // a failed save leaves the previous file as it was and is tried again on the next call.
  std::size_t attach_snapshot_file(const std::filesystem::path& path) const;
  std::size_t load_snapshot(std::string_view bytes) const;
  korvel_core::Result<SaveOutcome> save_snapshot() const;

  // The temporary file a save writes before it takes the snapshot's place.
  static std::filesystem::path temporary_path(const std::filesystem::path& snapshot);

 private:
  struct Store;
  struct PathSlot;

  // A fresh entry's text and what it is known to read as.
  std::pair<SharedText, const void*> find_fresh(std::string_view key) const;
  // Marks the entry as read as `tag`, or removes it (tag null), if it still holds `text`.
  void settle(std::string_view key, const SharedText& text, const void* tag) const;
  void store_text(std::string key, std::string json, const void* tag) const;

  std::chrono::nanoseconds ttl_;
  Clock clock_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<PathSlot> path_;
  mutable std::atomic<bool> dirty_{false};
};

template <class T>
std::optional<T> Cache::get(std::string_view key) const {
  auto [text, tag] = find_fresh(key);
  if (!text) return std::nullopt;
  auto decoded = korvel_core::json::from_json<T>(*text);
  if (!decoded) {
    settle(key, text, nullptr);
    return std::nullopt;
  }
  if (tag != detail::type_tag<T>()) settle(key, text, detail::type_tag<T>());
  return *std::move(decoded);
}

template <class T>
SharedText Cache::get_text_as(std::string_view key) const {
  auto [text, tag] = find_fresh(key);
  if (!text || tag == detail::type_tag<T>()) return text;
  const bool reads = korvel_core::json::from_json<T>(*text).has_value();
  settle(key, text, reads ? detail::type_tag<T>() : nullptr);
  return reads ? text : nullptr;
}

template <class T>
void Cache::put(std::string key, const T& value) const {
  // Encoded before the store is locked.
  store_text(std::move(key), korvel_core::json::to_json(value), detail::type_tag<T>());
}

}  // namespace korvel_parser::cache
