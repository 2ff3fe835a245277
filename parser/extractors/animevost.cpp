/*
 * Reads a JSON REST API through coroutines that fetch an answer and turn it into records with the
 * plain helper functions. Search and the latest list share list_items and items_to_search, while
 * titles and sources both start from playlist. No playlist is kept between calls:
 * playlist_to_episodes writes the title id and position into each episode id, and run_sources
 * splits that id and fetches the playlist again. Failed requests are passed on as errors.
 */
#include "parser/extractors/animevost.hpp"

#include <fmt/format.h>

#include "parser/extractors/common.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::extractors::animevost {

using korvel_core::fail;

namespace {

// The "data" elements of a list answer; none for any other shape.
json::Array list_items(json::Value& answer) {
  // Moves the array out instead of copying it, so the answer's "data" must not be read after this
  // call.
  if (json::Value* data = answer.find("data"))
    if (json::Array* items = data->as_array()) return std::move(*items);
  return {};
}

}  // namespace

// Accepts a number or a string as the id; a missing id or another type gives an empty string, and
// the item is still listed by items_to_search.
std::string item_id(const json::Value& item) {
  const json::Value* id = item.find("id");
  if (!id || !(id->is_number() || id->is_string())) return {};
  return json_value_to_string(id);
}

Meta item_meta(const json::Value& item) {
  Meta meta;
  if (!item.is_object()) return meta;
  if (auto poster = string_member(item, "urlImagePreview")) meta.poster = std::string(*poster);
  if (auto description = string_member(item, "description")) meta.description = std::string(*description);
  // A year that does not parse leaves the field unset and does not affect the rest of the item.
  if (auto year = string_member(item, "year"))
    if (auto parsed = parse_i32(regex::trim_white_space(*year))) meta.year = *parsed;
  if (auto genre = string_member(item, "genre")) meta.genres = collect_trimmed_parts(*genre, ',');
  return meta;
}

std::vector<Search> items_to_search(const json::Array& items) {
  std::vector<Search> hits;
  hits.reserve(items.size());
  for (const json::Value& item : items)
    hits.push_back(Search{.id = item_id(item),
                          .title = std::string(string_member(item, "title").value_or("")),
                          .meta = item_meta(item)});
  return hits;
}

std::vector<Episode> playlist_to_episodes(std::string_view title_id, const json::Array& entries) {
  std::vector<Episode> episodes;
  episodes.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Episodes are numbered by position, from 1, whatever their names say: the third entry of
    // title "42" gets the id "42:3". run_sources turns that number back into an index, so entries
    // must not be skipped or reordered here, and a nameless one keeps its place with an empty
    // title.
    auto n = static_cast<std::uint32_t>(i + 1);
    episodes.push_back(Episode{.id = fmt::format("{}:{}", title_id, n),
                               .title = std::string(string_member(entries[i], "name").value_or("")),
                               .num = n,
                               .sources = {}});
  }
  return episodes;
}

// base_ is built from the member origin_, because the parameter has been moved from by then.
// Members are initialized in declaration order, so the class must declare origin_ before base_.
Animevost::Animevost(http_client::HttpClient client, std::string origin)
    : client_(std::move(client)), origin_(std::move(origin)), base_(origin_ + "/v1") {}

ExtractorInfo Animevost::info() const {
  return {.name = "animevost",
          .base_url = base_,
          .notes = "REST API; single release per episode (once)",
          .kind = SourceKind::Api,
          .dubbers = 2};
}

// Returns the parsed answer whatever its shape; callers check for a list themselves. title_id is
// held by reference across the awaits, so the caller's string must live until the task finishes,
// as it does when the call is awaited at once.
Extractor::Task<json::Value> Animevost::playlist(const std::string& title_id) const {
  std::string url = base_ + "/playlist";
  http_client::FormFields form = {{"id", title_id}};
  auto response = co_await client_.post_form(url, form);
  if (!response) co_return std::unexpected(std::move(response).error());
  auto value = co_await http_client::HttpClient::response_json(*response);
  if (!value) co_return fail("animevost: playlist is not JSON", std::move(value).error());
  co_return std::move(*value);
}

Extractor::Task<std::vector<Search>> Animevost::run_search(std::string query) const {
  std::string url = base_ + "/search";
  http_client::FormFields form = {{"name", query}};
  auto response = co_await client_.post_form(url, form);
  if (!response) co_return std::unexpected(std::move(response).error());
  // Has to come before the body is read as JSON, or a 404 with another kind of body would be
  // reported as an error instead of an empty result.
  if (response->status() == 404) co_return std::vector<Search>{};  // nothing found
  auto answer = co_await http_client::HttpClient::response_json(*response);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  json::Array items = list_items(*answer);
  co_return items_to_search(items);
}

Extractor::Task<std::vector<Ongoing>> Animevost::run_ongoing() const {
  // Asks for one page of 20 titles; no further pages are requested.
  std::string url = base_ + "/last?page=1&quantity=20";
  auto answer = co_await client_.get_json(url);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  json::Array items = list_items(*answer);
  std::vector<Search> hits = items_to_search(items);
  std::vector<Ongoing> titles;
  titles.reserve(hits.size());
  for (Search& hit : hits)
    titles.push_back(Ongoing{.id = std::move(hit.id), .title = std::move(hit.title), .meta = std::move(hit.meta)});
  co_return titles;
}

Extractor::Task<Anime> Animevost::run_anime(std::string id) const {
  auto list = co_await playlist(id);
  if (!list) co_return std::unexpected(std::move(list).error());
  // Tested before the list is read, since an error object is not an array and would otherwise pass
  // for a title without episodes. Any other answer that is not an array does give an empty episode
  // list.
  if (auto error = string_member(*list, "error")) co_return fail(fmt::format("animevost: {}", *error));
  Anime anime;
  anime.id = id;
  if (const json::Array* entries = list->as_array()) anime.episodes = playlist_to_episodes(id, *entries);
  co_return anime;
}

Extractor::Task<std::vector<Source>> Animevost::run_sources(std::string episode_id) const {
  // Undoes the id built by playlist_to_episodes: "42:3" gives the title id "42" and the number 3,
  // hence position 2. The split is at the first colon, so a title id must not contain one.
  std::size_t colon = episode_id.find(':');
  if (colon == std::string::npos) co_return fail(fmt::format("animevost: bad episode id `{}`", episode_id));
  auto number = parse_u64(std::string_view(episode_id).substr(colon + 1));
  if (!number) co_return fail("animevost: bad episode index", std::move(number).error());
  std::string title_id = episode_id.substr(0, colon);

  auto list = co_await playlist(title_id);
  if (!list) co_return std::unexpected(std::move(list).error());
  // The zero case also keeps the unsigned subtraction from wrapping round to a huge position.
  std::uint64_t position = *number == 0 ? 0 : *number - 1;  // 0 and 1 both pick the first entry
  const json::Array* entries = list->as_array();
  // An answer that is not a list, an error object included, ends in the same message as a number
  // past the end.
  if (!entries || position >= entries->size())
    co_return fail(fmt::format("animevost: episode {} not in playlist", *number));

  const json::Value& entry = (*entries)[position];
  Source source;
  source.id = episode_id + ":0";
  source.title = "Animevost";
  source.url = origin_;
  source.type = SourceKind::Api;
  // Videos are added in this order, 480 before 720. A missing or empty member is skipped, and the
  // source is returned even if no video remains.
  constexpr std::pair<std::string_view, std::uint32_t> streams[] = {{"std", 480}, {"hd", 720}};
  for (const auto& [member, quality] : streams)
    if (auto url = string_member(entry, member); url && !url->empty())
      source.videos.push_back(
          Video{.url = std::string(*url), .quality = quality, .type = StreamKind::Direct, .headers = {}, .subtitles = {}});
  co_return std::vector<Source>{std::move(source)};
}

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints) {
  // The constructor appends "/v1" to this value, so an override must give the origin without that
  // part and without a trailing slash.
  return std::make_unique<Animevost>(std::move(client), endpoint(endpoints, "animevost_api"));
}

}  // namespace korvel_parser::extractors::animevost
