// Checking a fetched page's UTF-8 (every text body is checked once): 20 KiB of ASCII, of Russian
// prose, and of catalogue markup with Russian titles.
#include <benchmark/benchmark.h>

#include <string>

#include "core/utf8.hpp"

namespace {

std::string repeated(std::string_view unit) {
  std::string text;
  while (text.size() < 20 * 1024) text += unit;
  return text;
}

const std::string& text_of(int kind) {
  static const std::string texts[] = {
      repeated("plain ASCII text of a page, with a line break now and then\n"),
      repeated("Всё началось с того, что в школу перевёлся новый ученик. "),
      repeated("<div class=\"item\"><a href=\"/anime/5114-fullmetal\">Стальной алхимик: Братство</a>"
               "<span class=\"year\">2009</span></div>\n"),
  };
  return texts[kind];
}

void BM_ValidPrefix(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(korvel_core::utf8::valid_prefix(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ValidPrefix)->ArgName("ascii_russian_markup")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
