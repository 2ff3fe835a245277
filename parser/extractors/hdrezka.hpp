// The HDRezka extractor: search and the airing list from its listing pages, a title's details and
// episodes from its title page, and an episode's streams per translation from the site's CDN
// endpoint, which answers a form POST with the stream list.
//
// Title ids are the title pages' full addresses; an id that is not an address on the configured
// site is refused before anything is fetched, so a caller cannot make the program fetch other
// addresses through it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/extractors/hdrezka_pages.hpp"
#include "parser/net/http_client.hpp"
#include "parser/extractors/site_records.hpp"

namespace korvel_parser::extractors::hdrezka {

namespace asio = boost::asio;
using korvel_core::Result;

inline constexpr std::string_view registry_name = "hdrezka";
inline constexpr std::string_view notes = "SSR; POST /ajax/get_cdn_series per translation; Referer-bound links";

class Hdrezka final : public OwningExtractor<Hdrezka> {
 public:
  // `base_url`: the site's scheme and host, no trailing slash.
  Hdrezka(HttpClient client, std::string base_url);

  const HttpClient& client() const noexcept { return client_; }
  const std::string& base_url() const noexcept { return base_url_; }

  std::string_view name() const noexcept override { return registry_name; }
  ExtractorInfo info() const override;

 private:
  friend OwningExtractor<Hdrezka>;

  // Both fail only when no page arrives or its body cannot be read; whatever page arrives is read.
  Task<std::vector<Search>> run_search(std::string query) const;
  Task<std::vector<Ongoing>> run_ongoing() const;
  // Fails with "hdrezka: `{id}` is not an address on {base}" or the page fetch's failure.
  Task<Anime> run_anime(std::string title_id) const;
  // One source per translation; a translation whose CDN request fails keeps its source, without
  // videos. Fails with "hdrezka: bad episode id `{id}`", the address check, the page fetch's
  // failure or "hdrezka: no translations available".
  Task<std::vector<Source>> run_sources(std::string episode_id) const;

  HttpClient client_;
  std::string base_url_;
};

// The registry's factory: the site's address is the "hdrezka" endpoint.
std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints);


// One CDN request for one translation of the episode, stamped 40 seconds before `now`: the
// stream list text of the answer, or why there is none.
asio::awaitable<Result<std::string>> cdn_request(const HttpClient& client, std::string base, const EpisodeRef& episode,
                                                 const Translator& translation,
                                                 std::chrono::system_clock::time_point now);

}  // namespace korvel_parser::extractors::hdrezka
