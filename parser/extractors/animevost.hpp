// AnimeVost, read through its JSON REST API. One release per episode: the playlist gives each
// episode's direct video addresses in two qualities, so an episode has one ready-to-play source.
//
// Ids: a title is the item's "id" as text; an episode is "{title id}:{n}", n its 1-based place
// in the playlist; its one source is the episode id followed by ":0".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_parser::extractors::animevost {

namespace json = korvel_core::json;

class Animevost final : public OwningExtractor<Animevost> {
 public:
  // `origin`: scheme and host of the API, no trailing slash; requests go under "/v1".
  Animevost(http_client::HttpClient client, std::string origin);

  std::string_view name() const noexcept override { return "animevost"; }
  ExtractorInfo info() const override;

  // The playlist answer as read, whatever its shape; borrows the id until it completes. Fails
  // with the request's error, or "animevost: playlist is not JSON" caused by the reading failure.
  Task<json::Value> playlist(const std::string& title_id) const;

 private:
  friend OwningExtractor<Animevost>;

  Task<std::vector<Search>> run_search(std::string query) const;
  Task<std::vector<Ongoing>> run_ongoing() const;
  Task<Anime> run_anime(std::string id) const;
  Task<std::vector<Source>> run_sources(std::string episode_id) const;

  http_client::HttpClient client_;
  std::string origin_;
  std::string base_;
};

std::string item_id(const json::Value& item);
Meta item_meta(const json::Value& item);
std::vector<Search> items_to_search(const json::Array& items);
std::vector<Episode> playlist_to_episodes(std::string_view title_id, const json::Array& entries);

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints);

}  // namespace korvel_parser::extractors::animevost
