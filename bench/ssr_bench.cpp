// The server-rendered HTML helpers on hostile pages of growing size: unclosed tags, which a
// backtracking engine would take quadratic time or worse on. The time per byte should stay flat.
#include <benchmark/benchmark.h>

#include <string>

#include "parser/extractors/ssr.hpp"

namespace {

namespace ssr = korvel_parser::extractors::ssr;

// Appends whole units, so the page can run past `bytes` by up to one unit less a byte. An empty
// `unit` would never end the loop.
std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  // Room for the overshoot of the last unit, so the appends don't reallocate.
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

void BM_FindAllByClassUnclosed(benchmark::State& state) {
  // No `>` anywhere: at 256 KiB the 32-byte unit gives 8192 opening tags, and a scan for a tag's
  // end from each would run to the end of the page.
  auto page = repeat("<div class='item x' data-id='1' ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ssr::find_all_by_class(page, "item"));
  // Counts the page's real size, not the requested one, so a linear helper shows the same bytes
  // per second at each size.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

void BM_ImgSrcByClassUnclosed(benchmark::State& state) {
  // The last `src=` has nothing after it, so the page also ends in the middle of an attribute.
  auto page = repeat("<img class=\"poster\" src=", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ssr::img_src_by_class(page, "poster"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

void BM_StripTagsUnclosed(benchmark::State& state) {
  auto page = repeat("<b x", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ssr::strip_tags(page));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

void BM_FindAllByClassManyBlocks(benchmark::State& state) {
  // Well-formed blocks that all carry the class: 11398 of them at 256 KiB, so the cost of many
  // matches shows.
  auto page = repeat("<li class='item'>x</li>", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ssr::find_all_by_class(page, "item"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

// A typical call on an ordinary page: the template is compiled on each call.
void BM_AttrOfIdTypicalPage(benchmark::State& state) {
  // 20000 is bytes, not rows: 60 bytes a row in UTF-8 gives 334 rows. The wanted input comes after
  // them all.
  auto page = repeat("<div class='row'><a href='/anime/1'>Ван Пис</a></div>\n", 20000) +
              "<input type='hidden' id='ctrl_favs' value='7'>";
  for (auto _ : state) benchmark::DoNotOptimize(ssr::attr_of_id(page, "ctrl_favs", "value"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

}  // namespace

// Takes no Arg because the page has a fixed size.
BENCHMARK(BM_AttrOfIdTypicalPage)->Unit(benchmark::kMicrosecond);
// Each size is four times the last: linear work takes about 4 times as long, quadratic about 16.
BENCHMARK(BM_FindAllByClassUnclosed)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImgSrcByClassUnclosed)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripTagsUnclosed)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllByClassManyBlocks)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
