// YummyAnime, read through its JSON REST API. Its sources are the embed addresses of video-host
// players, which resolve them into streams afterwards.
//
// Ids: a title is the API's "anime_id" as text; an episode is "{title id}:{number}"; a source
// is "{title id}:{number}:{k}", k counting the episode's usable entries from 0.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_parser::extractors::yummy_anime {

namespace json = korvel_core::json;

struct Addresses {
  std::string site;  // what `info` describes
  std::string api;   // scheme and host the requests go to, no trailing slash
};

// A title's name, description and poster (empty texts when absent).
struct TitleDetails {
  std::string title;
  std::string description;
  std::string poster;
};

// Episode number to its sources, each list in answer order.
using Grouping = std::map<std::uint32_t, std::vector<Source>>;

class YummyAnime final : public OwningExtractor<YummyAnime> {
 public:
  YummyAnime(http_client::HttpClient client, Addresses addresses);

  std::string_view name() const noexcept override { return "yummy_anime"; }
  ExtractorInfo info() const override;

  // The steps the four requests are made of. Each borrows its argument until it completes.

  // The elements of the answer's "response" array (none for any other shape). Fails with
  // "yummy_anime: GET {path}", caused by the request's failure.
  Task<json::Array> api_get(const std::string& path) const;
  // Fails with the request's error, or "yummy_anime: title {id} not found".
  Task<TitleDetails> title_details(const std::string& id) const;
  // Fails with "yummy_anime: videos", caused by the request's failure.
  Task<Grouping> episode_videos(const std::string& title_id) const;

 private:
  friend OwningExtractor<YummyAnime>;

  Task<std::vector<Search>> run_search(std::string query) const;
  Task<std::vector<Ongoing>> run_ongoing() const;
  Task<Anime> run_anime(std::string id) const;
  Task<std::vector<Source>> run_sources(std::string episode_id) const;

  http_client::HttpClient client_;
  Addresses addresses_;
};

// Poster ("//" addresses get "https:"), description, year and genres of a title object.
Meta item_meta(const json::Value& item);
// The usable entries of a videos list (null, or not an array: none) by episode number.
Grouping group_videos(std::string_view title_id, const json::Value* videos);

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints);

}  // namespace korvel_parser::extractors::yummy_anime
