// libFuzzer target for the URL parser: any text parses or is refused with a message, alone and
// against a base; what parses serialises to an address that parses again to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parser/net/url.hpp"
#include "parser/net/whatwg_url.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void parse_and_reparse(std::string_view text, const korvel_parser::url::WebUrl* base) {
  auto parsed = korvel_parser::url::parse_web_url(text, base);
  if (!parsed) {
    check(!parsed.error().message().empty());
    return;
  }
  const std::string href = parsed->href();
  auto again = korvel_parser::url::parse_web_url(href);
  check(again.has_value());
  check(again->href() == href);
  (void)parsed->path_text();
  (void)korvel_parser::url::host_of_url(href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  parse_and_reparse(text, nullptr);
  static const auto base = korvel_parser::url::parse_web_url("https://cdn.example.org:8443/hls/a/master.m3u8?t=1#x");
  parse_and_reparse(text, &*base);
  // The second half against the first, when the first is a base.
  const auto half = text.size() / 2;
  if (auto first = korvel_parser::url::parse_web_url(text.substr(0, half))) parse_and_reparse(text.substr(half), &*first);
  (void)korvel_parser::url::proxy_url(text);
  return 0;
}
