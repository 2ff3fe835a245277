/*
 * Reads releases from a JSON API and turns them into search hits, ongoing titles, episodes and HLS
 * streams. The two lists share fetch_releases and releases_to_search, while the title page and the
 * sources share fetch_release. Episode ids tie the last two together: run_anime builds them from
 * the release id and the ordinal, and run_sources splits them again, fetches the release anew and
 * looks the ordinal up in it. Failed requests are passed back as errors.
 */
#include "parser/extractors/anilibria.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "parser/extractors/common.hpp"
#include "parser/extractors/ssr.hpp"

namespace korvel_parser::extractors::anilibria {

using korvel_core::fail;

namespace {

// Gives null both for a missing member and for one that is not an array, so callers need a single
// check.
const json::Array* member_array(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member ? member->as_array() : nullptr;
}

}  // namespace

std::string release_id(const json::Value& release) {
  const json::Value* id = release.find("id");
  // The id may be a number or a string; a missing one or another type gives an empty string.
  if (!id || !(id->is_number() || id->is_string())) return {};
  return json_value_to_string(id);
}

std::optional<Episode> episode_from_json(std::string_view title_id, const json::Value& element) {
  const json::Value* ordinal = element.find("ordinal");
  // The ordinal is part of the episode id, so an element without a numeric one cannot be addressed
  // later and is dropped. Release "12" with ordinal 3 gives the id "12:3".
  if (!ordinal || !ordinal->is_number()) return std::nullopt;
  std::uint32_t num = saturate_u32(*ordinal->as_f64());
  return Episode{.id = fmt::format("{}:{}", title_id, num),
                 .title = std::string(string_member(element, "name").value_or("")),
                 .num = num,
                 .sources = {}};
}

// Keeps the order of the array; sorting is left to run_anime.
std::vector<Episode> collect_episodes(std::string_view title_id, const json::Array& elements) {
  std::vector<Episode> episodes;
  for (const json::Value& element : elements)
    if (auto episode = episode_from_json(title_id, element)) episodes.push_back(std::move(*episode));
  return episodes;
}

// The API address is built from the member site_, because the parameter has been moved from by
// then. This needs site_ to be declared before api_ in the class, as members are initialised in
// the order of declaration.
Anilibria::Anilibria(http_client::HttpClient client, std::string site)
    : client_(std::move(client)), site_(std::move(site)), api_(site_ + "/api/v1") {}

ExtractorInfo Anilibria::info() const {
  return {.name = "anilibria",
          .base_url = api_,
          .notes = "Aniliberty API; hls 480/720/1080",
          .kind = SourceKind::Api,
          .dubbers = 0};
}

// The key completes a path into the release, so "thumbnail" reads "/poster/thumbnail". An address
// that starts with "http" is returned as it is; anything else is taken as a path on the site and
// gets site_ in front, not api_.
std::optional<std::string> Anilibria::poster_url(const json::Value& release, std::string_view key) const {
  std::string path = "/poster/";
  path += key;
  auto poster = string_at(release, path);
  if (!poster) return std::nullopt;
  if (poster->size() >= 4 && poster->starts_with("http")) return std::string(*poster);
  return site_ + std::string(*poster);
}

Meta Anilibria::release_meta(const json::Value& release) const {
  Meta meta;
  meta.poster = poster_url(release, "thumbnail");
  // A release that is not an object has no further members to read.
  if (!release.is_object()) return meta;
  // An empty description is treated like a missing one and is not stored.
  if (auto description = string_member(release, "description"); description && !description->empty())
    meta.description = std::string(*description);
  // The casts keep the low 32 bits, so a value out of range wraps and is not clamped: 4294969320
  // becomes 2024.
  if (const json::Value* year = release.find("year"))
    if (auto whole = year->as_i64()) meta.year = static_cast<std::int32_t>(static_cast<std::uint32_t>(*whole));
  if (const json::Array* genres = member_array(release, "genres")) meta.genres = collect_json_names(*genres);
  return meta;
}

// Gives one hit per release in the same order, and a release without an id or a name is kept with
// that field empty.
std::vector<Search> Anilibria::releases_to_search(const json::Array& releases) const {
  std::vector<Search> hits;
  hits.reserve(releases.size());
  for (const json::Value& release : releases)
    hits.push_back(Search{.id = release_id(release),
                          .title = std::string(string_at(release, "/name/main").value_or("")),
                          .meta = release_meta(release)});
  return hits;
}

// The absence of a query, not its emptiness, selects the ongoing list: an empty string still goes
// out as a search. The ongoing list is sorted freshest first by the API and stops at 30 titles.
Extractor::Task<json::Array> Anilibria::fetch_releases(const std::optional<std::string>& query) const {
  std::string url = query ? fmt::format("{}/anime/catalog/releases?f[search]={}", api_, ssr::url_encode(*query))
                          : api_ + "/anime/catalog/releases?f[publish_statuses]=IS_ONGOING&f[sorting]=FRESH_AT_DESC&limit=30";
  auto answer = co_await client_.get_json(url);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // The answer is local and not needed afterwards, so the array is moved out of it. An answer
  // without a "data" array gives an empty list.
  if (json::Value* data = answer->find("data"))
    if (json::Array* releases = data->as_array()) co_return std::move(*releases);
  co_return json::Array{};
}

// Returns the whole answer as the release, without unwrapping a "data" member as fetch_releases
// does.
Extractor::Task<json::Value> Anilibria::fetch_release(const std::string& id) const {
  std::string url = fmt::format("{}/anime/releases/{}", api_, ssr::url_encode(id));
  auto answer = co_await client_.get_json(url);
  if (!answer) co_return fail(fmt::format("anilibria: release {}", id), std::move(answer).error());
  co_return std::move(*answer);
}

Extractor::Task<std::vector<Search>> Anilibria::run_search(std::string query) const {
  // Wrapped in an optional that always holds a value, which makes fetch_releases take the search
  // address.
  std::optional<std::string> text = std::move(query);
  auto releases = co_await fetch_releases(text);
  if (!releases) co_return std::unexpected(std::move(releases).error());
  co_return releases_to_search(*releases);
}

Extractor::Task<std::vector<Ongoing>> Anilibria::run_ongoing() const {
  std::optional<std::string> none;
  auto releases = co_await fetch_releases(none);
  if (!releases) co_return std::unexpected(std::move(releases).error());
  std::vector<Ongoing> titles;
  titles.reserve(releases->size());
  // Goes through the search conversion so that both lists read a release the same way; the strings
  // are then moved, not copied.
  std::vector<Search> hits = releases_to_search(*releases);
  for (Search& hit : hits)
    titles.push_back(Ongoing{.id = std::move(hit.id), .title = std::move(hit.title), .meta = std::move(hit.meta)});
  co_return titles;
}

Extractor::Task<Anime> Anilibria::run_anime(std::string id) const {
  auto release = co_await fetch_release(id);
  if (!release) co_return std::unexpected(std::move(release).error());
  Anime anime;
  // Uses the id that was asked for and not the one in the answer. The episode ids start with it
  // too, and run_sources sends that part back to fetch_release.
  anime.id = id;
  anime.title = std::string(string_at(*release, "/name/main").value_or(""));
  anime.description = std::string(string_member(*release, "description").value_or(""));
  // The title page takes the "src" poster, while the lists take "thumbnail".
  anime.poster = poster_url(*release, "src").value_or("");
  if (const json::Array* episodes = member_array(*release, "episodes")) anime.episodes = collect_episodes(id, *episodes);
  // Sorted by number here, whatever order the API sent. The sort is stable, so episodes with equal
  // numbers keep the API's order.
  std::stable_sort(anime.episodes.begin(), anime.episodes.end(),
                   [](const Episode& a, const Episode& b) { return a.num < b.num; });
  co_return anime;
}

Extractor::Task<std::vector<Source>> Anilibria::run_sources(std::string episode_id) const {
  // Splits at the first colon: "12:3" gives release "12" and ordinal 3. Both parts are checked
  // before any request is made.
  std::size_t colon = episode_id.find(':');
  if (colon == std::string::npos) co_return fail(fmt::format("anilibria: bad episode id `{}`", episode_id));
  std::string release_id = episode_id.substr(0, colon);
  auto ordinal = parse_f64(std::string_view(episode_id).substr(colon + 1));
  if (!ordinal) co_return fail("anilibria: bad ordinal");

  auto release = co_await fetch_release(release_id);
  if (!release) co_return std::unexpected(std::move(release).error());

  // Points into the fetched release, which therefore has to stay alive and unchanged until the
  // streams have been read.
  const json::Value* found = nullptr;
  if (const json::Array* episodes = member_array(*release, "episodes")) {
    for (const json::Value& element : *episodes) {
      const json::Value* number = element.find("ordinal");
      // Compared as floating-point numbers, so the text "3" matches both 3 and 3.0 in the JSON.
      // The first match wins.
      if (number && number->is_number() && *number->as_f64() == *ordinal) {
        found = &element;
        break;
      }
    }
  }
  if (!found) co_return fail(fmt::format("anilibria: episode {} not found", plain_decimal(*ordinal)));

  Source source;
  // An episode has a single source here, so its position is always 0: "12:3" becomes "12:3:0".
  source.id = episode_id + ":0";
  source.title = "Aniliberty";
  source.url = api_;
  source.type = SourceKind::Api;
  // Listed from the lowest quality to the highest, which is the order of the videos. A missing or
  // empty member is skipped, and the source is returned even if no stream is left.
  constexpr std::pair<std::string_view, std::uint32_t> streams[] = {{"hls_480", 480}, {"hls_720", 720}, {"hls_1080", 1080}};
  for (const auto& [member, quality] : streams)
    if (auto url = string_member(*found, member); url && !url->empty())
      source.videos.push_back(Video{.url = std::string(*url), .quality = quality, .type = StreamKind::Hls, .headers = {}, .subtitles = {}});
  co_return std::vector<Source>{std::move(source)};
}

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints) {
  // Passes the site's address alone, as the constructor adds the API path itself.
  return std::make_unique<Anilibria>(std::move(client), endpoint(endpoints, "anilibria"));
}

}  // namespace korvel_parser::extractors::anilibria
