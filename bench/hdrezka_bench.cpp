// HDRezka's page readers on hostile pages of growing size (256 KiB to 4 MiB): unclosed tags and
// spans, the info-span pattern repeated inside one card, thousands of cards or episode items, a
// last episode item followed by megabytes of page. The time per byte should stay flat, and a
// 2 MiB page should take well under a second.
#include <benchmark/benchmark.h>

#include <string>

#include "parser/extractors/hdrezka_pages.hpp"

namespace {

namespace hdrezka = korvel_parser::extractors::hdrezka;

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

// One card whose block is the info-span opening repeated, never closed.
void BM_CardsOneCardOfUnclosedInfoSpans(benchmark::State& state) {
  auto page = repeat(R"(<span class="info">1 серия <b>)", size_of(state),
                     R"(<div class="b-content__inline_item"><a href="/animation/a.html">Ван</a>)");
  for (auto _ : state) benchmark::DoNotOptimize(hdrezka::parse_cards("https://rezka.ag", page, true));
  done(state, page);
}

// Many small cards, each with an unclosed info span and an image without a source.
void BM_CardsManyCardsUnclosed(benchmark::State& state) {
  auto page = repeat(R"(<div class="b-content__inline_item"><a href="/animation/a.html">Ван</a><img alt=x )"
                     R"(<span class="info">x)",
                     size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hdrezka::parse_cards("https://rezka.ag", page, true));
  done(state, page);
}

// Card openings that never end their tag, and links that never close.
void BM_CardsUnclosedTags(benchmark::State& state) {
  auto page = repeat(R"(<div class="b-content__inline_item" <a href="/animation/a.html">x <img src=")", size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hdrezka::parse_cards("https://rezka.ag", page, false));
  done(state, page);
}

// A title page of unclosed headings, descriptions, posters and initCDN calls.
void BM_DetailsUnclosedEverything(benchmark::State& state) {
  auto page = repeat(R"(<div class="b-post__title"><h1>Ван <div class="b-post__description_text">текст )"
                     R"(<img data-caption-title src= initCDNSeriesEvents(1, <input id="ctrl_favs" )",
                     size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hdrezka::parse_details(page));
  done(state, page);
}

// Thousands of episode items and translations: each item's attributes read once.
void BM_DetailsManyItems(benchmark::State& state) {
  auto page = repeat(R"(<li class="b-translator__item" title="AniDUB" data-translator_id="56">AniDUB</li>)"
                     R"(<li class="b-simple_episode__item" data-id="1" data-season_id="1" data-episode_id="2">)"
                     R"(Серия 2</li>)",
                     size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hdrezka::parse_details(page));
  done(state, page);
}

// The last episode item followed by the rest of a large page, with no closing tag of its own.
void BM_DetailsLastItemThenPage(benchmark::State& state) {
  auto page = repeat("<p>Комментарий <b>пользователя</b></p>\n", size_of(state),
                     R"(<li class="b-simple_episode__item" data-id="1" data-season_id="1" data-episode_id="2">Серия 2)");
  for (auto _ : state) benchmark::DoNotOptimize(hdrezka::parse_details(page));
  done(state, page);
}

// A stream list of labels that never close, and one long entry of digits.
void BM_StreamListUnclosedLabels(benchmark::State& state) {
  auto page = repeat("[1080p Ultra 2 3 4 5 6 7 8 9 https://x/1.mp4 or ", size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hdrezka::parse_stream_list("https://rezka.ag", page));
  done(state, page);
}

void BM_StreamListManyEntries(benchmark::State& state) {
  auto page = repeat("[720p]https://x/720.m3u8 or https://x/720.mp4,", size_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(hdrezka::parse_stream_list("https://rezka.ag", page));
  done(state, page);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 18)->Arg(1 << 21)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_CardsOneCardOfUnclosedInfoSpans)->Apply(sizes);
BENCHMARK(BM_CardsManyCardsUnclosed)->Apply(sizes);
BENCHMARK(BM_CardsUnclosedTags)->Apply(sizes);
BENCHMARK(BM_DetailsUnclosedEverything)->Apply(sizes);
BENCHMARK(BM_DetailsManyItems)->Apply(sizes);
BENCHMARK(BM_DetailsLastItemThenPage)->Apply(sizes);
BENCHMARK(BM_StreamListUnclosedLabels)->Apply(sizes);
BENCHMARK(BM_StreamListManyEntries)->Apply(sizes);
BENCHMARK_MAIN();
