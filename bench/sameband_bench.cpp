// SameBand's page readers on hostile pages of growing size (256 KiB to 4 MiB): "Playerjs" repeated
// without a file within its window, unclosed cards and headings, a long playlist. The time per
// byte should stay flat, and a 2 MiB page should take well under a second.
#include <benchmark/benchmark.h>

#include <string>

#include "parser/extractors/sameband_pages.hpp"

namespace {

namespace sameband = korvel_parser::extractors::sameband;
constexpr std::string_view kBase = "https://sameband.studio";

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

// Every "Playerjs" starts a 200-character window that ends without a file.
void BM_PlayerPageWithoutFile(benchmark::State& state) {
  auto page = repeat("new Playerjs({id:'player', poster:'/p.jpg', fil: 'x', profile: 'y'}); ", size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(sameband::playlist_address(kBase, page, "p"));
  done(state, page);
}

void BM_CardsUnclosed(benchmark::State& state) {
  auto page = repeat(R"(<div class="shortstory"><div class="poster" title="x"><a class="image" href="/anime/a.html" )"
                     R"(<img class="swiper-lazy" src=)",
                     size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(sameband::parse_cards(kBase, page));
  done(state, page);
}

void BM_TitlePageUnclosed(benchmark::State& state) {
  auto page = repeat(R"(<h1 class="m-0">Ван <div class="limiter"> текст <div class="image"><img alt=x )",
                     size_of(state), R"(player-content")");
  for (auto _ : state) {
    benchmark::DoNotOptimize(sameband::parse_title_page(kBase, page));
    benchmark::DoNotOptimize(sameband::player_address(kBase, page));
  }
  done(state, page);
}

void BM_PlaylistManyEntries(benchmark::State& state) {
  auto page = repeat(R"({"title":"01:24 <b>Серия</b>","file":"[360p]/v/1/360.m3u8,[720p]/v/1/720.m3u8"},)",
                     size_of(state), "[");
  page.back() = ']';
  for (auto _ : state) {
    auto items = sameband::parse_playlist(page);
    benchmark::DoNotOptimize(sameband::playlist_to_episodes("https://sameband.studio/anime/1.html", *items));
  }
  done(state, page);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 18)->Arg(1 << 21)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_PlayerPageWithoutFile)->Apply(sizes);
BENCHMARK(BM_CardsUnclosed)->Apply(sizes);
BENCHMARK(BM_TitlePageUnclosed)->Apply(sizes);
BENCHMARK(BM_PlaylistManyEntries)->Apply(sizes);
BENCHMARK_MAIN();
