// SameBand's pages read into plain records: the title cards of its search and listing pages, the
// details of a title page, the way from a title page to its player's playlist, the playlist's
// entries, and the quality chains of their "file" values. Nothing here fails except where a
// function says so; what cannot be read is left empty or left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "parser/extractors/site_records.hpp"

namespace korvel_parser::extractors::sameband {

struct Card {
  std::string title;
  std::string poster;  // absolute; the base address when the card has no lazy image
  std::string link;    // absolute; the title id

  bool operator==(const Card&) const = default;
};

// The title cards of a page, in page order; only links into the site's "/anime/" section are kept.
std::vector<Card> parse_cards(std::string_view base, std::string_view page);
// "Unknown title" without a heading; empty description and poster when the page has none.
struct TitleDetails {
  std::string title;
  std::string description;
  std::string poster;  // absolute
};
TitleDetails parse_title_page(std::string_view base, std::string_view page);

// The player page's address on a title page. Fails with "sameband: player iframe not found".
korvel_core::Result<std::string> player_address(std::string_view base, std::string_view page);
// The playlist's address on the player page, made absolute against the site (not the player's
// host) with spaces as "%20". Fails with "sameband: Playerjs file not found on {player_url}".
korvel_core::Result<std::string> playlist_address(std::string_view base, std::string_view player_page,
                                                  std::string_view player_url);

struct PlaylistItem {
  std::string file;  // never empty: "[360p]a,[720p]b"
  std::optional<std::string> title;

  bool operator==(const PlaylistItem&) const = default;
};
std::optional<PlaylistItem> playlist_item(const korvel_core::json::Value& element);
// The kept entries of a playlist text. Fails with "sameband: playlist is not a JSON list ({reason})".
korvel_core::Result<std::vector<PlaylistItem>> parse_playlist(std::string_view text);

std::string clean_episode_title(std::string_view text);
// Episode n (from 1) of the kept entries has the id "{title_id}:{n}".
std::vector<Episode> playlist_to_episodes(std::string_view title_id, const std::vector<PlaylistItem>& items);

struct QualityUrl {
  std::uint32_t quality = 0;
  std::string url;  // absolute

  bool operator==(const QualityUrl&) const = default;
};
std::vector<QualityUrl> parse_quality_chain(std::string_view base, std::string_view file);

// An episode id taken apart: the title id before the last ":", the number after it.
struct EpisodeRef {
  std::string title_id;
  std::uint32_t number = 0;
};
// Fails with "sameband: bad episode id `{id}`", "sameband: bad ordinal in `{id}`" or
// "sameband: episode 0 out of range".
korvel_core::Result<EpisodeRef> parse_episode_id(std::string_view id);

// The base address without its scheme: the title of the one source of an episode.
std::string host_name(std::string_view base);

}  // namespace korvel_parser::extractors::sameband
