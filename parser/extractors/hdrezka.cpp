/*
 * Reads a site through its HTML pages and asks its ajax endpoint for the streams. Search and
 * ongoing share one path: fetch a listing, parse its cards, turn them into hits. A title id is the
 * page's full address, so it is checked against the base address before it is requested. Sources
 * load the title page again to learn its translations, then make one ajax request per translation,
 * in sequence.
 */
#include "parser/extractors/hdrezka.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/log.hpp"
#include "parser/extractors/common.hpp"
#include "parser/extractors/ssr.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::extractors::hdrezka {
namespace {

namespace json = korvel_core::json;
using korvel_core::fail;
using korvel_core::failf;

// Ends in "q=" because the encoded query is appended directly.
constexpr std::string_view kSearchPath = "/search/?do=search&subaction=search&q=";
constexpr std::string_view kOngoingPath = "/?filter=last&genre=82";
// Title given to the single translation made up when a page lists none but still carries a
// translator id.
constexpr std::string_view kDefaultTranslation = "hdrezka";
// The endpoint wants a time stamp a little in the past.
constexpr std::chrono::seconds kStampLead{40};
// Limits how much of an unreadable answer is quoted in the error text.
constexpr std::size_t kQuotedChars = 80;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = korvel_core::log::logger("korvel_parser::extractors::hdrezka");
  return logger;
}

// Borrows `site` across its suspensions, so the extractor must outlive the task; `url` is taken by
// value and lives in the coroutine frame.
asio::awaitable<Result<std::vector<Card>>> fetch_cards(const Hdrezka& site, std::string url, bool only_animation) {
  auto response = co_await site.client().get(url);
  if (!response) co_return std::unexpected(std::move(response).error());
  auto text = co_await HttpClient::read_text(*response);
  if (!text) co_return std::unexpected(std::move(text).error());
  co_return parse_cards(site.base_url(), *text, only_animation);
}

std::unexpected<korvel_core::Error> off_site(std::string_view base, std::string_view url) {
  return failf("hdrezka: `{}` is not an address on {}", url, base);
}

}  // namespace

Hdrezka::Hdrezka(HttpClient client, std::string base_url)
    : client_(std::move(client)), base_url_(std::move(base_url)) {}

ExtractorInfo Hdrezka::info() const {
  return {.name = std::string(registry_name),
          .base_url = base_url_,
          .notes = std::string(notes),
          .kind = SourceKind::Ssr,
          .dubbers = 0};
}

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints) {
  return std::make_unique<Hdrezka>(std::move(client), endpoint(endpoints, registry_name));
}

Extractor::Task<std::vector<Search>> Hdrezka::run_search(std::string query) const {
  // Encoding keeps characters such as "&" in the query from starting another parameter.
  std::string url = fmt::format("{}{}{}", base_url_, kSearchPath, ssr::url_encode(query));
  auto cards = co_await fetch_cards(*this, url, true);
  if (!cards) co_return std::unexpected(std::move(cards).error());
  co_return collect_cards(*cards);
}

Extractor::Task<std::vector<Ongoing>> Hdrezka::run_ongoing() const {
  std::string url = base_url_ + std::string(kOngoingPath);
  // Unlike search, this passes false for `only_animation`.
  auto cards = co_await fetch_cards(*this, url, false);
  if (!cards) co_return std::unexpected(std::move(cards).error());
  std::vector<Ongoing> out;
  // Goes through the same hits as search, so an ongoing title carries the same kind of id and can
  // be passed to `anime`.
  for (auto& hit : collect_cards(*cards))
    out.push_back(Ongoing{std::move(hit.id), std::move(hit.title), std::move(hit.meta)});
  co_return out;
}

Extractor::Task<Anime> Hdrezka::run_anime(std::string title_id) const {
  // The id is itself the address to fetch, so this check keeps the request under the base address.
  if (!on_site(base_url_, title_id)) co_return off_site(base_url_, title_id);
  auto text = co_await client_.get_text(title_id);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto page = parse_details(*text);
  auto episodes = title_episodes(title_id, page);
  co_return Anime{title_id, std::move(page.title), std::move(page.description), std::move(page.poster),
                  std::move(episodes)};
}

// The translations are not part of the episode id, which is why the title page is fetched and
// parsed again here.
Extractor::Task<std::vector<Source>> Hdrezka::run_sources(std::string episode_id) const {
  auto episode = parse_episode_id(episode_id);
  if (!episode) co_return std::unexpected(std::move(episode).error());
  if (!on_site(base_url_, episode->title_id)) co_return off_site(base_url_, episode->title_id);
  auto text = co_await client_.get_text(episode->title_id);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto page = parse_details(*text);

  std::vector<Translator> translations = std::move(page.translators);
  if (translations.empty()) {
    // With neither a list nor a translator id there is nothing to request, so the call fails
    // instead of returning an empty list.
    if (page.translator_id.empty()) co_return fail("hdrezka: no translations available");
    translations.push_back(Translator{std::string(kDefaultTranslation), page.translator_id});
  }

  std::vector<Source> out;
  out.reserve(translations.size());
  for (const auto& translation : translations) {
    // Taken anew for each translation, since the requests run one after another and an early stamp
    // would age.
    auto now = std::chrono::system_clock::now();
    auto list = co_await cdn_request(client_, base_url_, *episode, translation, now);
    // A failed request is logged and leaves this empty; the source is still added, so one bad
    // translation does not lose the others and the result has one entry per translation.
    std::vector<Video> videos;
    if (list)
      videos = parse_stream_list(base_url_, *list);
    else
      log()->warn("hdrezka: cdn request for `{}` failed: {}", translation.title, list.error().full());
    out.push_back(Source{fmt::format("{}|{}", episode_id, translation.translator_id), translation.title, base_url_,
                         SourceKind::Api, std::move(videos)});
  }
  co_return out;
}

// `episode` and `translation` are borrowed until the task completes; the caller above awaits it at
// once, while both are still alive. The time is a parameter, so the stamp depends only on the
// arguments.
asio::awaitable<Result<std::string>> cdn_request(const HttpClient& client, std::string base, const EpisodeRef& episode,
                                                 const Translator& translation,
                                                 std::chrono::system_clock::time_point now) {
  const bool film = episode.is_film();
  // The lead is subtracted before cutting to whole seconds: a clock at 1000.5 s gives 960. The
  // clamp below sends 0 instead of a negative stamp.
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch() - kStampLead).count();
  std::string url = fmt::format("{}/ajax/get_cdn_series/?t={}", base, std::max<decltype(stamp)>(stamp, 0));
  // A film has no season or episode, so both go as "0" and the action changes to match.
  http_client::FormFields form{
      {"id", episode.data_id},
      {"translator_id", translation.translator_id},
      {"season", film ? std::string("0") : episode.season},
      {"episode", film ? std::string("0") : episode.episode},
      {"favs", episode.favs},
      {"action", film ? "get_movie" : "get_stream"},
  };
  http_client::HeaderMap headers{
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Origin", base},
      {"Referer", base},
  };
  auto response = co_await client.post_form(url, form, headers);
  if (!response) co_return std::unexpected(std::move(response).error());
  auto text = co_await HttpClient::read_text(*response);
  if (!text) co_return std::unexpected(std::move(text).error());

  auto value = json::parse(*text);
  if (!value)
    co_return failf("hdrezka: cdn response is not JSON ({}): {}", value.error().text(),
                    regex::take_chars(*text, kQuotedChars));
  // Only an explicit false rejects the answer; one without `success` goes on to the `url` check.
  if (const auto* success = value->find("success"); success && success->as_bool() == false)
    co_return fail("hdrezka: cdn rejected the request (success: false)");
  // A `url` that is present but not a string ends in the same error as a missing one.
  if (const auto* list = value->find("url"))
    if (auto text_value = list->as_string()) co_return std::string(*text_value);
  co_return fail("hdrezka: cdn response has no `url` field");
}

}  // namespace korvel_parser::extractors::hdrezka
