/*
 * Turns fetched page text into the extractor's records, with regex scans over the raw text and
 * selector queries over a parsed document. The readers that parse go through parse_page or
 * parse_fragment, and both end in guarded, which shortens overly deep text before the tree builder
 * sees it. The search and updates readers test is_blocked first and return an empty list. An item
 * lacking a required part is skipped, while optional parts stay empty. Nothing is remembered
 * between calls; the shared objects are three constant patterns.
 */
#include "parser/extractors/animego_pages.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/log.hpp"
#include "parser/extractors/animego_nesting.hpp"
#include "parser/extractors/common.hpp"

namespace korvel_parser::extractors::animego {

namespace json = korvel_core::json;

// Runs on raw text, so it needs no parsed document. Each [^>]* keeps the match inside a single
// tag, and either quote style is accepted.
const regex::Pattern blocked_marker{R"((?i)<div\b[^>]*\bclass\s*=\s*["'][^"']*\bplayer-blocked\b[^"']*["'][^>]*>)"};
// Group 1 holds the digits, which is the group capture_number reads; a pattern passed there must
// keep its number in that group.
const regex::Pattern episodes_total{R"re(data-anime-player-episodes-total-value="(\d+)")re"};
const regex::Pattern episodes_page_size{R"re(data-anime-player-episodes-page-size-value="(\d+)")re"};

namespace {

std::string trimmed(std::string_view text) { return std::string(regex::trim_white_space(text)); }

// Makes a missing attribute and an empty one look the same; use attr_text where the difference
// matters.
std::string attr_or_empty(const html::Element& element, std::string_view name) {
  return std::string(element.attr(name).value_or(std::string_view()));
}

// Keeps an empty attribute as a present, empty string, and gives none only when the attribute is
// missing.
std::optional<std::string> attr_text(const html::Element& element, std::string_view name) {
  if (auto value = element.attr(name)) return std::string(*value);
  return std::nullopt;
}

// For an ordinary page nesting_cut returns the full size and the text is parsed unchanged.
// Otherwise all that follows the cut is lost to the selectors, so a reader returns a shorter
// result instead of an error, and the warning is the only sign of it.
html::Document guarded(std::string_view text, bool fragment) {
  std::size_t keep = nesting_cut(text);
  if (keep < text.size()) {
    korvel_core::log::logger("korvel_parser::extractors::animego")
        ->warn("animego: page nests deeper than {} elements; reading its first {} of {} bytes", max_nesting, keep,
               text.size());
    text = text.substr(0, keep);
  }
  return fragment ? html::Document::parse_fragment(text) : html::Document::parse(text);
}

// Genre links hold the year among the genres: a number in the year range is the year, and no
// number of any value is a genre.
void read_genres(const std::vector<std::string>& texts, Meta& meta) {
  for (const auto& text : texts) {
    auto number = parse_i32(text);
    if (number) {
      // The first number in range wins and later ones are dropped: "2019", "Drama", "2020", "12"
      // give the year 2019 and the single genre "Drama".
      if (!meta.year && *number >= 1900 && *number <= 2099) meta.year = *number;
      continue;
    }
    if (!text.empty()) meta.genres.push_back(text);
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_movie(std::string_view json_text) {
  auto value = json::parse(json_text);
  // Text that does not parse, or whose top level is an array, counts as not a movie.
  if (!value || !value->is_object()) return false;
  auto type = string_member(*value, "@type");
  // The length test keeps the index below within both strings, and stops a longer type such as
  // "MovieSeries" from matching by its first five letters.
  if (!type || type->size() != 5) return false;
  static constexpr std::string_view movie = "movie";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = (*type)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != movie[i]) return false;
  }
  return true;
}

// The text of the first span below the button, trimmed; none without a span.
std::optional<std::string> span_text(const html::Element& button, const html::Selector& span) {
  auto first = button.select_first(span);
  if (!first) return std::nullopt;
  return first->text();
}

std::string first_word_or_unknown(std::string_view name) {
  auto words = regex::split_white_space(name);
  return words.empty() ? std::string("???") : std::string(words.front());
}

// Makes one pass from left to right and does not scan inserted text again, so "&amp;amp;" becomes
// "&amp;" and not "&". `from` must not be empty: pos would then never advance and the loop would
// not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos).append(to);
    pos = at + from.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

// Compiles anew on each call, which is why the readers with loops build their selectors before
// entering them.
html::Selector selector(std::string_view text) {
  auto compiled = html::Selector::compile(text);
  if (!compiled) {
    // The explicit length is needed because a string_view need not end in a null character.
    std::fprintf(stderr, "bad selector `%.*s`: %s\n", static_cast<int>(text.size()), text.data(),
                 compiled.error().full().c_str());
    std::abort();
  }
  return *std::move(compiled);
}

html::Document parse_page(std::string_view text) { return guarded(text, false); }
html::Document parse_fragment(std::string_view text) { return guarded(text, true); }

bool is_blocked(std::string_view page) { return blocked_marker.is_match(page); }

std::string last_path_segment(std::string_view link) {
  // The query goes before the slashes: "/anime/x-1/?a" becomes "/anime/x-1/", then "/anime/x-1",
  // then "x-1". In the other order the slash before "?" would survive and the segment would be
  // empty. A link of slashes alone gives an empty string.
  link = link.substr(0, link.find_first_of("?#"));
  while (!link.empty() && link.back() == '/') link.remove_suffix(1);
  auto slash = link.rfind('/');
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

std::vector<std::string> texts_of(const html::Element& element, const html::Selector& selector) {
  std::vector<std::string> out;
  for (const auto& found : element.select(selector)) out.push_back(found.text());
  return out;
}

std::string joined_text_of(const html::Document& document, const html::Selector& selector) {
  std::string out;
  for (const auto& found : document.select(selector)) out += found.raw_text();
  return out;
}

std::vector<Search> read_search_page(std::string_view page) {
  std::vector<Search> out;
  if (is_blocked(page)) return out;
  auto document = parse_page(page);
  auto card_selector = selector(selectors::search_card);
  auto picture_selector = selector(selectors::search_picture);
  auto image_selector = selector(selectors::image);
  auto link_selector = selector(selectors::search_title_link);
  auto genre_selector = selector(selectors::search_genre_link);

  for (const auto& card : document.select(card_selector)) {
    // A card counts only with a picture that has an alt text, used as the title, and a title link
    // with an href, used for the id. Poster, year and genres may be missing.
    auto picture = card.select_first(picture_selector);
    if (!picture) continue;
    auto title = picture->attr("alt");
    if (!title) continue;
    auto link = card.select_first(link_selector);
    if (!link) continue;
    auto href = link->attr("href");
    if (!href) continue;

    Search hit;
    hit.id = last_path_segment(*href);
    hit.title = std::string(*title);
    if (auto image = card.select_first(image_selector)) hit.meta.poster = attr_text(*image, "src");
    read_genres(texts_of(card, genre_selector), hit.meta);
    out.push_back(std::move(hit));
  }
  return out;
}

std::vector<Ongoing> read_updates_page(std::string_view page) {
  std::vector<Ongoing> out;
  if (is_blocked(page)) return out;
  auto document = parse_page(page);
  auto entry_selector = selector(selectors::update_entry);
  auto image_selector = selector(selectors::image);

  // A set, not a scan of what came before: a long page stays linear.
  std::unordered_set<std::string> taken;
  for (const auto& entry : document.select(entry_selector)) {
    auto href = entry.attr("href");
    if (!href) continue;
    std::string id = last_path_segment(*href);
    // Empty ids are turned away before the insert. The set stores its own copy of the id, so
    // moving `id` into the item below leaves the set intact.
    if (id.empty() || !taken.insert(id).second) continue;

    Ongoing item;
    item.id = std::move(id);
    // An entry without an image is still listed, with an empty title and no poster.
    if (auto image = entry.select_first(image_selector)) {
      item.title = attr_or_empty(*image, "alt");
      item.meta.poster = attr_text(*image, "src");
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<TitlePage> read_title_page(std::string_view page) {
  auto document = parse_page(page);
  // The heading decides whether this is a title page at all; the parts read after it are optional.
  auto heading = document.select_first(selector(selectors::title_heading));
  if (!heading) return std::nullopt;

  TitlePage out;
  out.title = heading->text();
  out.description = trimmed(joined_text_of(document, selector(selectors::description)));
  if (auto poster = document.select_first(selector(selectors::title_poster))) out.poster = attr_text(*poster, "src");
  if (auto script = document.select_first(selector(selectors::json_ld))) out.film = is_movie(script->raw_text());
  return out;
}

std::optional<std::string> trailing_number(std::string_view text) {
  auto dash = text.rfind('-');
  std::string_view piece = dash == std::string_view::npos ? text : text.substr(dash + 1);
  // A text ending in "-" leaves an empty piece, which the digit loop alone would let through.
  // "x-0012" gives "0012", and "x-12a" gives none.
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (!is_ascii_digit(c)) return std::nullopt;
  return std::string(piece);
}

// No match, a group that took no part and a number that does not parse all end as none, so callers
// cannot tell them apart.
std::optional<std::uint64_t> capture_number(const regex::Pattern& pattern, std::string_view text) {
  auto caps = pattern.captures(text);
  if (!caps) return std::nullopt;
  auto group = caps->get(1);
  if (!group) return std::nullopt;
  auto number = parse_u64(*group);
  if (!number) return std::nullopt;
  return *number;
}

std::uint64_t episode_page_count(std::string_view fragment) {
  auto total = capture_number(episodes_total, fragment);
  auto size = capture_number(episodes_page_size, fragment);
  if (!total || !size || *size == 0) return 0;
  // 25 episodes at 12 per page give 2 + 1 = 3 pages, and 24 give 2. Testing the remainder avoids
  // the overflow that adding size - 1 to a huge total could cause.
  return *total / *size + (*total % *size != 0 ? 1 : 0);
}

// Signs and fractions are not read: "-5" gives 5 and "7.5" gives 7. Different labels can therefore
// share a number, so episodes are told apart by id.
std::optional<std::uint32_t> episode_number(std::string_view label) {
  std::size_t start = 0;
  while (start < label.size() && !is_ascii_digit(label[start])) ++start;
  if (start == label.size()) return std::nullopt;
  std::size_t end = start;
  while (end < label.size() && is_ascii_digit(label[end])) ++end;
  auto number = parse_u32(label.substr(start, end - start));
  if (!number) return std::nullopt;
  return *number;
}

std::vector<Episode> parse_episode_items(std::string_view fragment) {
  std::vector<Episode> out;
  std::unordered_set<std::string_view> seen;  // views into the document, which outlives the loop
  auto document = parse_fragment(fragment);
  for (const auto& item : document.select(selector(selectors::episode_item))) {
    auto label = item.attr("data-episode-number");
    auto id = item.attr("data-episode");
    if (!label || !id) continue;
    auto num = episode_number(*label);
    if (!num) continue;
    // Comes after the number check, so an item with an unreadable label does not claim its id and
    // a later item with the same id can still be taken.
    if (!seen.insert(*id).second) continue;

    Episode episode;
    episode.id = std::string(*id);
    episode.title = trimmed(item.attr("data-episode-title").value_or(std::string_view()));
    episode.num = *num;
    out.push_back(std::move(episode));
  }
  return out;
}

std::string player_url(std::string_view data_player) {
  while (data_player.starts_with("https:")) data_player.remove_prefix(6);
  while (data_player.starts_with("http:")) data_player.remove_prefix(5);
  // The scheme is already stripped here, so an address that came with plain "http:" also leaves
  // with "https:".
  std::string out = data_player.size() > 1 && data_player.starts_with("//") ? fmt::format("https:{}", data_player)
                                                                             : fmt::format("https://{}", data_player);
  replace_all(out, "&amp;", "&");
  return out;
}

std::vector<Source> parse_player_buttons(std::string_view fragment, std::string_view episode_id, bool film) {
  auto document = parse_fragment(fragment);
  auto span = selector(selectors::span);
  auto dubbing_selector = selector(selectors::dubbing_button);
  auto player_selector = selector(selectors::player_button);

  // Maps dubbing ids to names and must be complete before the second loop looks them up. When an
  // id repeats, the last button with a span wins.
  std::map<std::string, std::string, std::less<>> dubbings;
  for (const auto& button : document.select(dubbing_selector)) {
    auto name = span_text(button, span);
    if (!name) continue;
    dubbings[attr_or_empty(button, "data-translation")] = std::move(*name);
  }

  std::vector<Source> out;
  for (const auto& button : document.select(player_selector)) {
    std::string dubbing_id = trimmed(button.attr("data-ptranslation").value_or(std::string_view()));
    std::string label = span_text(button, span).value_or(std::string());
    auto known = dubbings.find(dubbing_id);
    // Copies the name, since several player buttons may point to the same dubbing.
    std::string name = known == dubbings.end() ? std::string("???") : known->second;
    if (film) name = first_word_or_unknown(name);

    Source source;
    // out.size() is the index of the source being built. No button is skipped in this loop, so ids
    // follow button order: episode "77" gives "77:0", then "77:1".
    source.id = fmt::format("{}:{}", episode_id, out.size());
    source.title = label.empty() ? std::move(name) : fmt::format("{} · {}", name, label);
    source.url = player_url(button.attr("data-player").value_or(std::string_view()));
    source.type = SourceKind::Ssr;
    out.push_back(std::move(source));
  }
  return out;
}

}  // namespace korvel_parser::extractors::animego
