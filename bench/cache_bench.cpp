// The metadata cache at capacity (1024 entries): hits and inserts that evict, from 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "parser/cache/cache.hpp"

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

}  // namespace

BENCHMARK(BM_GetHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetHitDecoded)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetMiss)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_InsertEvicting)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_MAIN();
