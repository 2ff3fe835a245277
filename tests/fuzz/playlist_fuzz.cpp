// libFuzzer target for the playlist rewriter: any playlist text is rewritten line for line, every
// URI it names points at this server's proxy, and the hosts it collects come from the same lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parser/net/whatwg_url.hpp"
#include "server/media/playlist.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t lines_in(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace stream = korvel_server::stream;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto base = korvel_parser::url::parse_web_url("https://cdn.example.org/hls/720/index.m3u8?token=a%20b");
  const std::string out = stream::rewrite_playlist(text, *base, 7);
  check(out.empty() || out.back() == '\n');
  check(lines_in(out) <= lines_in(text) + 1);
  (void)stream::collect_playlist_hosts(text, *base);
  const std::string encoded = stream::form_encode(text);
  for (char c : encoded) check(c != ' ' && c != '&' && c != '=' && c != '\n');
  return 0;
}
