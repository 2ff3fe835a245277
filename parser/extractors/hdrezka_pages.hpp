// HDRezka's pages read into plain records: the cards of a listing page, a title page's details,
// translations and episode items, the episode ids that carry everything the CDN endpoint needs,
// and the stream list that endpoint answers with. Only the episode id's reader fails; the others
// leave what cannot be read empty or out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "parser/extractors/site_records.hpp"

namespace korvel_parser::extractors::hdrezka {

// One hit of a listing page.
struct Card {
  std::string title;
  std::string url;     // absolute; the title id
  std::string poster;  // absolute; empty when the card has no image

  bool operator==(const Card&) const = default;
};

struct Translator {
  std::string title;
  std::string translator_id;  // may be empty

  bool operator==(const Translator&) const = default;
};

struct EpisodeItem {
  std::string data_id;
  std::string season_id;
  std::string episode_id;
  std::string title;

  bool operator==(const EpisodeItem&) const = default;
};

// What a title page tells: the player's ids, the translations, the episodes and the details.
struct TitlePage {
  std::string post_id;        // first number of the page's initCDN call
  std::string translator_id;  // second number: the translation shown by default
  std::string favs;           // value of the #ctrl_favs element
  std::vector<Translator> translators;
  std::vector<EpisodeItem> episodes;
  std::string title;
  std::string description;
  std::string poster;  // as the page writes it, not made absolute

  bool operator==(const TitlePage&) const = default;
};

// The cards of a search or listing page, links and images made absolute against `base`; with
// `only_animation` only titles of the anime section. A link seen on an earlier card, or one that
// leads off the site, is dropped.
std::vector<Card> parse_cards(std::string_view base, std::string_view page, bool only_animation);
// The records of the cards, in their order; the same records serve as airing titles.
std::vector<Search> collect_cards(const std::vector<Card>& cards);

TitlePage parse_details(std::string_view page);
std::optional<Translator> parse_translator_item(std::string_view block);
// An item's title is its own label: the text of the item's element, never what follows the
// episode list.
std::optional<EpisodeItem> parse_episode_item(std::string_view block);
std::vector<Translator> collect_translators(const std::vector<std::string>& blocks);
std::vector<EpisodeItem> collect_episodes(const std::vector<std::string>& blocks);

// Episode id: six fields joined by "|": title id, "s" (series) or "m" (film), item data-id or
// post id, season, episode, favs.
struct EpisodeRef {
  std::string title_id;
  std::string kind;
  std::string data_id;
  std::string season;
  std::string episode;
  std::string favs;

  bool is_film() const noexcept { return kind == "m"; }
  std::string id() const;
  bool operator==(const EpisodeRef&) const = default;
};
// Fails with "hdrezka: bad episode id `{id}`" unless the id has exactly six fields.
korvel_core::Result<EpisodeRef> parse_episode_id(std::string_view id);

// One episode per item, numbered from 1 in page order over all seasons.
std::vector<Episode> episode_entries(std::string_view title_id, const TitlePage& page);
// The episodes of a title page: its items, or the one "Фильм" episode of a film.
std::vector<Episode> title_episodes(std::string_view title_id, const TitlePage& page);

// "[720p]a or b,[1080p Ultra]c": one video per address that begins with "http", quality from the
// label's first number, direct for ".mp4" and HLS otherwise, each fetched with `base` as Referer.
std::vector<Video> parse_stream_list(std::string_view base, std::string_view text);

}  // namespace korvel_parser::extractors::hdrezka
