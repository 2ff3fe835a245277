/*
 * Parses small pages and fragments held in strings and checks the resulting trees: their text,
 * attributes, scoped searches, repaired markup, deep nesting and moves. Each test builds a
 * Document, finds elements in it with compiled selectors and reads them back. Text is checked in
 * two forms, raw_text() with all its white space and text() trimmed at both ends.
 */
#include "parser/html/document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "parser/html/selector.hpp"

namespace korvel_parser::html {
namespace {

// Dereferences the result without a check, so pass only selectors that compile.
Selector sel(std::string_view text) { return *Selector::compile(text); }

TEST(HtmlDocument, TextJoinsEveryTextNodeWithNothingBetween) {
  auto doc = Document::parse(
      "<div id='x'>\n  <b>Ван</b><i>-</i>Пис<!-- comment --><span>\u00A0!</span>\n</div>"
      "<p id='e'>  \u3000 </p><p id='n'></p>");
  auto x = doc.select_first(sel("#x"));
  ASSERT_TRUE(x);
  EXPECT_EQ(x->raw_text(), "\n  Ван-Пис\u00A0!\n");
  EXPECT_EQ(x->text(), "Ван-Пис\u00A0!");  // trimmed at the ends only
  // The ideographic space U+3000 is trimmed like an ordinary one, which leaves nothing.
  EXPECT_EQ(doc.select_first(sel("#e"))->text(), "");
  EXPECT_EQ(doc.select_first(sel("#n"))->raw_text(), "");
}

TEST(HtmlDocument, AttributesComeDecodedAndUntrimmed) {
  auto doc = Document::parse(R"(<A HREF="/a?x=1&amp;y=2" Title=" t " data-e="" data-n=&lt;b&gt;>x</A>)");
  auto a = doc.select_first(sel("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->tag_name(), "a");
  EXPECT_EQ(a->attr("href"), "/a?x=1&y=2");
  EXPECT_EQ(a->attr("HREF"), "/a?x=1&y=2");
  EXPECT_EQ(a->attr("title"), " t ");
  // An attribute with an empty value is present and reads as "", unlike alt below, which the
  // element does not have.
  EXPECT_EQ(a->attr("data-e"), "");
  EXPECT_EQ(a->attr("data-n"), "<b>");
  EXPECT_FALSE(a->has_attr("alt"));
  EXPECT_TRUE(a->has_attr("data-e"));
}

TEST(HtmlDocument, SelectFromAnElementLooksBelowItOnly) {
  auto doc = Document::parse(
      "<div class='card' id='c1'><div class='card' id='c2'><a id='l1'></a></div></div>"
      "<a id='l2'></a>");
  auto outer = doc.select_first(sel(".card"));
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->attr("id"), "c1");
  auto inner = outer->select(sel(".card"));  // not itself
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].attr("id"), "c2");
  // The combinator may look above the element, the matches may not lie outside it.
  auto links = inner[0].select(sel("#c1 a"));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].attr("id"), "l1");
  EXPECT_FALSE(inner[0].select_first(sel("#l2")));
}

TEST(HtmlDocument, BrokenPagesStillGiveATree) {
  // The second li closes the first, and the closing p ends the paragraph although b and i are
  // still open. The parser also supplies html, head and body, even for empty input.
  auto doc = Document::parse("<ul><li>one<li>two</ul><p>unclosed <b>bold <i>both</p>tail");
  auto items = doc.select(sel("ul > li"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].text(), "two");
  EXPECT_EQ(doc.root().tag_name(), "html");
  EXPECT_EQ(doc.select(sel("body")).size(), 1u);
  EXPECT_EQ(Document::parse("").select(sel("head, body")).size(), 2u);
}

TEST(HtmlDocument, FragmentsParseAsBodyContent) {
  auto frag = Document::parse_fragment("<button data-player='x'><span>a</span></button><td>cell</td>text");
  EXPECT_EQ(frag.select(sel("body")).size(), 0u);  // no document around it
  ASSERT_EQ(frag.select(sel("button span")).size(), 1u);
  EXPECT_EQ(frag.select(sel("td")).size(), 0u);  // a cell outside a table is dropped, its text kept
  EXPECT_EQ(frag.root().raw_text(), "acelltext");
}

TEST(HtmlDocument, DeepNestingNeitherRecursesNorLosesText) {
  std::string deep;
  // Far deeper than real pages, so that code using one stack frame per level would show up.
  // Parsing, selecting, collecting text and destroying the tree all run over these 5000 levels.
  for (int i = 0; i < 5000; ++i) deep += "<div class='d'>";
  deep += "<span id='bottom'>end</span>";
  auto doc = Document::parse(deep);
  EXPECT_EQ(doc.select(sel("div.d")).size(), 5000u);
  EXPECT_EQ(doc.root().text(), "end");
  auto bottom = doc.select_first(sel("div > span#bottom"));
  ASSERT_TRUE(bottom);
  EXPECT_EQ(bottom->text(), "end");
  EXPECT_EQ(doc.select_first(sel(".d .d .d #bottom"))->attr("id"), "bottom");
}

TEST(HtmlDocument, MovesKeepTheTreeAlive) {
  auto make = [] { return Document::parse("<p id='k'>kept</p>"); };
  Document doc = make();
  Document other = Document::parse("<p>x</p>");
  // Replaces a tree that other already holds, so the assignment has to release the old one and
  // take over the new one.
  other = std::move(doc);
  auto p = other.select_first(sel("#k"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text(), "kept");
}

}  // namespace
}  // namespace korvel_parser::html
