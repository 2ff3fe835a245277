// AniLib, read through its JSON API only. Requests carry the user's token when one is set.
// Its own player's files are direct streams on a video server picked for each call by probing;
// its Kodik players are embed addresses that the Kodik video-host player resolves afterwards.
//
// Ids: a title is the API's "slug_url"; an episode is the API's numeric episode "id"; a source is
// the episode id, ":" and the player's position in the episode's list of players.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_parser::extractors::anilib_me {

namespace json = korvel_core::json;

struct Addresses {
  std::string web;     // the site: scheme and host, no trailing slash; what `info` describes
  std::string api;     // the API: scheme and host followed by "/api", no trailing slash
  std::string player;  // the site the Animelib player runs on, no trailing slash
  std::vector<std::string> video_servers;  // built in, in the order they are tried; each ends in "/"
};

// The installed addresses (endpoints::current()).
Addresses installed_addresses();

class AniLib final : public OwningExtractor<AniLib> {
 public:
  explicit AniLib(http_client::HttpClient client);
  AniLib(http_client::HttpClient client, Addresses addresses);

  std::string_view name() const noexcept override { return "anilib_me"; }
  ExtractorInfo info() const override;

  const Addresses& addresses() const noexcept { return addresses_; }

  // The "data" of the API's answer for a path (null when the answer has none). Fails with
  // "anilib_me: GET {path}", caused by the request's failure.
  Task<json::Value> api_get(const std::string& path) const;

  // Referer and Origin of the site, and the user's token as "Authorization" when one is set; read
  // anew for every request.
  http_client::HeaderMap request_headers() const;
  // Referer and Origin of the player's site: what fetching its files needs.
  http_client::HeaderMap web_referer() const;

  // The video server for this call's Animelib files: the first that answers a one-byte probe of
  // the first Animelib player's first file, among the servers the API lists and the built-in ones.
  boost::asio::awaitable<std::string> choose_video_server(const json::Array& players) const;

 private:
  friend OwningExtractor<AniLib>;

  Task<std::vector<Search>> run_search(std::string query) const;
  Task<std::vector<Ongoing>> run_ongoing() const;
  Task<Anime> run_anime(std::string id) const;
  Task<std::vector<Source>> run_sources(std::string episode_id) const;

  http_client::HttpClient client_;
  Addresses addresses_;
};

// Readers of the API's objects; none of them fails.

// "rus_name", else "name", else "eng_name": the first non-empty string; empty without one.
std::string item_title(const json::Value& item);
// Poster from "/cover/default", year from the first four-byte number word of "releaseDateString".
Meta item_meta(const json::Value& item);
std::vector<Search> items_to_search(const json::Array& items);
// The text nodes of a rich-text document in order, a line feed after each paragraph.
void flatten_rich_text(const json::Value& node, std::string& out);
// An episode with a numeric "id" and a readable "number"; none otherwise.
std::optional<Episode> episode_from_json(const json::Value& item);

// The file's address on a server: an absolute path as it is, else joined with exactly one "/".
std::string video_url(std::string_view server, std::string_view path);
Subtitle subtitle(std::string_view url);
// The WebVTT tracks of a player, or its ASS tracks when it has no WebVTT one.
std::vector<Subtitle> player_subtitles(const json::Value& player);
// One file of an Animelib player; none without a numeric "quality" and a string "href".
std::optional<Video> quality_to_video(std::string_view server, const std::vector<Subtitle>& subtitles,
                                      const http_client::HeaderMap& headers, const json::Value& entry);

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints);

}  // namespace korvel_parser::extractors::anilib_me
