// The SameBand extractor: search through the site's search form, the airing list from its
// "/novinki" page, and a title's episodes and an episode's streams from the Playerjs playlist that
// the title page's player names.
//
// Title ids are the title pages' full addresses; an id that is not an address on the configured
// site is refused before anything is fetched, so a caller cannot make the program fetch other
// addresses through it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/extractors/sameband_pages.hpp"
#include "parser/net/http_client.hpp"
#include "parser/extractors/site_records.hpp"

namespace korvel_parser::extractors::sameband {

namespace asio = boost::asio;
using korvel_core::Result;

inline constexpr std::string_view registry_name = "sameband";
inline constexpr std::string_view notes = "SSR catalog; m3u8 playlist with quality chains";

class Sameband final : public OwningExtractor<Sameband> {
 public:
  // `base_url`: the site's scheme and host, no trailing slash.
  Sameband(HttpClient client, std::string base_url);

  const HttpClient& client() const noexcept { return client_; }
  const std::string& base_url() const noexcept { return base_url_; }

  std::string_view name() const noexcept override { return registry_name; }
  ExtractorInfo info() const override;

  // Title page, player page, playlist: the kept entries in playlist order.
  Task<std::vector<PlaylistItem>> playerjs_playlist(std::string page_url) const;

 private:
  friend OwningExtractor<Sameband>;

  // Both fail only when the request or the reading of its body fails; whatever page arrives is
  // read. The airing list keeps the first of repeated titles.
  Task<std::vector<Search>> run_search(std::string query) const;
  Task<std::vector<Ongoing>> run_ongoing() const;
  // Fails with "sameband: `{id}` is not an address on {base}", a fetch's failure or a failure of
  // `playerjs_playlist`.
  Task<Anime> run_anime(std::string title_id) const;
  // Exactly one source. Fails as `parse_episode_id` says, with the address check, with the
  // playlist's failures or with "sameband: episode {n} not found in playlist".
  Task<std::vector<Source>> run_sources(std::string episode_id) const;

  HttpClient client_;
  std::string base_url_;
};


// The registry's factory: the site's address is the "sameband" endpoint.
std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints);

}  // namespace korvel_parser::extractors::sameband
