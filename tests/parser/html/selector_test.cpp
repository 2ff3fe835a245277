/*
 * Compiles CSS selectors and runs them on parsed pages, checking which elements match and in which
 * order, how escapes are read, and which error and position an unsupported selector gives. The
 * first tests are tables of selector and expected result, where matches are written as a
 * comma-separated list of ids. The last test applies selectors to sample pages and a fragment,
 * searching again inside the elements it found.
 */
#include "parser/html/selector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/html/document.hpp"

namespace korvel_parser::html {
namespace {

// Uses EXPECT because the fatal ASSERT macros work only in functions returning void. The message
// names the selector, so a typo in a test is easy to find.
Selector sel(std::string_view text) {
  auto s = Selector::compile(text);
  EXPECT_TRUE(s.has_value()) << text << ": " << (s ? "" : s.error().full());
  return *s;
}

// The "id" attributes of the matches, joined with commas.
std::string ids(const std::vector<Element>& found) {
  // An element without an id shows up as ?, so it still counts in the comparison. That is how the
  // html, head and body added by the parser appear in the row for *.
  std::string out;
  for (const auto& e : found) {
    if (!out.empty()) out += ',';
    out += e.attr("id").value_or("?");
  }
  return out;
}

TEST(Selector, MatchesTheSupportedForms) {
  const char* page = R"(
    <div id="d1" class="grid ani-list">
      <section id="s1" class="ani-grid__item x">
        <a id="a1" class="ani-grid__item-picture" href="/anime/1"><img id="i1" class="image__img" src="p.jpg" alt=""></a>
        <div id="d2" class="ani-grid__item-title"><a id="a2" href="/anime/1">T</a></div>
      </section>
    </div>
    <div id="d3" class="grid"><p id="p1" class="ani-grid__item">no</p></div>
    <ul id="u1" data-x="" data-mode="Dark" lang="EN"><li id="l1" data-x="1"><span id="sp1"></span></li></ul>
    <my-widget id="w1" class="A"></my-widget>
    <script id="j1" type="application/ld+json">{}</script>
    <svg id="v1"><circle id="c1" class="ring"></circle></svg>
  )";
  struct Case {
    const char* selector;
    const char* matches;
  };
  // An empty string on the right means no match. Results follow the document and not the selector
  // list: "h1, .grid, a" gives d1,a1,a2,d3, with the links between the two grids. HTML compares
  // the values of lang and type without regard to case, so 'en' finds EN, whereas data-mode has to
  // match exactly.
  const Case cases[] = {
      {"a", "a1,a2"},
      {"A", "a1,a2"},                                     // type names ignore case
      {"*", "?,?,?,d1,s1,a1,i1,d2,a2,d3,p1,u1,l1,sp1,w1,j1,v1,c1"},  // html, head, body first
      {".grid", "d1,d3"},
      {".grid.ani-list", "d1"},
      {".grid.ani-list .ani-grid__item", "s1"},          // p1 has no such ancestor
      {".ani-grid__item", "s1,p1"},
      {".ani-grid__", ""},                               // whole class words only
      {".x.ani-grid__item", "s1"},
      {"a.ani-grid__item-picture img", "i1"},
      {".ani-grid__item-title a", "a2"},
      {"section > a", "a1"},
      {"section > a > img", "i1"},
      {"div > a", "a2"},
      {"div a", "a1,a2"},
      {".grid > a", ""},                                 // a1 is a grandchild
      {"div>section>a", "a1"},
      {"#s1 img", "i1"},
      {"#p1", "p1"},
      {"#P1", ""},                                       // ids are exact
      {"[data-x]", "u1,l1"},
      {"[data-x='']", "u1"},
      {"[data-x=\"1\"]", "l1"},
      {"[data-mode=Dark]", "u1"},                        // an unquoted identifier
      {"[data-mode='dark']", ""},                        // values are exact ...
      {"[lang='en']", "u1"},                             // ... except where HTML folds case
      {"[DATA-X]", "u1,l1"},                             // attribute names ignore case
      {"ul [data-x] span", "sp1"},
      {"my-widget", "w1"},
      {"my-widget.A", "w1"},
      {"my-widget.a", ""},
      {"script[type='application/ld+json']", "j1"},
      {"script[type='Application/LD+JSON']", "j1"},
      {"svg circle.ring", "c1"},
      {"h1, .grid, a", "d1,a1,a2,d3"},                   // a list, in document order, once each
      {"a, a", "a1,a2"},
      {"  a  ", "a1,a2"},
      {"  section  >  a  ", "a1"},
  };
  // Parsed once and shared by all rows, since selecting does not change the tree.
  auto doc = Document::parse(page);
  for (const auto& c : cases) {
    auto s = Selector::compile(c.selector);
    ASSERT_TRUE(s) << c.selector << ": " << s.error().full();
    EXPECT_EQ(ids(doc.select(*s)), c.matches) << c.selector;
  }
}

TEST(Selector, EscapesInNamesAndStrings) {
  auto doc = Document::parse(R"(<p id="1a" class="a:b">x</p><p id="q" title='say "hi"'>y</p>)");
  EXPECT_EQ(ids(doc.select(sel(R"(.a\:b)"))), "1a");
  // \31 is the hexadecimal escape for the digit 1, and the space after it ends the escape. Without
  // that space the a would be read as another hex digit, giving the character U+031A instead of
  // 1a.
  EXPECT_EQ(ids(doc.select(sel(R"(#\31 a)"))), "1a");
  EXPECT_EQ(ids(doc.select(sel(R"(#1a)"))), "1a");  // a hash may begin with a digit
  EXPECT_EQ(ids(doc.select(sel(R"([title="say \"hi\""])"))), "q");
  EXPECT_EQ(ids(doc.select(sel(R"([title='say "hi"'])"))), "q");
}

TEST(Selector, RefusesWhatItDoesNotSupport) {
  struct Case {
    const char* selector;
    const char* error;
  };
  // Positions count from 0 and point at the character that cannot be read, so in "a > > b" the
  // second > is at 4. When the text ends too early the position is its length, as with 5 for
  // "[href". An unfinished escape is reported at its backslash instead.
  const Case cases[] = {
      {"", "unexpected end of selector at 0"},
      {"a,", "unexpected end of selector at 2"},
      {",a", "unexpected `,` at 0"},
      {"a:hover", "unexpected `:` at 1"},
      {"a + b", "unexpected `+` at 2"},
      {"a ~ b", "unexpected `~` at 2"},
      {"a >", "unexpected end of selector at 3"},
      {"a > > b", "unexpected `>` at 4"},
      {"[href^='x']", "unexpected `^` at 5"},
      {"[href", "unexpected end of selector at 5"},
      {"[data-x=1]", "unexpected `1` at 8"},  // an unquoted value must be an identifier
      {"[='x']", "unexpected `=` at 1"},
      {"[a='x", "unterminated string at 5"},
      {".1a", "unexpected `1` at 1"},
      {".", "unexpected end of selector at 1"},
      {"a.", "unexpected end of selector at 2"},
      {"a\\", "unfinished escape at 1"},
      {"div#", "unexpected end of selector at 4"},
  };
  for (const auto& c : cases) {
    auto s = Selector::compile(c.selector);
    ASSERT_FALSE(s) << c.selector;
    EXPECT_EQ(s.error().message(), c.error) << c.selector;
  }
}

// Every selector the AnimeGo pages are read with, on pages shaped like the site's.
TEST(Selector, AnimeGoPages) {
  // The first card lies outside the .grid.ani-list container and must not be found. Of the two
  // inside, the second has no picture, as a card may come without one.
  const char* search = R"(
    <div class="ani-grid__item"><a class="ani-grid__item-picture"><img alt="outside"></a></div>
    <div class="grid ani-list">
      <div class="ani-grid__item">
        <a class="ani-grid__item-picture" href="/anime/van-pis-1"><div class="image">
          <img class="image__img" src="/p1.jpg" alt="Ван-Пис"></div></a>
        <div class="ani-grid__item-title"><a href="/anime/van-pis-1">Ван-Пис</a></div>
        <div class="ani-grid__item-genres">
          <a class="ani-grid__item-genres__link">Экшен</a>,
          <a class="ani-grid__item-genres__link"> 2021 </a></div>
      </div>
      <div class="ani-grid__item">
        <div class="ani-grid__item-title"><a href="/anime/b-2">B</a></div>
      </div>
    </div>)";
  auto doc = Document::parse(search);
  auto cards = doc.select(sel(".grid.ani-list .ani-grid__item"));
  ASSERT_EQ(cards.size(), 2u);
  auto picture = cards[0].select_first(sel("a.ani-grid__item-picture img"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->attr("alt"), "Ван-Пис");
  EXPECT_EQ(cards[0].select_first(sel(".image__img"))->attr("src"), "/p1.jpg");
  EXPECT_EQ(cards[0].select_first(sel(".ani-grid__item-title a"))->attr("href"), "/anime/van-pis-1");
  auto genres = cards[0].select(sel(".ani-grid__item-genres__link"));
  ASSERT_EQ(genres.size(), 2u);
  EXPECT_EQ(genres[0].text(), "Экшен");
  // The year stands among the genre links with spaces around it, and text() trims them.
  EXPECT_EQ(genres[1].text(), "2021");
  // A missing picture gives an empty result, so callers have to test it before reading src or alt.
  EXPECT_FALSE(cards[1].select_first(sel("a.ani-grid__item-picture img")));
  EXPECT_EQ(cards[1].select_first(sel(".ani-grid__item-title a"))->attr("href"), "/anime/b-2");

  const char* home = R"(
    <div class="updates-body">
      <div class="d-grid">
        <a class="aw-item" href="/anime/a-1"><img class="image__img" src="/a.jpg" alt="A"></a>
        <a class="aw-item" href="/anime/b-2"></a>
        <span><a class="aw-item" href="/anime/nested-3"></a></span>
      </div>
      <div class="wrap"><div class="d-grid"><a class="aw-item" href="/anime/deep-4"></a></div></div>
    </div>)";
  // Both steps use the child combinator, which leaves out two of the four links: nested-3 has a
  // span as its parent, and the d-grid around deep-4 sits in a wrap div instead of directly in
  // updates-body.
  auto updates = Document::parse(home).select(sel(".updates-body > div.d-grid > a.aw-item"));
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].attr("href"), "/anime/a-1");
  EXPECT_EQ(updates[0].select_first(sel(".image__img"))->attr("alt"), "A");
  EXPECT_EQ(updates[1].attr("href"), "/anime/b-2");

  const char* title = R"(<html><head>
      <script type="application/ld+json">{"@type":"Movie"}</script>
      <script type="application/ld+json">{"@type":"TVSeries"}</script></head><body>
    <div class="entity__title"><h1> Ван-Пис&nbsp;</h1></div>
    <div class="d-sm-flex"><div class="image__picture"><img class="image__img" src="/poster.jpg"></div></div>
    <div class="image__picture"><img class="image__img" src="/elsewhere.jpg"></div>
    <div class="description">Пираты <b>и</b> сокровища.</div><div class="description"> Ещё</div>
    </body></html>)";
  auto page = Document::parse(title);
  // The entity &nbsp; becomes U+00A0, and text() trims it at the end like the plain space at the
  // start.
  EXPECT_EQ(page.select_first(sel(".entity__title h1"))->text(), "Ван-Пис");
  std::string description;
  // Joined with raw_text() because the second block begins with a space that separates the
  // sentences. With text() the result would run together as "сокровища.Ещё".
  for (const auto& e : page.select(sel(".description"))) description += e.raw_text();
  EXPECT_EQ(description, "Пираты и сокровища. Ещё");
  // Requiring .d-sm-flex above the picture is what rules out /elsewhere.jpg, whose own classes are
  // the same.
  EXPECT_EQ(page.select_first(sel(".d-sm-flex .image__picture img.image__img"))->attr("src"), "/poster.jpg");
  // Two scripts match and select_first takes the earlier one in the document, here the Movie. To
  // reach the TVSeries entry, use select and go through all the matches.
  EXPECT_EQ(page.select_first(sel("script[type='application/ld+json']"))->raw_text(), R"({"@type":"Movie"})");

  const char* fragment = R"(
    <div class="player-video-bar__item" data-episode="101" data-episode-number="1"
         data-episode-title=" Серия 1 "></div>
    <div class="player-video-bar__item" data-episode="102" data-episode-number="2"></div>
    <button data-translation="7"><span> AniLibria </span></button>
    <button data-translation="8">no span</button>
    <button data-player="//kodik.example/seria/1?a=1&amp;b=2" data-ptranslation=" 7 ">
      <span>Kodik</span></button>
    <button data-provider="x"><span>not a player</span></button>)";
  auto frag = Document::parse_fragment(fragment);
  auto items = frag.select(sel(".player-video-bar__item"));
  ASSERT_EQ(items.size(), 2u);
  // Attribute values keep their outer spaces, unlike text(), so any trimming is up to the caller.
  EXPECT_EQ(items[0].attr("data-episode-title"), " Серия 1 ");
  // An absent title is nullopt and not an empty string.
  EXPECT_EQ(items[1].attr("data-episode-title"), std::nullopt);
  auto dubbings = frag.select(sel("button[data-translation]"));
  ASSERT_EQ(dubbings.size(), 2u);
  EXPECT_EQ(dubbings[0].select_first(sel("span"))->text(), "AniLibria");
  // The button is still listed as a dubbing although it has no span, so the name has to be looked
  // up with a check.
  EXPECT_FALSE(dubbings[1].select_first(sel("span")));
  // The attribute alone decides: the data-provider button also holds a span but is not selected.
  auto players = frag.select(sel("button[data-player]"));
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].attr("data-player"), "//kodik.example/seria/1?a=1&b=2");  // references decoded
  // The spaces stay here too, so this value equals the data-translation of 7 above only once it is
  // trimmed.
  EXPECT_EQ(players[0].attr("data-ptranslation"), " 7 ");
  EXPECT_EQ(players[0].select_first(sel("span"))->text(), "Kodik");
}

}  // namespace
}  // namespace korvel_parser::html
