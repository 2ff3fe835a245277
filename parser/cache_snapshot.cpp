// The cache's snapshot file: one compact JSON array of {"age", "k", "v"}, most recently used first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <system_error>
#include <vector>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/log.hpp"
#include "parser/cache.hpp"
#include "parser/cache_store.hpp"

namespace korvel_parser::cache {
namespace {

namespace json = korvel_core::json;

auto logger() { return korvel_core::log::logger("korvel_parser::cache"); }

std::string os_error(int code) { return std::system_category().message(code); }

std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // a folder, a device that refuses, ...
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes the bytes to the file (created or emptied) and flushes them to the disk before it is
// closed, so the rename that follows can never expose a half-written file.
korvel_core::Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return korvel_core::failf("write {}: {}", path.string(), os_error(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return korvel_core::failf("write {}: {}", path.string(), os_error(code));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return korvel_core::failf("write {}: {}", path.string(), os_error(code));
  }
  if (::close(fd) != 0) return korvel_core::failf("write {}: {}", path.string(), os_error(errno));
  return {};
}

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
  auto bytes = read_file(path);
  if (!bytes) return 0;
  auto count = load_snapshot(*bytes);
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
    store_->upsert(std::string(it->key), CacheEntry{std::move(it->json), inserted});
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
      auto value = json::parse(node.entry.json);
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
  if (auto written = write_file(tmp, bytes); !written) {
    dirty_.store(true);
    return std::unexpected(written.error());
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    int code = errno;
    dirty_.store(true);
    return korvel_core::failf("rename {} to {}: {}", tmp.string(), path->string(), os_error(code));
  }
  return SaveOutcome::saved;
}

}  // namespace korvel_parser::cache
