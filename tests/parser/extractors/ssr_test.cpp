/*
 * Checks the helpers that pull pieces out of HTML by searching its text: attribute lookups, class
 * blocks, regular-expression captures, tag stripping and address handling. Several tests walk a
 * table of rows, each pairing an input with the result expected from it. Two rules recur: "nothing
 * found" is an empty optional, distinct from an empty string, and names match at word boundaries,
 * where a hyphen separates but an underscore or a letter does not. The last test feeds many of the
 * same helpers about a megabyte of unfinished markup to bound their running time.
 */
#include "parser/extractors/ssr.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvel_parser::extractors::ssr {
namespace {

using Strings = std::vector<std::string>;

TEST(Ssr, AttributeOfAnElementFoundById) {
  struct Case {
    const char* page;
    const char* id;
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"<p>x</p><input type='hidden' id='ctrl_favs' value='7'>", "ctrl_favs", "value", "7"},
      {"<div data-id='ctrl_favs' value='7'>", "ctrl_favs", "value", "7"},  // boundary before "id"
      {"<div id = \"ctrl_favs' value=\"8\">", "ctrl_favs", "value", "8"},  // quotes need not agree
      {"<DIV ID='x' value='1'>", "x", "value", std::nullopt},             // upper case is not found
      {"<div id='x'>", "x", "value", std::nullopt},                        // no such attribute
      {"<div id='xy' value='1'>", "x", "value", std::nullopt},
      {"<div id='a.b' value='1'><div id='axb' value='2'>", "a.b", "value", "1"},  // literal id
      {"<div id='x' title=''>", "x", "title", ""},
      {"<div id='x' title='&amp;'>", "x", "title", "&amp;"},  // raw, no entity decoding
      {"<span>1</span><i\nid='x'\nvalue='v'\n>", "x", "value", "v"},
  };
  for (const auto& c : cases) EXPECT_EQ(attr_of_id(c.page, c.id, c.name), c.value) << c.page;
}

TEST(Ssr, AttributeOfATagAndOfAClass) {
  EXPECT_EQ(attr("<img data-src='a.jpg' src='b.jpg'>", "src"), "a.jpg");  // first match, after the hyphen
  // The value ends at the first quote of either kind, so the apostrophe in "Don't" cuts it short.
  EXPECT_EQ(attr(R"(<a title="Don't">)", "title"), "Don");
  EXPECT_EQ(attr("<a href = 'x'>", "href"), "x");
  EXPECT_EQ(attr("<a href=x>", "href"), std::nullopt);  // unquoted values are not read
  EXPECT_EQ(attr("<a HREF='x'>", "href"), std::nullopt);
  EXPECT_EQ(attr("<a data-x.y='1' data-xzy='2'>", "x.y"), "1");

  const char* page =
      "<div class='b-translator__item' data-id='1'>A</div>"
      "<li class=\"a poster b\" title=\"Ван Пис\">"
      "<li class=\"posters\" title=\"no\">";
  EXPECT_EQ(attr_of_class(page, "poster", "title"), "Ван Пис");
  EXPECT_EQ(attr_of_class(page, "b-translator__item", "data-id"), "1");
  EXPECT_EQ(attr_of_class(page, "b", "data-id"), "1");  // the hyphen is a boundary
  EXPECT_EQ(attr_of_class(page, "item", "data-id"), std::nullopt);  // the underscore is not
  EXPECT_EQ(attr_of_class(page, "poster", "href"), std::nullopt);
  EXPECT_EQ(attr_of_class(page, "absent", "title"), std::nullopt);
}

TEST(Ssr, BlocksBeginAtEachElementOfTheClass) {
  const std::string page =
      "<ul>"
      "<li class='grid-item'>1</li>"
      "<li class='a item b'>2</li>"
      "<li class='b-translator__item'>3</li>"
      "<li class='b-translator__item'>4</li>"
      "</ul>";
  // A block runs from its opening tag to the next tag that matches, or to the end of the page.
  // "grid-item" counts as "item" because of the hyphen, while "b-translator__item" does not, so
  // both such elements stay inside the second block, closing "</ul>" included.
  EXPECT_EQ(find_all_by_class(page, "item"),
            (Strings{"<li class='grid-item'>1</li>", "<li class='a item b'>2</li><li class='b-translator__item'>3</li>"
                                                     "<li class='b-translator__item'>4</li></ul>"}));
  EXPECT_EQ(find_all_by_class(page, "b-translator__item"),
            (Strings{"<li class='b-translator__item'>3</li>", "<li class='b-translator__item'>4</li></ul>"}));
  EXPECT_TRUE(find_all_by_class(page, "absent").empty());
  EXPECT_TRUE(find_all_by_class("", "item").empty());

  const std::string prefixed =
      "<a class='item'>1</a><a class='item active'>2</a><a class='item-big'>3</a>"
      "<a class='big item'>4</a><a class=\"item\" href='x'>5</a>";
  // The class value has to begin with the word and go on with a blank or the closing quote.
  // "item-big" and "big item" fail that and stay inside the second block, so five elements give
  // three blocks.
  EXPECT_EQ(find_all_by_class_prefix(prefixed, "item"),
            (Strings{"<a class='item'>1</a>",
                     "<a class='item active'>2</a><a class='item-big'>3</a><a class='big item'>4</a>",
                     "<a class=\"item\" href='x'>5</a>"}));
}

// Word boundaries count Cyrillic (and every other Unicode) letters as word characters.
TEST(Ssr, WordBoundariesAreUnicodeAware) {
  struct Case {
    const char* name;
    // The rows call different helpers, so each holds its call as a function that the loop runs.
    std::function<bool()> found;
    bool expected;
  };
  // A word boundary lies between a word character and one that is not. For the class "-x" this
  // reverses the usual picture: in "я-x" the letter before the hyphen makes a boundary, while in
  // "a -x" a blank meets a hyphen and there is none.
  const Case cases[] = {
      {"class word after a Cyrillic letter", [] { return !find_all_by_class("<li class='яitem'>", "item").empty(); },
       false},
      {"class word before a Cyrillic letter", [] { return !find_all_by_class("<li class='itemя'>", "item").empty(); },
       false},
      {"class word between Cyrillic words",
       [] { return !find_all_by_class("<li class='список item пункт'>", "item").empty(); }, true},
      {"Cyrillic class word", [] { return !find_all_by_class("<li class='а-карточка'>", "карточка").empty(); }, true},
      {"Cyrillic class word inside a longer one",
       [] { return !find_all_by_class("<li class='мкарточка'>", "карточка").empty(); }, false},
      {"class word that begins with a hyphen after a letter",
       [] { return !find_all_by_class("<li class='я-x'>", "-x").empty(); }, true},
      {"class word that begins with a hyphen after a space",
       [] { return !find_all_by_class("<li class='a -x'>", "-x").empty(); }, false},
      {"class attribute after a Cyrillic letter",
       [] { return !find_all_by_class("<li яclass='item'>", "item").empty(); }, false},
      {"class prefix after a Cyrillic letter",
       [] { return !find_all_by_class_prefix("<li яclass='item'>", "item").empty(); }, false},
      {"id after a Cyrillic letter", [] { return attr_of_id("<div яid='x' value='1'>", "x", "value").has_value(); },
       false},
      {"attribute after a Cyrillic letter", [] { return attr("<img яsrc='a.jpg'>", "src").has_value(); }, false},
      {"image tag name followed by a Cyrillic letter",
       [] { return img_src_by_class("<imgя class=\"poster\" src='p.jpg'>", "poster").has_value(); }, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found(), c.expected) << c.name;
  // The attribute after the Cyrillic letter is passed over, and the search goes on to the real one
  // in the same tag.
  EXPECT_EQ(attr("<img яsrc='a.jpg' src='b.jpg'>", "src"), "b.jpg");
  EXPECT_EQ(attr_of_class("<b class='яpost' title='1'><b class='post' title='2'>", "post", "title"), "2");
}

TEST(Ssr, Captures) {
  // first_capture falls back to the whole match when the pattern has no group or group 1 took no
  // part. first_group, tested below, returns nothing in both cases, so the two are not
  // interchangeable.
  EXPECT_EQ(first_capture(R"(<li\b[^>]*data-id="\d+"[^>]*>)", R"(<li class="e" data-id="5">x</li>)"),
            R"(<li class="e" data-id="5">)");  // no group: the whole match
  EXPECT_EQ(first_capture(R"(id=(\d+))", "id=42 id=7"), "42");
  EXPECT_EQ(first_capture(R"(a(x)?b)", "ab"), "ab");  // group 1 did not take part
  EXPECT_EQ(first_capture(R"(z)", "ab"), std::nullopt);
  // The raw string holds the single character "(", which is not a valid pattern. That is reported
  // as no match, not thrown.
  EXPECT_EQ(first_capture(R"(()", "("), std::nullopt);
  EXPECT_EQ(first_capture(R"(["']([^"']+)["'])", "file:'ok'"), "ok");

  EXPECT_EQ(first_group(R"(<li\b[^>]*>)", "<li>"), std::nullopt);
  EXPECT_EQ(first_group(R"(a(x)?b)", "ab"), std::nullopt);
  // A group that took part but matched no characters gives an empty string, unlike one that took
  // no part.
  EXPECT_EQ(first_group(R"(id=(\d*))", "id="), "");
  EXPECT_EQ(first_group(R"(()", "("), std::nullopt);

  using Pair = std::pair<std::string, std::string>;
  // "12-" matches the pattern, but its second group is unset, so there is no pair.
  EXPECT_EQ(first_two_captures(R"((\d+)-(\d+)?)", "12-"), std::nullopt);
  EXPECT_EQ(first_two_captures(R"((\d+)-(\d+)?)", "12-34"), (Pair{"12", "34"}));
  // The search goes past "1-x", which has no digit after the hyphen, to the next place that
  // matches.
  EXPECT_EQ(first_two_captures(R"((\d+)-(\d+))", "1-x 2-3"), (Pair{"2", "3"}));
  EXPECT_EQ(first_two_captures(R"((\d+))", "12"), std::nullopt);
  EXPECT_EQ(all_captures(R"(<a\b[^>]*\bhref\s*=\s*["']([^"']*\.html)["'][^>]*>([^<]*)</a>)",
                         R"(<a href="/x.php">no</a><a class="t" href="/films/1-one.html">Один</a>)"),
            (Pair{"/films/1-one.html", "Один"}));

  EXPECT_TRUE(regex_is_match(R"(^https?://(?:www\.)?kodik\.)", "https://kodik.info/seria/1"));
  EXPECT_FALSE(regex_is_match(R"(^https?://kodik\.)", "https://xkodik.info"));
  EXPECT_FALSE(regex_is_match("(", "("));

  // The helpers also take a compiled pattern, and the calls below expect from it what the text
  // form gives.
  const regex::Pattern literal{R"(file\s*:\s*["']([^"']+)["'])"};
  EXPECT_EQ(first_capture(literal, R"(Playerjs({file: "a.m3u8"}))"), "a.m3u8");
  EXPECT_EQ(first_group(literal, "nothing"), std::nullopt);
  EXPECT_TRUE(regex_is_match(literal, "file:'x'"));
}

TEST(Ssr, ImageSourceByClass) {
  struct Case {
    const char* page;
    std::optional<std::string> src;
  };
  // Two patterns are tried in turn over the whole page: class before src, then src before class.
  // In the fifth row the first pattern finds the second image, so "b.jpg" wins although "a.jpg"
  // stands earlier.
  const Case cases[] = {
      {R"(<img class="poster" src='p.jpg'>)", "p.jpg"},                // class before src
      {R"(<img src='p.jpg' class="poster">)", "p.jpg"},                // src before class
      {R"(<img class='poster' src='p.jpg'>)", std::nullopt},           // the class must be double-quoted
      {R"(<img class="b-poster__img" src="q.jpg">)", "q.jpg"},         // anywhere in the class value
      {R"(<img src="a.jpg" class="poster"><img class="poster" src="b.jpg">)", "b.jpg"},  // first template wins
      {R"(<img class="poster" src="">)", std::nullopt},                // the address cannot be empty
      {R"(<div class="poster"><img src="c.jpg">)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(img_src_by_class(c.page, "poster"), c.src) << c.page;
}

TEST(Ssr, StripTags) {
  struct Case {
    const char* html;
    const char* text;
  };
  // A tag and an "&nbsp;" each become a blank, then runs of white space shrink to one and the ends
  // are trimmed: "Hello,<br/>world" gives "Hello, world". A literal such as "<a\xFF" "b>c" is
  // written in two parts because the hexadecimal escape would otherwise take in the "b".
  const Case cases[] = {
      {"<p>Hello,<br/>world</p>&nbsp;&amp; more", "Hello, world &amp; more"},
      {"<b></b>", ""},
      {"", ""},
      {"a<span\nclass='x'>b</span>c", "a b c"},        // a tag may span lines
      {"1 < 2 and 3", "1 < 2 and 3"},                   // "<" with no later ">" stays
      {"x&NBSP;y&nbspz", "x&NBSP;y&nbspz"},             // only the exact form is a blank
      {"\u00A0 Ван\u3000\n Пис &nbsp;", "Ван Пис"},      // Unicode white space collapses
      {"a <b x", "a <b x"},                             // a tag left open at the end stays
      {"<b x<b x<b x", "<b x<b x<b x"},
      {"<a<b>c", "c"},                                  // a "<" inside a tag is part of it
      {"x <<b>> y", "x > y"},
      {"a<!-- note -->b", "a b"},                       // a comment is a tag like any other
      {"a<!-- 1 > 0 -->b", "a 0 -->b"},                 // ... and ends at its first ">"
      {R"(<a title="1>0">x</a>)", R"(0">x)"},            // quotes do not hide a ">"
      {"<a\xFF" "b>c", "<a\xFF" "b>c"},                 // a byte that begins no character ends the search
      {"<a <b \xC0 <i>x", "<a <b \xC0 x"},              // ... and a later tag still counts
      {"<\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\x80>x", "x"},  // loose three- and four-byte forms pass
      {"<\xC1\xBF>x", "<\xC1\xBF>x"},                   // an overlong two-byte form does not
      {"<\xD0>x", "<\xD0>x"},                           // nor a lead byte without its continuation
      {"<\xF0\x9F\x8E\x8C> 🎌 <i>", "🎌"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_tags(c.html), c.text) << c.html;
  // The length 6 is given because a view made from the bare literal would end at the NUL and hold
  // only "<p".
  EXPECT_EQ(strip_tags(std::string_view("<p\0q>r", 6)), "r");  // any character, NUL too
}

TEST(Ssr, AbsoluteUrl) {
  const std::string base = "https://site.example";
  struct Case {
    const char* base;
    const char* href;
    const char* url;
  };
  const Case cases[] = {
      {"https://b.example", "", "https://b.example"},
      {"https://b.example", "/anime/1", "https://b.example/anime/1"},
      {"https://b.example", "anime/1", "https://b.example/anime/1"},
      {"https://b.example", "https://other.example/x", "https://other.example/x"},
      {"https://b.example", "http://other.example/x", "http://other.example/x"},
      {"https://b.example", "HTTPS://x", "https://b.example/HTTPS://x"},
      {"https://b.example", "//cdn.example/p.jpg", "https://b.example//cdn.example/p.jpg"},
      {"https://b.example/", "/a", "https://b.example//a"},  // the base is used unchanged
      {"https://b.example", "../a", "https://b.example/../a"},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_url(c.base, c.href), c.url) << c.href;
}

TEST(Ssr, PercentEncoding) {
  // Encoding goes byte by byte over the UTF-8 text: "В" is D0 92 and becomes "%D0%92". A blank
  // becomes "%20", not the "+" of a form body.
  EXPECT_EQ(url_encode("Ван Пис"), "%D0%92%D0%B0%D0%BD%20%D0%9F%D0%B8%D1%81");
  EXPECT_EQ(url_encode("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(url_encode("&"), "%26");
  EXPECT_EQ(url_encode("a+b=c/d?e%f,g"), "a%2Bb%3Dc%2Fd%3Fe%25f%2Cg");
  EXPECT_EQ(url_encode(std::string_view("\0\xFF", 2)), "%00%FF");
  EXPECT_EQ(url_encode(""), "");

  EXPECT_EQ(escape_spaces("a b  c"), "a%20b%20%20c");
  // Only the plain blank is replaced. The "%" stays as it is, which gives "100%%20x", and so does
  // the no-break space.
  EXPECT_EQ(escape_spaces("100% x\u00A0y"), "100%%20x\u00A0y");
}

// A megabyte of unclosed tags. Each helper scans the page a bounded number of times, so this
// finishes at once; an engine that backtracked would not finish at all.
TEST(Ssr, HostilePagesTakeOneScan) {
  std::string unclosed;
  while (unclosed.size() < (1u << 20)) unclosed += "<div class='item x' data-id='1' ";
  // The piece is 32 bytes long and repeated 32768 times. No tag is closed, so the helpers have no
  // element to report although the class, id and attribute they want are there in every copy.
  EXPECT_TRUE(find_all_by_class(unclosed, "item").empty());
  EXPECT_TRUE(find_all_by_class_prefix(unclosed, "item").empty());
  EXPECT_EQ(attr_of_class(unclosed, "item", "data-id"), std::nullopt);
  EXPECT_EQ(attr_of_id(unclosed, "1", "class"), std::nullopt);
  EXPECT_EQ(img_src_by_class(unclosed, "item"), std::nullopt);
  EXPECT_EQ(first_capture(R"(<div\b[^>]*>([\s\S]*?)</div>)", unclosed), std::nullopt);

  // One ">" at the very end makes the first tag span the whole page.
  auto closed_once = unclosed + ">";
  auto blocks = find_all_by_class(closed_once, "item");
  // The later "<div" openings lie inside that one tag and begin no block of their own.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size(), closed_once.size());

  std::string quotes;
  while (quotes.size() < (1u << 20)) quotes += "<img class=\"poster\" src=";
  // Each image breaks off after "src=", so there is neither a quoted address nor an end of tag to
  // find.
  EXPECT_EQ(img_src_by_class(quotes, "poster"), std::nullopt);

  std::string tags;
  while (tags.size() < (1u << 20)) tags += "<b";
  // Without a ">" nothing counts as a tag, and the text has to come back unchanged.
  EXPECT_EQ(strip_tags(tags), tags);
  std::string many;
  while (many.size() < (1u << 20)) many += "<i class='item'>x";
  // One copy of "<i class='item'>x" is 17 bytes. The loop stops at 61681 copies, 1048577 bytes,
  // and each copy begins a block, so the division gives the exact count.
  EXPECT_EQ(find_all_by_class(many, "item").size(), many.size() / 17);
}

}  // namespace
}  // namespace korvel_parser::extractors::ssr
