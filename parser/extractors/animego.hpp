// AnimeGo, read from its server-rendered pages and the HTML fragments of its player's JSON
// answers. Its sources are the embed addresses of the player buttons, which video-host players
// resolve afterwards.
//
// Ids: a title is the last path segment of its link (a slug ending in "-" and the title's
// number); an episode is the player's data-episode value, or "film:" and the title id for a
// title without episodes; a source is the episode id, ":" and the button's position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "parser/extractors/extractor.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_parser::extractors::animego {

// Pages of a title's episode list read at once, and the most pages read for one title: the count
// comes from the page itself.
inline constexpr std::size_t episode_pages_in_flight = 4;
inline constexpr std::uint64_t max_episode_pages = 50;

class AnimeGo final : public OwningExtractor<AnimeGo> {
 public:
  // `base`: scheme and host of the site, no trailing slash. The first form takes the installed
  // address (endpoints::current()).
  explicit AnimeGo(http_client::HttpClient client);
  AnimeGo(http_client::HttpClient client, std::string base);

  std::string_view name() const noexcept override { return "animego"; }
  ExtractorInfo info() const override;

  const std::string& base() const noexcept { return base_; }

  // The HTML at "/data/content" of the JSON answer for a path of the site. Fails with "GET {path}"
  // caused by the request's failure, or "{path}: no data.content in response".
  Task<std::string> get_content_json(const std::string& path) const;

 private:
  friend OwningExtractor<AnimeGo>;

  Task<std::vector<Search>> run_search(std::string query) const;
  Task<std::vector<Ongoing>> run_ongoing() const;
  Task<Anime> run_anime(std::string id) const;
  Task<std::vector<Source>> run_sources(std::string episode_id) const;

  http_client::HttpClient client_;
  std::string base_;
};

// Runs fetch(0) .. fetch(count - 1) with at most `in_flight` of them running at once, started in
// increasing order, a new one as soon as one ends; the results in index order, after all ended.
using PageFetch = std::function<boost::asio::awaitable<korvel_core::Result<std::string>>(std::uint64_t index)>;
boost::asio::awaitable<std::vector<korvel_core::Result<std::string>>> fetch_in_order(std::uint64_t count,
                                                                                     std::size_t in_flight,
                                                                                     const PageFetch& fetch);

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints);

}  // namespace korvel_parser::extractors::animego
