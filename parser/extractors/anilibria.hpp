// AniLibria, read through its JSON API (version 1). A release object carries every episode's
// HLS playlists, so an episode has one ready-to-play source.
//
// Ids: a title is the release's "id" as text; an episode is "{title id}:{ordinal}"; its one
// source is the episode id followed by ":0".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_parser::extractors::anilibria {

namespace json = korvel_core::json;

class Anilibria final : public OwningExtractor<Anilibria> {
 public:
  // `site`: scheme and host of the web site, no trailing slash; the API lives under "/api/v1".
  Anilibria(http_client::HttpClient client, std::string site);

  std::string_view name() const noexcept override { return "anilibria"; }
  ExtractorInfo info() const override;

  const std::string& site() const noexcept { return site_; }
  const std::string& api() const noexcept { return api_; }

  // The steps the four requests are made of. Each borrows its argument until it completes.

  // The "data" elements of the search listing for a query, of the airing listing without one
  // (none for any other shape). Fails with the request's error unchanged.
  Task<json::Array> fetch_releases(const std::optional<std::string>& query) const;
  // Fails with "anilibria: release {id}", caused by the request's failure.
  Task<json::Value> fetch_release(const std::string& id) const;

  // The poster at "/poster/{key}": kept when it begins with "http", else put after the site's
  // address.
  std::optional<std::string> poster_url(const json::Value& release, std::string_view key) const;
  Meta release_meta(const json::Value& release) const;
  std::vector<Search> releases_to_search(const json::Array& releases) const;

 private:
  friend OwningExtractor<Anilibria>;

  Task<std::vector<Search>> run_search(std::string query) const;
  Task<std::vector<Ongoing>> run_ongoing() const;
  Task<Anime> run_anime(std::string id) const;
  Task<std::vector<Source>> run_sources(std::string episode_id) const;

  http_client::HttpClient client_;
  std::string site_;
  std::string api_;
};

// The "id" of a release as text: a number as the JSON writer writes it, a string as it is.
std::string release_id(const json::Value& release);
// An element with a numeric "ordinal", as an episode of the title; none for any other element.
std::optional<Episode> episode_from_json(std::string_view title_id, const json::Value& element);
std::vector<Episode> collect_episodes(std::string_view title_id, const json::Array& elements);

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints);

}  // namespace korvel_parser::extractors::anilibria
