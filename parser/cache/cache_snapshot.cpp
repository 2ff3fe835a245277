// The cache's snapshot file: one compact JSON array of {"age", "k", "v"}, most recently used first.
#include <unordered_set>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/log.hpp"
#include "parser/cache/cache.hpp"
#include "parser/cache/cache_store.hpp"
#include "platform/files.hpp"

namespace korvel_parser::cache {
namespace {

namespace json = korvel_core::json;

auto logger() { return korvel_core::log::logger("korvel_parser::cache"); }

}  // namespace

std::filesystem::path Cache::temporary_path(const std::filesystem::path& snapshot) {
  auto tmp = snapshot;
  tmp.replace_extension("json.tmp");
  return tmp;
}

std::size_t Cache::attach_snapshot_file(const std::filesystem::path& path) const {
  {
    GuardedMutex::Guard lock(path_->mutex);
    path_->path = path;
  }
  auto bytes = korvel_platform::read_file(path);
  if (!bytes || !*bytes) return 0;
  auto count = load_snapshot(**bytes);
  if (count > 0) logger()->info("cache: restored {} entries from {}", count, path.string());
  return count;
}

std::size_t Cache::load_snapshot(std::string_view bytes) const {
  auto elements = json::from_json<std::vector<json::Value>>(bytes);
  if (!elements) {
    logger()->warn("cache: bad snapshot: {}", elements.error().text());
    return 0;
  }
  struct Restored {
    std::string_view key;
    std::string json;
    std::uint64_t age;
  };
  const auto max_age = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(ttl_).count());
  std::vector<Restored> restored;
  restored.reserve(elements->size());
  for (const auto& element : *elements) {
    if (!element.is_object()) continue;
    auto key = element["k"].as_string();
    if (!key) continue;
    const json::Value& age = element["age"];
    // Only a plain non-negative integer is an age: 5.0, -1 and "5" are not.
    if (age.kind() != json::Kind::u64 || *age.as_u64() > max_age) continue;
    const json::Value* value = element.find("v");
    if (!value) continue;
    std::string text;
    json::Writer(text).value(*value);
    restored.push_back({*key, std::move(text), *age.as_u64()});
  }

  // The file lists the most recently used entry first. Inserting from its end keeps that order
  // across a restart (the first element ends up the most recent), and in a file longer than the
  // store the most recent entries are the ones kept. Of a key listed twice, the later element's
  // value stands.
  GuardedMutex::Guard lock(store_->mutex);
  std::unordered_set<std::string_view> seen;
  for (auto it = restored.rbegin(); it != restored.rend(); ++it) {
    if (!seen.insert(it->key).second) continue;
    auto now = clock_();
    auto back = std::chrono::seconds(static_cast<std::int64_t>(it->age));
    auto inserted = now.time_since_epoch() >= back ? now - back : now;
    store_->upsert(std::string(it->key),
                   CacheEntry{std::make_shared<const std::string>(std::move(it->json)), inserted, nullptr});
  }
  return restored.size();
}

korvel_core::Result<SaveOutcome> Cache::save_snapshot() const {
  std::optional<std::filesystem::path> path;
  {
    GuardedMutex::Guard lock(path_->mutex);
    path = path_->path;
  }
  if (!path) return SaveOutcome::nothing_to_do;
  if (!dirty_.load()) return SaveOutcome::nothing_to_do;

  json::Array elements;
  {
    const auto max_age = std::chrono::duration_cast<std::chrono::seconds>(ttl_).count();
    GuardedMutex::Guard lock(store_->mutex);
    // Cleared under the store's lock, so a put that lands after the walk marks the cache again
    // and reaches the next save instead of being forgotten.
    dirty_.store(false);
    auto now = clock_();
    elements.reserve(store_->order.size());
    for (const auto& node : store_->order) {
      auto elapsed = now > node.entry.inserted ? now - node.entry.inserted : std::chrono::nanoseconds(0);
      auto age = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
      if (age > max_age) continue;
      auto value = json::parse(*node.entry.json);
      if (!value) continue;
      elements.push_back(json::Value::object()
                             .set("age", static_cast<std::uint64_t>(age))
                             .set("k", node.key)
                             .set("v", std::move(*value)));
    }
  }
  std::string bytes;
  json::Writer(bytes).value(json::Value(std::move(elements)));

  std::error_code ignored;
  if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), ignored);
  auto tmp = temporary_path(*path);
  if (auto written = korvel_platform::write_file_whole(*path, bytes, {.temporary = tmp, .mode = 0644, .exact_mode = false, .rename = {}}); !written) {
    dirty_.store(true);
    const auto& failure = written.error();
    if (failure.step == korvel_platform::WriteFailure::Step::write)
      return korvel_core::failf("write {}: {}", tmp.string(), failure.error.message());
    return korvel_core::failf("rename {} to {}: {}", tmp.string(), path->string(), failure.error.message());
  }
  return SaveOutcome::saved;
}

}  // namespace korvel_parser::cache
