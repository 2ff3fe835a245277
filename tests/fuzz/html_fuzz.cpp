// libFuzzer target for the selector matcher and the HTML helpers: the first line is a selector,
// the rest a page. A selector compiles or is refused with a message; a page parses whole; every
// element a compiled selector selects matches it; the text helpers find their way through any
// page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parser/extractors/ssr.hpp"
#include "parser/html/document.hpp"
#include "parser/html/selector.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace html = korvel_parser::html;
  namespace ssr = korvel_parser::extractors::ssr;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  const std::string_view selector_text = text.substr(0, newline);
  const std::string_view page = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  auto doc = (size & 1) ? html::Document::parse_fragment(page) : html::Document::parse(page);
  (void)doc.root().text();
  auto selector = html::Selector::compile(selector_text);
  if (!selector) {
    check(!selector.error().message().empty());
  } else {
    auto found = doc.select(*selector);
    for (const auto& element : found) {
      check(selector->matches(element));
      (void)element.tag_name();
      (void)element.attr("href");
      (void)element.raw_text();
    }
    check(doc.select_first(*selector).has_value() == !found.empty());
  }
  // The text helpers, with the selector line as the word they look for.
  (void)ssr::attr_of_id(page, selector_text, "data-src");
  (void)ssr::attr_of_class(page, selector_text, "href");
  (void)ssr::find_all_by_class(page, selector_text);
  (void)ssr::find_all_by_class_prefix(page, selector_text);
  (void)ssr::img_src_by_class(page, selector_text);
  const std::string stripped = ssr::strip_tags(page);
  check(stripped.find('<') == std::string::npos || page.find('<') != std::string_view::npos);
  check(stripped.empty() || (stripped.front() != ' ' && stripped.back() != ' '));
  for (char c : ssr::url_encode(page)) check(c != ' ' && c != '&' && c != '/');
  return 0;
}
