// The guard in front of the HTML parser: pages that nest absurdly deep are cut before the parser
// sees them, by tags it certainly keeps open, whatever markup tricks try to hide the depth;
// ordinary pages are never cut.
#include "parser/extractors/animego_nesting.hpp"

#include <gumbo.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/extractors/animego_pages.hpp"
#include "tests/parser/extractors/extractor_support.hpp"

namespace korvel_parser::extractors::animego {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The depth of the tree the parser builds from the text.
std::size_t parsed_depth(std::string_view text) {
  auto document = html::Document::parse(text);
  std::size_t best = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{document.root().node(), 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    best = std::max(best, depth);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
      stack.push_back({static_cast<const GumboNode*>(children.data[i]), depth + 1});
  }
  return best;
}

// Markup that makes the parser nest one level deeper (or more) per repetition, some of it by rules
// that reopen, reparent or keep elements the tags seem to close.
TEST(AnimeGoNesting, DeepPagesAreCutWithinABoundOfTheLimit) {
  const std::string_view units[] = {
      "<div>",
      "<span>",
      "<b>",
      "<i><b>",
      "<div/>",
      "<x-item/>",
      "<ul>",
      "<div></span>",
      "<b><div></b>",
      "<dd><input><li>",
      "<table><td>",
      "<svg><path>",
      "<svg><td>",
      "<svg><div><path/>",
      "<math><annotation-xml encoding=text/html><x/>",
      "<math><mi><div>",
      "<frameset>",
      "<select><div></select><span>",
      "<optgroup>",
      "<rb><ruby><dd>",
      "<ruby></p><dt><rb><isindex>",
      "<h1><span><h2></h1>",
      "<form><div></form>",
      "<noscript><div></noscript>",
      "<a href=x><div></a>",
      "<!-- --!><div>",
      "<div title='>'><span a\"b>",
      "<template><col><textarea><div>",
  };
  for (std::string_view unit : units) {
    const std::string page = repeat(unit, 5000);
    const std::size_t keep = nesting_cut(page);
    EXPECT_LT(keep, page.size()) << unit;
    // Table parts the parser adds on its own make up to four levels per counted one.
    EXPECT_LE(parsed_depth(std::string_view(page).substr(0, keep)), 4 * max_nesting + 8) << unit;
  }
}

TEST(AnimeGoNesting, TheCutFallsOnTheTagThatGoesPastTheLimit) {
  const std::string page = repeat("<div>", 600);
  EXPECT_EQ(nesting_cut(page, 10), 10 * 5);
  EXPECT_EQ(nesting_cut(page, 600), page.size());
  EXPECT_EQ(nesting_cut(page), max_nesting * 5);
}

// Markup that looks deep but is not: nothing is cut.
TEST(AnimeGoNesting, ShallowMarkupIsKept) {
  const std::string_view units[] = {
      "<div><span>text</span></div>",
      "<p>one<p>two",
      "<ul><li>a<li>b</ul>",
      "<dl><dt>a<dd>b<dt>c</dl>",
      "<table><tr><td>a<td>b</tr></table>",
      "<img src=x><br><input><hr><meta><link>",
      "<svg><path d='M0 0'/><g><circle/></g></svg>",
      "<script>if (a < b) { x = '<div><div><div>'; }</script>",
      "<style>div > p { color: red }</style><textarea><div></textarea><title><b></title>",
      "<!-- <div><div> --><!--> <div></div>",
      "<div class=\"a>b\" data-x='<div>'>x</div>",
      "<select><option>a<option>b</select>",
      "<a href=1>x</a><a href=2>y</a>",
      "<div><p>x<div>y</div></div>",
      "<section><h1>t</h1><h2>u</h2></section>",
      // The parser closes these itself at the next paragraph or list item.
      "<span><p></span>",
      "<li><main><li>",
  };
  for (std::string_view unit : units) {
    const std::string page = repeat(unit, 3000);
    EXPECT_EQ(nesting_cut(page), page.size()) << unit;
  }
  for (std::string_view name : {"search.html", "home.html", "title.html", "episodes.html", "players.html"}) {
    const std::string page = korvel_test_extractors::fixture("animego", name);
    EXPECT_EQ(nesting_cut(page, 40), page.size()) << name;
  }
}

TEST(AnimeGoNesting, RawTextAndUnfinishedMarkup) {
  // Everything after plaintext is text; an unfinished tag or comment at the end is nothing.
  EXPECT_EQ(nesting_cut("<plaintext>" + repeat("<div>", 1000), 10), 11 + 5000);
  EXPECT_EQ(nesting_cut("<div><div><div", 2), 14);
  EXPECT_EQ(nesting_cut("<div><!-- <div><div>", 2), 20);
  // A script that never ends hides nothing from the limit: the rest is its text.
  EXPECT_EQ(nesting_cut("<script>" + repeat("<div>", 1000), 10), 8 + 5000);
  // Inside a select a style element's content is markup.
  const std::string select = "<select><style>" + repeat("<div>", 100);
  EXPECT_LT(nesting_cut(select, 50), select.size());
}

}  // namespace
}  // namespace korvel_parser::extractors::animego
