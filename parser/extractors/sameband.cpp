/*
 * Answers searches, the airing list, title details and episode streams by fetching pages through
 * `client_` and handing their text to the parsing functions. `run_anime` numbers the playlist's
 * entries and puts those numbers into episode ids; `run_sources` takes an id apart, loads the
 * playlist again and picks the entry by its number. Both get the playlist from
 * `playerjs_playlist`. A failed step is passed on as the coroutine's own error, and the object
 * keeps no results between calls.
 */
#include "parser/extractors/sameband.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "parser/extractors/common.hpp"

namespace korvel_parser::extractors::sameband {
namespace {

using korvel_core::failf;

constexpr std::string_view kSearchPath = "/index.php?do=search";
constexpr std::string_view kListingPath = "/novinki";

// Takes the outcome of a request as it is, failure included, so that both listing methods share
// one error path. The parameters are values because a coroutine may suspend, and references to a
// caller's temporaries could dangle by then.
asio::awaitable<Result<std::vector<Card>>> read_cards(std::string base, Result<http_client::Response> response) {
  if (!response) co_return std::unexpected(std::move(response).error());
  auto text = co_await HttpClient::read_text(*response);
  if (!text) co_return std::unexpected(std::move(text).error());
  co_return parse_cards(base, *text);
}

Meta poster_only(std::string poster) {
  Meta meta;
  meta.poster = std::move(poster);
  return meta;
}

std::unexpected<korvel_core::Error> off_site(std::string_view base, std::string_view url) {
  return failf("sameband: `{}` is not an address on {}", url, base);
}

}  // namespace

Sameband::Sameband(HttpClient client, std::string base_url)
    : client_(std::move(client)), base_url_(std::move(base_url)) {}

ExtractorInfo Sameband::info() const {
  return {.name = std::string(registry_name),
          .base_url = base_url_,
          .notes = std::string(notes),
          .kind = SourceKind::Ssr,
          .dubbers = 0};
}

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints) {
  return std::make_unique<Sameband>(std::move(client), endpoint(endpoints, registry_name));
}

Extractor::Task<std::vector<Search>> Sameband::run_search(std::string query) const {
  std::string url = base_url_ + std::string(kSearchPath);
  http_client::FormFields form{
      {"do", "search"},       {"subaction", "search"}, {"search_start", "0"},
      {"full_search", "0"},   {"result_from", "1"},    {"story", std::move(query)},
  };
  http_client::HeaderMap headers{{"Content-Type", "application/x-www-form-urlencoded"}};
  auto response = co_await client_.post_form(url, form, headers);
  auto cards = co_await read_cards(base_url_, std::move(response));
  if (!cards) co_return std::unexpected(std::move(cards).error());
  std::vector<Search> out;
  out.reserve(cards->size());
  // Cards that repeat a link are all kept here, unlike in `run_ongoing`.
  for (auto& card : *cards)
    out.push_back(Search{std::move(card.link), std::move(card.title), poster_only(std::move(card.poster))});
  co_return out;
}

Extractor::Task<std::vector<Ongoing>> Sameband::run_ongoing() const {
  std::string url = base_url_ + std::string(kListingPath);
  auto response = co_await client_.get(url);
  auto cards = co_await read_cards(base_url_, std::move(response));
  if (!cards) co_return std::unexpected(std::move(cards).error());
  std::vector<Ongoing> out;
  std::unordered_set<std::string> seen;
  for (auto& card : *cards) {
    // `insert` copies the link, so it can still be moved into the record on the next line.
    if (!seen.insert(card.link).second) continue;
    out.push_back(Ongoing{std::move(card.link), std::move(card.title), poster_only(std::move(card.poster))});
  }
  co_return out;
}

Extractor::Task<Anime> Sameband::run_anime(std::string title_id) const {
  if (!on_site(base_url_, title_id)) co_return off_site(base_url_, title_id);
  auto page = co_await client_.get_text(title_id);
  if (!page) co_return std::unexpected(std::move(page).error());
  auto details = parse_title_page(base_url_, *page);
  // This works from the address alone and requests the title page itself. When it fails the whole
  // call fails, even though the details have already been read.
  auto playlist = co_await playerjs_playlist(title_id);
  if (!playlist) co_return std::unexpected(std::move(playlist).error());
  co_return Anime{title_id, std::move(details.title), std::move(details.description), std::move(details.poster),
                  playlist_to_episodes(title_id, *playlist)};
}

Extractor::Task<std::vector<Source>> Sameband::run_sources(std::string episode_id) const {
  auto episode = parse_episode_id(episode_id);
  if (!episode) co_return std::unexpected(std::move(episode).error());
  // The title id inside the episode id comes from the caller too, so it gets the same check as in
  // `run_anime`, before the first request.
  if (!on_site(base_url_, episode->title_id)) co_return off_site(base_url_, episode->title_id);
  auto playlist = co_await playerjs_playlist(episode->title_id);
  if (!playlist) co_return std::unexpected(std::move(playlist).error());
  // Episode numbers start at 1 and `parse_episode_id` refuses 0, so the `number - 1` below cannot
  // wrap around. With 12 entries, 12 is accepted and reads index 11; with an empty playlist every
  // number fails here. The number counts the entries `parse_playlist` kept, the same list that
  // `playlist_to_episodes` numbered.
  if (episode->number > playlist->size())
    co_return failf("sameband: episode {} not found in playlist", episode->number);
  std::vector<Video> videos;
  for (auto& stream : parse_quality_chain(base_url_, (*playlist)[episode->number - 1].file)) {
    Video video;
    video.url = std::move(stream.url);
    video.quality = stream.quality;
    video.type = StreamKind::Hls;
    videos.push_back(std::move(video));
  }
  std::vector<Source> out;
  // The source is returned even when the entry's `file` yields no address, for instance when it is
  // just ","; its list of videos is then empty.
  out.push_back(Source{episode_id, host_name(base_url_), base_url_, SourceKind::Ssr, std::move(videos)});
  co_return out;
}

// Three requests in a row, each needing the text of the one before: the title page names the
// player page, the player page names the playlist. The first step that fails ends the chain with
// its error.
Extractor::Task<std::vector<PlaylistItem>> Sameband::playerjs_playlist(std::string page_url) const {
  auto page = co_await client_.get_text(page_url);
  if (!page) co_return std::unexpected(std::move(page).error());
  auto player_url = player_address(base_url_, *page);
  if (!player_url) co_return std::unexpected(std::move(player_url).error());
  auto player = co_await client_.get_text(*player_url);
  if (!player) co_return std::unexpected(std::move(player).error());
  // `*player_url` serves only the error message, to tell which player page had no playlist.
  auto playlist_url = playlist_address(base_url_, *player, *player_url);
  if (!playlist_url) co_return std::unexpected(std::move(playlist_url).error());
  auto playlist = co_await client_.get_text(*playlist_url);
  if (!playlist) co_return std::unexpected(std::move(playlist).error());
  co_return parse_playlist(*playlist);
}

}  // namespace korvel_parser::extractors::sameband
