// The stream proxy's playlist work on a 10,000-segment media playlist (signed segment addresses,
// a key every 100 segments): rewriting it, and collecting the hosts it names.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "parser/net/whatwg_url.hpp"
#include "server/media/playlist.hpp"

namespace {

namespace url = korvel_parser::url;

// Times playlist rewriting and host collection on generated HLS text. media_playlist writes
// absolute addresses with queries and key lines, while the relative benchmark builds a plainer
// text of its own; both are made before the loop, and every call shares the address from base().
std::string media_playlist(int segments) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < segments; ++i) {
    // Segments 0, 100, 200 and so on get a key line, 100 of them for 10,000 segments. At i = 100
    // the key is 1.key and the IV is 64 in hex, padded to 32 digits.
    if (i % 100 == 0)
      text += fmt::format("#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.cdn.example/k/{}.key?token=ab12cd34\",IV=0x{:032x}\n",
                          i / 100, i);
    text += "#EXTINF:4.004,\n";
    text += fmt::format("https://edge-{}.cdn.example/hls/720/segment-{:05}.ts?expires=1767225600&sig=9f86d081884c7d65\n",
                        i % 4, i);
  }
  text += "#EXT-X-ENDLIST\n";
  return text;
}

const url::WebUrl& base() {
  // The result is dereferenced unchecked, which holds only while the literal is a valid address.
  // It is parsed on the first call; later ones return the same object.
  static const url::WebUrl parsed = *url::parse_web_url("https://media.cdn.example/hls/720/index.m3u8?sig=1");
  return parsed;
}

void BM_RewritePlaylist(benchmark::State& state) {
  const std::string text = media_playlist(10'000);
  for (auto _ : state) {
    std::string out = korvel_server::stream::rewrite_playlist(text, base(), 42);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_RewritePlaylist)->Unit(benchmark::kMillisecond);

void BM_CollectPlaylistHosts(benchmark::State& state) {
  const std::string text = media_playlist(10'000);
  for (auto _ : state) {
    // The text names five distinct hosts, edge-0 to edge-3 and the key host, however many segments
    // it has.
    auto hosts = korvel_server::stream::collect_playlist_hosts(text, base());
    benchmark::DoNotOptimize(hosts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_CollectPlaylistHosts)->Unit(benchmark::kMillisecond);

// Relative segment names, the common case of site-hosted streams.
void BM_RewriteRelativePlaylist(benchmark::State& state) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
  for (int i = 0; i < 10'000; ++i) text += fmt::format("#EXTINF:4.0,\nseg-{}.ts\n", i);
  for (auto _ : state) {
    std::string out = korvel_server::stream::rewrite_playlist(text, base(), 42);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RewriteRelativePlaylist)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
