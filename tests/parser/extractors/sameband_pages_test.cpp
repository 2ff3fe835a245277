// SameBand's pages read into records: title cards, title pages, the player's playlist and the
// quality chains of its entries, and episode ids.
#include "parser/extractors/sameband_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/read.hpp"
#include "tests/support/process.hpp"

namespace korvel_parser::extractors::sameband {
namespace {

// There is no slash at the end, so a site path such as "/a.json" is simply appended to it. A card
// without an image gets this value unchanged as its poster, and a card whose link is on another
// host is dropped.
constexpr std::string_view kBase = "https://sameband.studio";

}  // namespace

// GoogleTest finds a type's printer by argument-dependent lookup, so both overloads must stand in
// the namespace of Card and QualityUrl. Inside the unnamed namespace they would not be found,
// which is why it is closed above and opened again below.
void PrintTo(const Card& card, std::ostream* out) {
  *out << "{" << card.title << ", " << card.poster << ", " << card.link << "}";
}
void PrintTo(const QualityUrl& stream, std::ostream* out) { *out << "{" << stream.quality << ", " << stream.url << "}"; }

namespace {

// Reads the page in binary mode, so its bytes reach the parser without line-end conversion. ASSERT
// needs a void function and cannot be used here: a missing file is recorded as a failure and the
// caller goes on with an empty page.
std::string fixture(std::string_view name) {
  std::ifstream in(korvel_test::source_dir() + "/tests/parser/fixtures/sameband/" + std::string(name),
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SamebandCards, SearchPage) {
  // The two equal cards at the start are intended: the parser keeps repeats and page order, and
  // comparing whole vectors checks both.
  std::vector<Card> expected = {
      // the lazy image's last address attribute is the poster
      {"Ван Пис", "https://sameband.studio/uploads/posts/2023-01/van-pis.jpg", "https://sameband.studio/anime/1-van-pis.html"},
      {"Ван Пис", "https://sameband.studio/uploads/posts/2023-01/van-pis.jpg", "https://sameband.studio/anime/1-van-pis.html"},
      // no poster tag: the first alt that is not empty; no lazy image: the base address
      {"Блич", "https://sameband.studio", "https://sameband.studio/anime/7-blich.html"},
      // the card whose link is on another host is left out: it could never be opened
      // references and blanks at the ends are kept
      {" Атака титанов &amp; Ко ", "https://cdn.sameband.example/titans.jpg",
       "https://sameband.studio/anime/11-ataka-titanov.html"},
  };
  EXPECT_EQ(parse_cards(kBase, fixture("search.html")), expected);
}

TEST(SamebandCards, ListingPageAndTheLastCard) {
  auto cards = parse_cards(kBase, fixture("novinki.html"));
  ASSERT_EQ(cards.size(), 4u);  // the repeat is still there; the listing operation removes it
  EXPECT_EQ(cards[2].title, "Магическая битва (повтор)");
  // The last block runs to the end of the page: the footer's link is the last card's.
  EXPECT_EQ(cards[3], (Card{"Последняя карточка", "https://sameband.studio",
                            "https://sameband.studio/anime/99-iz-podvala.html"}));
}

TEST(SamebandCards, CardBlocks) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<Card> cards;
  };
  const Case cases[] = {
      {"no shortstory", R"(<div class="image" href="/anime/1.html"></div>)", {}},
      {"class word, not prefix",
       R"(<div class="shortstoryx"><a class="image" href="/anime/1.html"></a></div>)"
       R"(<div class='col shortstory'><a class='image' href='/anime/2.html'></a></div>)",
       {{"", "https://sameband.studio", "https://sameband.studio/anime/2.html"}}},
      {"section is case-sensitive",
       R"(<div class="shortstory"><a class="image" href="/Anime/1.html"></a></div>)", {}},
      {"poster tag without a title: alt",
       R"(<div class="shortstory"><div class="poster"><a class="image" href="/anime/1.html">)"
       R"(<img alt='' src="/a.jpg"><img class="x swiper-lazy y" alt='Имя' src="/b.jpg"></a></div></div>)",
       {{"Имя", "https://sameband.studio/b.jpg", "https://sameband.studio/anime/1.html"}}},
      {"links off the site are dropped, the site's own host in another form is kept",
       R"(<div class="shortstory"><a class="image" href="https://other.example/anime/1.html"></a></div>)"
       R"(<div class="shortstory"><a class="image" href="//sameband.studio.example/anime/2.html"></a></div>)"
       R"(<div class="shortstory"><a class="image" href="//sameband.studio/anime/3.html"></a></div>)"
       R"(<div class="shortstory"><a class="image" href="http://SameBand.studio/anime/4.html"></a></div>)",
       {{"", "https://sameband.studio", "https://sameband.studio/anime/3.html"},
        {"", "https://sameband.studio", "https://sameband.studio/anime/4.html"}}},
      {"image class is a word of the list",
       R"(<div class="shortstory"><a class="images" href="/anime/1.html"></a><a class="card image" href="/anime/2.html"></a></div>)",
       {{"", "https://sameband.studio", "https://sameband.studio/anime/2.html"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cards(kBase, c.page), c.cards) << c.name;
}

TEST(SamebandTitlePage, Details) {
  auto details = parse_title_page(kBase, fixture("title.html"));
  EXPECT_EQ(details.title, "Ван Пис 1999");
  EXPECT_EQ(details.description, "Молодой пират Луффи мечтает найти легендарное сокровище.");
  // The image after the marker wins over the logo earlier on the page.
  EXPECT_EQ(details.poster, "https://sameband.studio/uploads/posts/2023-01/van-pis-big.jpg");

  struct Case {
    const char* name;
    std::string page;
    std::string title, description, poster;
  };
  // At 600 characters this filler pushes the image after the marker past the 500 searched there.
  // The parser then takes the page's first image, "/logo.png", which stands before the marker.
  const std::string far(600, 'x');
  // A missing heading gives the placeholder "Unknown title", while a heading that is there but
  // empty gives an empty title. Description and poster have no placeholder and stay empty.
  const Case cases[] = {
      {"nothing", "<html></html>", "Unknown title", "", ""},
      {"empty heading", R"(<h1 class="m-0"></h1>)", "", "", ""},
      {"heading class needs double quotes", R"(<h1 class='m-0'>A</h1><h1 class="x m-0">B</h1>)", "B", "", ""},
      {"limiter must close its tag", R"(<div class="limiter" id="d">no</div><div class="limiter" >yes</div>)", "Unknown title",
       "yes", ""},
      {"marker image beyond 500 characters: the page's first image",
       R"(<img src="/logo.png"><div class="image">)" + far + R"(<img src="/poster.jpg"></div>)", "Unknown title", "",
       "https://sameband.studio/logo.png"},
      {"no image: iframe or source",
       R"(<div class="image"><source src="https://cdn.example/p.webp"></div>)", "Unknown title", "",
       "https://cdn.example/p.webp"},
  };
  for (const auto& c : cases) {
    auto d = parse_title_page(kBase, c.page);
    EXPECT_EQ(d.title, c.title) << c.name;
    EXPECT_EQ(d.description, c.description) << c.name;
    EXPECT_EQ(d.poster, c.poster) << c.name;
  }
}

// player_address looks for the iframe in a limited stretch after the marker when the page has one,
// and in the whole page when it has none. The address found is made absolute with the base.
TEST(SamebandPlayer, IframeInsideThePlayerWindow) {
  auto near = player_address(kBase, R"(<div class="player-content"><iframe src="/player/1"></iframe></div>)");
  ASSERT_TRUE(near);
  EXPECT_EQ(*near, "https://sameband.studio/player/1");

  // Without the marker the whole page is searched.
  auto anywhere = player_address(kBase, R"(<p>x</p><iframe width="1" src='https://p.example/e/2'>)");
  ASSERT_TRUE(anywhere);
  EXPECT_EQ(*anywhere, "https://p.example/e/2");

  // The window counts characters: 2970 Cyrillic letters (5940 bytes) leave room for the tag.
  const std::string inside = std::string(R"(player-content">)") + [] {
    std::string s;
    for (int i = 0; i < 2970; ++i) s += "ж";
    return s;
  }() + R"(<iframe src="/p">)";
  EXPECT_TRUE(player_address(kBase, inside));
  // The marker is present, but 3000 blanks put the tag beyond its window. The failure shows that a
  // page with a marker is not searched as a whole afterwards.
  const std::string outside = std::string(R"(player-content">)") + std::string(3000, ' ') + R"(<iframe src="/p">)";
  auto missing = player_address(kBase, outside);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "sameband: player iframe not found");
  // An iframe with an empty address counts as no player; it is not resolved to the base.
  EXPECT_FALSE(player_address(kBase, R"(<iframe src="">)"));
}

TEST(SamebandPlayer, PlaylistAddress) {
  // The relative file is resolved against the site's base, not against the player's page, which is
  // on another host. The third argument is the page named in the error, as "P" is below.
  auto address = playlist_address(kBase, fixture("player.html"), "https://player.example/embed/1");
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "https://sameband.studio/uploads/playlists/van%20pis.json");

  struct Case {
    std::string page;
    std::optional<std::string> address;
  };
  // An empty optional stands for the error checked in the loop. The key has to be the bare word
  // "file" a short way after a case-sensitive "Playerjs("; "profile" does not count although it
  // ends in the same letters.
  const Case cases[] = {
      {R"(new Playerjs({file:'https://cdn.example/a b.txt'}))", "https://cdn.example/a%20b.txt"},
      {R"(new Playerjs({"id":"p","file" : "x.json"}))", std::nullopt},  // a quoted key is not read
      {R"(new Playerjs({id:"p", file:"/a.json"}))", "https://sameband.studio/a.json"},
      {"Playerjs(" + std::string(200, ' ') + R"(file:"/a.json"))", std::nullopt},  // beyond 200 characters
      {R"(Playerjs(<b> file:"/a.json"))", std::nullopt},                          // no ">" in between
      {R"(new Playerjs({profile:"/no.json"}))", std::nullopt},
      {R"(playerjs({file:"/a.json"}))", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = playlist_address(kBase, c.page, "P");
    if (c.address) {
      ASSERT_TRUE(found) << c.page;
      EXPECT_EQ(*found, *c.address);
    } else {
      ASSERT_FALSE(found) << c.page;
      EXPECT_EQ(found.error().message(), "sameband: Playerjs file not found on P");
    }
  }
}

TEST(SamebandPlaylist, EntriesAndEpisodes) {
  auto items = parse_playlist(fixture("playlist.json"));
  ASSERT_TRUE(items) << items.error().full();
  ASSERT_EQ(items->size(), 5u);
  EXPECT_EQ((*items)[0].title, "01:24 Я Луффи! Тот, кто станет королём пиратов!");
  EXPECT_EQ((*items)[1], (PlaylistItem{"/video/van-pis/2/index.m3u8", "2"}));
  EXPECT_EQ((*items)[2].title, std::nullopt);
  // The entry is kept although its file yields no streams. Dropping it would shift the number, and
  // so the id, of the fifth entry.
  EXPECT_EQ((*items)[3].file, " , ,");

  const std::string id = "https://sameband.studio/anime/1-van-pis.html";
  // Numbers count the kept entries from 1 and follow the title's id after a colon, the form
  // parse_episode_id takes apart. The entry titled "2" is cleaned to nothing and falls back to
  // "Серия 2", made from its number, while "5 серия" stays.
  auto episodes = playlist_to_episodes(id, *items);
  std::vector<Episode> expected = {
      {id + ":1", "Я Луффи! Тот, кто станет королём пиратов!", 1, {}},
      {id + ":2", "Серия 2", 2, {}},
      {id + ":3", "Серия 3", 3, {}},
      {id + ":4", "Серия 4", 4, {}},
      {id + ":5", "5 серия", 5, {}},
  };
  EXPECT_EQ(episodes, expected);
}

TEST(SamebandPlaylist, NotAList) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The whole message is compared, position included. In the second row the list takes 14
  // characters and the blank is the 15th, so the stray "x" is reported at column 16. An object is
  // refused even when it holds a list.
  const Case cases[] = {
      {R"({"playlist":[{"file":"a"}]})",
       "sameband: playlist is not a JSON list (invalid type: map, expected a sequence at line 1 column 0)"},
      {"[{\"file\":\"a\"}] x", "sameband: playlist is not a JSON list (trailing characters at line 1 column 16)"},
      {"<html>", "sameband: playlist is not a JSON list (expected value at line 1 column 1)"},
      {"", "sameband: playlist is not a JSON list (EOF while parsing a value at line 1 column 0)"},
  };
  for (const auto& c : cases) {
    auto items = parse_playlist(c.text);
    ASSERT_FALSE(items) << c.text;
    EXPECT_EQ(items.error().message(), c.message);
  }
  // White space around the list is allowed, and a list without entries is a success, not an error.
  auto empty = parse_playlist(" [ ] \n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SamebandPlaylist, Items) {
  namespace json = korvel_core::json;
  struct Case {
    const char* element;
    std::optional<PlaylistItem> item;
  };
  // A string under "file" is what makes an element an entry; a "folder" with files inside does not
  // replace it. A title that is not a string does not cost the entry: it is left unset, which
  // differs from the empty string that "" gives.
  const Case cases[] = {
      {R"({"title":"<i>1</i> серия","file":"a"})", PlaylistItem{"a", "1 серия"}},
      {R"({"title":5,"file":"a"})", PlaylistItem{"a", std::nullopt}},
      {R"({"title":"","file":" "})", PlaylistItem{" ", ""}},
      {R"({"title":"x","file":5})", std::nullopt},
      {R"({"title":"x","folder":[{"file":"a"}]})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.element);
    ASSERT_TRUE(value) << c.element;
    EXPECT_EQ(playlist_item(*value), c.item) << c.element;
  }
}

TEST(SamebandPlaylist, EpisodeTitles) {
  struct Case {
    const char* title;
    const char* cleaned;
  };
  // Tags and a leading time stamp are removed before the check for a title of ASCII digits only,
  // which counts as no title. So "00:00 12" loses its stamp, leaves "12" and ends up empty.
  const Case cases[] = {
      {"01:24 Я Луффи!", "Я Луффи!"},
      {"  1:05   Начало  ", "Начало"},
      {"123:45 Сто", "123:45 Сто"},  // three digits is not a time stamp
      {"12:05", ""},
      {"<b>12</b>", ""},
      {"007", ""},
      {"12 серия", "12 серия"},
      {"", ""},
      {"<br>", ""},
      {"Серия&nbsp;<i>3</i>", "Серия 3"},
      {"00:00 12", ""},
      {"١٢", "١٢"},  // digits of another script are not "0" to "9"
  };
  for (const auto& c : cases) EXPECT_EQ(clean_episode_title(c.title), c.cleaned) << c.title;
}

TEST(SamebandPlaylist, QualityChains) {
  struct Case {
    const char* file;
    std::vector<QualityUrl> streams;
  };
  // The chain is split at commas, each piece is trimmed and empty pieces are dropped. A piece
  // without a "[...p]" label gets 1080. So does "[99999999999p]", whose number does not fit 32
  // bits, but its label is still cut from the address. A label with nothing behind it leaves an
  // empty address, which resolves to the base.
  const Case cases[] = {
      {"[360p]/v/1/360.m3u8, [720p]https://cdn.example/1/720.m3u8",
       {{360, "https://sameband.studio/v/1/360.m3u8"}, {720, "https://cdn.example/1/720.m3u8"}}},
      {"/v/a.m3u8,,https://x/b.mp4", {{1080, "https://sameband.studio/v/a.m3u8"}, {1080, "https://x/b.mp4"}}},
      {"[99999999999p]/v/max.m3u8", {{1080, "https://sameband.studio/v/max.m3u8"}}},
      {"[720]/v/a.m3u8", {{1080, "https://sameband.studio/[720]/v/a.m3u8"}}},  // no "p": not a label
      {"[480p] /v/a.m3u8", {{480, "https://sameband.studio/ /v/a.m3u8"}}},      // the address is not trimmed again
      {"[480p]", {{480, "https://sameband.studio"}}},
      {" , ,", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_quality_chain(kBase, c.file), c.streams) << c.file;
}

TEST(SamebandEpisodeIds, TakenApartAtTheLastColon) {
  // The title id has a colon of its own after "https", so a split at the first colon would cut the
  // address apart.
  const std::string t = "https://sameband.studio/anime/1-van-pis.html";
  auto ok = parse_episode_id(t + ":3");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->title_id, t);
  EXPECT_EQ(ok->number, 3u);
  auto plus = parse_episode_id(t + ":+12");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->number, 12u);
  // This is the largest unsigned 32-bit number; one more, 4294967296, is refused below as a bad
  // ordinal instead of wrapping round to 0.
  EXPECT_EQ(parse_episode_id(t + ":4294967295")->number, 4294967295u);

  struct Case {
    std::string id;
    std::string message;
  };
  // Three failures are kept apart: no colon, an ordinal that is not a number, and the number 0.
  // ":+0" belongs to the last because it parses first, while ":++1" and ": 1" do not parse at all.
  const Case cases[] = {
      {"no-colon", "sameband: bad episode id `no-colon`"},
      {t + ":", fmt::format("sameband: bad ordinal in `{}:`", t)},
      {t + ":+", fmt::format("sameband: bad ordinal in `{}:+`", t)},
      {t + ":x", fmt::format("sameband: bad ordinal in `{}:x`", t)},
      {t + ":-1", fmt::format("sameband: bad ordinal in `{}:-1`", t)},
      {t + ":++1", fmt::format("sameband: bad ordinal in `{}:++1`", t)},
      {t + ": 1", fmt::format("sameband: bad ordinal in `{}: 1`", t)},
      {t + ":4294967296", fmt::format("sameband: bad ordinal in `{}:4294967296`", t)},
      {t + ":0", "sameband: episode 0 out of range"},
      {t + ":+0", "sameband: episode 0 out of range"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_episode_id(c.id);
    ASSERT_FALSE(parsed) << c.id;
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

TEST(SamebandEpisodeIds, HostName) {
  // Only the scheme is cut off; a port stays part of the name.
  EXPECT_EQ(host_name("https://sameband.studio"), "sameband.studio");
  EXPECT_EQ(host_name("http://127.0.0.1:8080"), "127.0.0.1:8080");
}

}  // namespace
}  // namespace korvel_parser::extractors::sameband
