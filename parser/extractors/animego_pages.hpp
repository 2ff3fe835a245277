// Reading AnimeGo's pages: the search results, the home page's updates list, a title page, and
// the HTML fragments its player answers carry (episode lists, dubbing and player buttons).
//
// Everything here works on text already fetched and never fails: a missing part of a card or an
// item skips it or leaves a field empty.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/html/document.hpp"
#include "parser/html/selector.hpp"
#include "parser/text/regex.hpp"
#include "parser/extractors/site_records.hpp"

namespace korvel_parser::extractors::animego {

// The selector texts the pages are read with.
namespace selectors {
inline constexpr std::string_view search_card = ".grid.ani-list .ani-grid__item";
inline constexpr std::string_view search_picture = "a.ani-grid__item-picture img";
inline constexpr std::string_view image = ".image__img";
inline constexpr std::string_view search_title_link = ".ani-grid__item-title a";
inline constexpr std::string_view search_genre_link = ".ani-grid__item-genres__link";
inline constexpr std::string_view update_entry = ".updates-body > div.d-grid > a.aw-item";
inline constexpr std::string_view title_heading = ".entity__title h1";
inline constexpr std::string_view description = ".description";
inline constexpr std::string_view title_poster = ".d-sm-flex .image__picture img.image__img";
inline constexpr std::string_view json_ld = "script[type='application/ld+json']";
inline constexpr std::string_view episode_item = ".player-video-bar__item";
inline constexpr std::string_view span = "span";
inline constexpr std::string_view dubbing_button = "button[data-translation]";
inline constexpr std::string_view player_button = "button[data-player]";

inline constexpr std::array all = {search_card,    search_picture, image,          search_title_link, search_genre_link,
                                   update_entry,   title_heading,  description,    title_poster,      json_ld,
                                   episode_item,   span,           dubbing_button, player_button};
}  // namespace selectors

// The selector compiled. The texts above always compile; one that does not is a programming
// error and stops the process with "bad selector `{text}`: {reason}".
html::Selector selector(std::string_view text);

// The page parsed, whole or as the content of a body element. A page that nests absurdly deep is
// cut where it does (see animego_nesting.hpp), with a warning line.
html::Document parse_page(std::string_view text);
html::Document parse_fragment(std::string_view text);

// Whether the page carries the site's region block: a div whose class list holds the word
// player-blocked, tag and attribute names in any letter case.
bool is_blocked(std::string_view page);
extern const regex::Pattern blocked_marker;

// The title id of a link: the last path segment, query and fragment dropped ("/anime/x-1/" and
// "/anime/x-1?a#b" give "x-1"; a link without "/" is taken whole).
std::string last_path_segment(std::string_view link);

// The trimmed text of every element below `element` that matches, in document order, empty
// texts included.
std::vector<std::string> texts_of(const html::Element& element, const html::Selector& selector);
// The raw texts of every matching element of the document, joined with nothing between.
std::string joined_text_of(const html::Document& document, const html::Selector& selector);

// The search result page's cards; none for a blocked page.
std::vector<Search> read_search_page(std::string_view page);
// The updates list of the home page, the first entry of each title; none for a blocked page.
std::vector<Ongoing> read_updates_page(std::string_view page);

// What a title page tells; only a page with a title heading gives one.
struct TitlePage {
  std::string title;
  std::string description;
  std::optional<std::string> poster;
  bool film = false;  // its first JSON-LD object is of "@type" movie (any letter case)

  bool operator==(const TitlePage&) const = default;
};
std::optional<TitlePage> read_title_page(std::string_view page);

// The digits after the last "-" of the text (the whole text when it has none): none unless there
// is at least one and every character is an ASCII digit. Leading zeros stay.
std::optional<std::string> trailing_number(std::string_view text);

// Group 1 of the pattern's first match read as an unsigned decimal ("+" allowed); none when there
// is no match or it does not read.
std::optional<std::uint64_t> capture_number(const regex::Pattern& pattern, std::string_view text);

// The number of episode pages the player fragment announces: its total divided by its page size,
// rounded up; 0 when either is missing or the size is 0.
std::uint64_t episode_page_count(std::string_view fragment);
extern const regex::Pattern episodes_total;
extern const regex::Pattern episodes_page_size;

// An episode label's number: its first run of ASCII digits ("Серия 12" gives 12, "12-13" gives 12,
// "007" gives 7); none without digits or when the run does not fit 32 bits.
std::optional<std::uint32_t> episode_number(std::string_view label);

// The episode items of a player fragment: id from data-episode, number from
// data-episode-number, title from data-episode-title; the first item of each id wins.
std::vector<Episode> parse_episode_items(std::string_view fragment);

// A player button's address made absolute: any run of "https:" then "http:" prefixes dropped,
// "https:" put before a "//" address and "https://" before anything else, "&amp;" made "&".
std::string player_url(std::string_view data_player);

// One source per player button of the fragment, titled by its dubbing ("???" when unknown; for a
// film only the dubbing's first word) and the button's label. Ids are "{episode id}:{i}".
std::vector<Source> parse_player_buttons(std::string_view fragment, std::string_view episode_id, bool film);

}  // namespace korvel_parser::extractors::animego
