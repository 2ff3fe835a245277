// The cache's snapshot file: one compact JSON array of {"age", "k", "v"}, most recently used first.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/parser.hpp"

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
  // Mapped rather than read: the restore stops once the store is full, and the rest of a long
  // file is then never read from the disk.
  auto file = korvel_platform::MappedFile::open(path);
  if (!file || !*file) return 0;
  auto count = load_snapshot((*file)->bytes());
  if (count > 0) logger()->info("cache: restored {} entries from {}", count, path.string());
  return count;
}

namespace {

struct Restored {
  std::string key;
  std::string json;
  std::uint64_t age;
};

// One element of the file, when it is one to restore: an object with a text "k", a plain
// non-negative integer "age" within the lifetime (5.0, -1 and "5" are not ages) and a "v".
std::optional<Restored> restorable(const json::Value& element, std::size_t element_bytes, std::uint64_t max_age) {
  if (!element.is_object()) return std::nullopt;
  auto key = element["k"].as_string();
  if (!key) return std::nullopt;
  const json::Value& age = element["age"];
  if (age.kind() != json::Kind::u64 || *age.as_u64() > max_age) return std::nullopt;
  const json::Value* value = element.find("v");
  if (!value) return std::nullopt;
  std::string text;
  text.reserve(element_bytes);  // about the length of its element
  json::Writer(text).value(*value);
  return Restored{std::string(*key), std::move(text), *age.as_u64()};
}

// Reads the file's array element by element, as the reader of a list of values would (with its
// messages), and stops once `capacity` distinct keys are in hand: the store could keep no more,
// so the rest of the file is not read. False with the parser's error on a damaged file.
bool read_restorable(json::detail::Parser& p, std::uint64_t max_age, std::size_t capacity,
                     std::vector<Restored>& out) {
  const int c = p.peek_ws();
  if (c != '[') {
    if (c == json::detail::Parser::eof) return p.fail_peek("EOF while parsing a value", json::ReadKind::syntax);
    return p.invalid_type("a sequence");
  }
  if (!p.enter()) return false;
  p.bump();
  std::unordered_set<std::string> keys;
  bool first = true;
  for (std::size_t i = 0;; ++i) {
    const int r = p.next_element(first);
    if (r < 0) return false;
    if (r == 0) break;
    p.push_element(i);
    json::Value element;
    p.peek_ws();
    const std::size_t begin = p.offset();
    if (!p.value(element)) return false;
    p.pop();
    auto kept = restorable(element, p.offset() - begin, max_age);
    if (!kept) continue;
    keys.insert(kept->key);
    out.push_back(*std::move(kept));
    if (keys.size() >= capacity) return true;
  }
  p.leave();
  return p.end_array() && p.finish();
}

}  // namespace

std::size_t Cache::load_snapshot(std::string_view bytes) const {
  const auto max_age = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(ttl_).count());
  std::vector<Restored> restored;
  json::detail::Parser parser(bytes);
  if (!read_restorable(parser, max_age, store_->capacity, restored)) {
    logger()->warn("cache: bad snapshot: {}", parser.take_error().text());
    return 0;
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
    store_->upsert(it->key,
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

  // Under the store's lock only the keys and the pointers to the shared texts are copied; the
  // texts never change once stored, so they are read and written out after the lock is gone and
  // no reader waits on the save.
  struct Held {
    std::string key;
    SharedText text;
    std::chrono::steady_clock::time_point inserted;
  };
  std::vector<Held> held;
  std::chrono::steady_clock::time_point now;
  {
    GuardedMutex::Guard lock(store_->mutex);
    // Cleared under the store's lock, so a put that lands after the copy marks the cache again
    // and reaches the next save instead of being forgotten.
    dirty_.store(false);
    now = clock_();
    held.reserve(store_->order.size());
    for (const auto& node : store_->order) held.push_back({node.key, node.entry.json, node.entry.inserted});
  }

  // Each element as the value {"age","k","v"} would be written: its members in key order, and
  // the value's text read and written again, so that its objects' members are in key order too.
  // A text that does not read as JSON is left out.
  const auto max_age = std::chrono::duration_cast<std::chrono::seconds>(ttl_).count();
  std::string bytes;
  json::Writer w(bytes);
  w.begin_array();
  bool first = true;
  for (const auto& h : held) {
    auto elapsed = now > h.inserted ? now - h.inserted : std::chrono::nanoseconds(0);
    auto age = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (age > max_age) continue;
    auto value = json::parse(*h.text);
    if (!value) continue;
    w.element(first);
    w.begin_object();
    w.key("age", true);
    w.u64(static_cast<std::uint64_t>(age));
    w.key("k", false);
    w.string(h.key);
    w.key("v", false);
    w.value(*value);
    w.end_object(false);
    first = false;
  }
  w.end_array(first);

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
