// AnimeGo's page readers on pages of growing size (256 KiB to 4 MiB): a long search result page,
// the nesting guard alone on it (its share of the reading), and hostile pages of unclosed or
// misnested tags, which the guard cuts so that their time per byte stays flat instead of growing
// with the depth. An episode list of growing length (each id once) shows that dropping repeated
// ids stays linear.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "core/log.hpp"
#include "parser/extractors/animego_nesting.hpp"
#include "parser/extractors/animego_pages.hpp"

namespace {

namespace animego = korvel_parser::extractors::animego;

std::string repeat(std::string_view unit, std::size_t bytes, std::string_view head = {}) {
  std::string out(head);
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

std::size_t size_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void done(benchmark::State& state, const std::string& page) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

constexpr std::string_view kCard =
    R"(<div class="ani-grid__item"><a class="ani-grid__item-picture" href="/anime/van-pis-1"><div class="image">)"
    R"(<picture class="image__picture"><img class="image__img" alt="Ван-Пис" src="/upload/1.jpg"></picture></div></a>)"
    R"(<div class="ani-grid__item-body"><div class="ani-grid__item-title"><a href="/anime/van-pis-1">Ван-Пис</a></div>)"
    R"(<div class="ani-grid__item-genres"><a class="ani-grid__item-genres__link">Экшен</a>, )"
    R"(<a class="ani-grid__item-genres__link">2021</a></div></div></div>)";

void BM_SearchPage(benchmark::State& state) {
  auto page = repeat(kCard, size_of(state), R"(<html><body><div class="grid ani-list">)");
  for (auto _ : state) benchmark::DoNotOptimize(animego::read_search_page(page));
  done(state, page);
}

void BM_NestingGuardOnSearchPage(benchmark::State& state) {
  auto page = repeat(kCard, size_of(state), R"(<html><body><div class="grid ani-list">)");
  for (auto _ : state) benchmark::DoNotOptimize(animego::nesting_cut(page));
  done(state, page);
}

void BM_UnclosedDivs(benchmark::State& state) {
  auto page = repeat(R"(<div class="ani-grid__item">)", size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(animego::read_search_page(page));
  done(state, page);
}

void BM_MisnestedFormatting(benchmark::State& state) {
  auto page = repeat("<b><div></b>", size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(animego::read_search_page(page));
  done(state, page);
}

void BM_EpisodeItems(benchmark::State& state) {
  std::string fragment;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    fragment += fmt::format(R"(<div class="player-video-bar__item" data-episode="{}" data-episode-number="{}"></div>)",
                            100000 + i, i + 1);
  for (auto _ : state) benchmark::DoNotOptimize(animego::parse_episode_items(fragment));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EpisodeItems)->RangeMultiplier(4)->Range(1250, 20000)->Unit(benchmark::kMillisecond);

// The guard's warning lines are not what is measured.
const bool quiet = [] {
  korvel_core::log::install(*korvel_core::log::parse_filter("off"), nullptr);
  return true;
}();

BENCHMARK(BM_SearchPage)->RangeMultiplier(4)->Range(256 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestingGuardOnSearchPage)->RangeMultiplier(4)->Range(256 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedDivs)->RangeMultiplier(4)->Range(256 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MisnestedFormatting)->RangeMultiplier(4)->Range(256 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
