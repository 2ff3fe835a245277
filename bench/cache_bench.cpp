// The metadata cache at capacity (1024 entries): hits and inserts that evict, from 1 and 8 threads;
// and its snapshot file with 1,024 entries of about 6 KB: the save, the restore of a full file
// and of a file nine times longer than the store, and the longest hit while saves run beside it
// (its yardstick: the longest hit with no save running).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "parser/cache/cache.hpp"
#include "platform/files.hpp"

struct BenchMeta {
  std::optional<std::string> poster;
  std::optional<std::string> description;
  std::optional<std::int32_t> year;
  std::vector<std::string> genres;
};
BOOST_DESCRIBE_STRUCT(BenchMeta, (), (poster, description, year, genres))

// The shape of a search hit.
struct BenchHit {
  std::string id;
  std::string title;
  BenchMeta meta;
};
BOOST_DESCRIBE_STRUCT(BenchHit, (), (id, title, meta))

namespace {

using korvel_parser::cache::Cache;

constexpr std::size_t kCapacity = 1024;

// A search answer of a few hits, about the size the search route stores.
std::string sample_value() {
  std::string v = "[";
  for (int i = 0; i < 5; ++i) {
    if (i) v += ',';
    v += R"({"id":"anime-)" + std::to_string(i) +
         R"(","title":"Магическая битва","meta":{"poster":"https://img.example/p.jpg","description":null,"year":2023,"genres":["Экшен","Фэнтези"]}})";
  }
  return v + "]";
}

std::vector<std::string> keys(std::size_t n, const char* prefix) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

Cache& full_cache() {
  static Cache* cache = [] {
    auto* c = new Cache(std::chrono::seconds(300), kCapacity);
    for (const auto& k : keys(kCapacity, "search::yummy_anime::query ")) c->put_json(k, sample_value());
    return c;
  }();
  return *cache;
}

void BM_GetHit(benchmark::State& state) {
  auto& cache = full_cache();
  const auto resident = keys(kCapacity, "search::yummy_anime::query ");
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    auto v = cache.get_json(resident[i++ % kCapacity]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

// A hit decoded into the five search hits it holds, as the search route reads it.
void BM_GetHitDecoded(benchmark::State& state) {
  auto& cache = full_cache();
  const auto resident = keys(kCapacity, "search::yummy_anime::query ");
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    auto v = cache.get<std::vector<BenchHit>>(resident[i++ % kCapacity]);
    if (!v || v->size() != 5) state.SkipWithError("the stored value did not decode");
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetMiss(benchmark::State& state) {
  auto& cache = full_cache();
  const auto absent = keys(kCapacity, "search::yummy_anime::absent ");
  std::size_t i = 0;
  for (auto _ : state) {
    auto v = cache.get_json(absent[i++ % kCapacity]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

// Every insert is a new key into a full store, so every one evicts.
void BM_InsertEvicting(benchmark::State& state) {
  static Cache cache(std::chrono::seconds(300), kCapacity);
  static const std::string value = sample_value();
  static const auto fresh = keys(8 * kCapacity, "catalog::details::");
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * kCapacity;
  for (auto _ : state) cache.put_json(fresh[i++ % fresh.size()], value);
  state.SetItemsProcessed(state.iterations());
}

// A catalogue details answer of about 6 KB, different for each title.
std::string six_kb_value(std::size_t id) {
  return fmt::format(R"({{"id":{},"name":"Title {}","russian":"Название {}","description":"{}","genres":[{{"id":1,"name":"Action"}}]}})",
                     id, id, id, std::string(6000, 'x'));
}

struct SnapshotFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("korvel-cache-bench-" + std::to_string(::getpid()));
  SnapshotFolder() { std::filesystem::create_directories(path); }
  ~SnapshotFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path file() const { return path / "meta-cache.json"; }
};

void fill_six_kb(const Cache& cache, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) cache.put_json(fmt::format("catalog::details::{}", i), six_kb_value(i));
}

void BM_SnapshotSaveFull(benchmark::State& state) {
  SnapshotFolder folder;
  Cache cache(std::chrono::seconds(300), kCapacity);
  cache.attach_snapshot_file(folder.file());
  fill_six_kb(cache, kCapacity);
  for (auto _ : state) {
    cache.put_json("catalog::details::0", six_kb_value(0));  // something to save
    if (!cache.save_snapshot()) state.SkipWithError("save failed");
  }
}

// The bytes of a snapshot of `count` entries of 6 KB, as a save writes them.
std::string snapshot_bytes(std::size_t count) {
  SnapshotFolder folder;
  Cache cache(std::chrono::seconds(300), count);
  cache.attach_snapshot_file(folder.file());
  fill_six_kb(cache, count);
  (void)cache.save_snapshot();
  return korvel_platform::read_file(folder.file()).value().value();
}

// range(0): the entries in the file; the store holds 1,024.
void BM_SnapshotRestore(benchmark::State& state) {
  const std::string bytes = snapshot_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Cache cache(std::chrono::seconds(300), kCapacity);
    if (cache.load_snapshot(bytes) != kCapacity) state.SkipWithError("restore failed");
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// The longest single hit among the iterations, with saves running on another thread when
// range(0) is 1 (0: no saves, the yardstick).
void BM_LongestHitBesideSaves(benchmark::State& state) {
  SnapshotFolder folder;
  Cache cache(std::chrono::seconds(300), kCapacity);
  cache.attach_snapshot_file(folder.file());
  fill_six_kb(cache, kCapacity);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> saves{0};
  std::thread saver;
  if (state.range(0) == 1)
    saver = std::thread([&] {
      while (!stop.load()) {
        cache.put_json("catalog::details::0", six_kb_value(0));
        if (cache.save_snapshot()) ++saves;
      }
    });
  const auto keys = [] {
    std::vector<std::string> k;
    for (std::size_t i = 0; i < kCapacity; ++i) k.push_back(fmt::format("catalog::details::{}", i));
    return k;
  }();
  std::chrono::nanoseconds longest{0};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto text = cache.get_shared(keys[i++ % kCapacity]);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(text);
  }
  stop = true;
  if (saver.joinable()) saver.join();
  state.counters["longest_hit_us"] = std::chrono::duration<double, std::micro>(longest).count();
  state.counters["saves"] = static_cast<double>(saves.load());
}

}  // namespace

BENCHMARK(BM_SnapshotSaveFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRestore)->Arg(1024)->Arg(9216)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongestHitBesideSaves)->Arg(0)->Arg(1)->MinTime(3)->UseRealTime();
BENCHMARK(BM_GetHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetHitDecoded)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetMiss)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_InsertEvicting)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_MAIN();
