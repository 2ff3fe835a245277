/*
 * Turns the answers of a JSON REST API into search hits, schedule entries, episode lists and
 * sources. Search and schedule requests go through api_get, and their items become records in
 * item_record. A title page takes two requests, one for its details and one for its videos.
 * group_videos sorts the videos by episode number, and both the episode list and the later source
 * lookup read such a grouping, which is why the number inside an episode id can find its sources
 * again. No answer is kept between calls.
 */
#include "parser/extractors/yummy_anime.hpp"

#include <fmt/format.h>

#include "parser/extractors/common.hpp"
#include "parser/extractors/ssr.hpp"

namespace korvel_parser::extractors::yummy_anime {

using korvel_core::fail;

namespace {

// "//host/path" as an https address; anything else unchanged.
std::string with_scheme(std::string_view address) {
  if (address.size() >= 2 && address.starts_with("//")) return "https:" + std::string(address);
  return std::string(address);
}

// Shared by search hits and schedule entries: Record needs id, title and meta members. An item
// without a "title" still yields a record, with an empty title.
template <class Record>
Record item_record(const json::Value& item) {
  Record record;
  record.id = json_value_to_string(item.find("anime_id"));
  record.title = std::string(string_member(item, "title").value_or(""));
  record.meta = item_meta(item);
  return record;
}

// Only titles with at least one episode out: an integer count above zero.
bool has_episodes(const json::Value& item) {
  const json::Value* count = pointer(item, "/episodes/count");
  if (!count) return false;
  auto number = count->as_i64();
  return number && *number > 0;
}

}  // namespace

// Missing fields and fields of the wrong type stay unset, so one odd field does not cost the whole
// item.
Meta item_meta(const json::Value& item) {
  Meta meta;
  const json::Value* poster = pointer(item, "/poster/medium");
  // The big picture is tried only when the medium one is absent; a medium value that is not text
  // leaves the poster unset.
  if (!poster) poster = pointer(item, "/poster/big");
  if (poster)
    if (auto text = poster->as_string()) meta.poster = with_scheme(*text);
  // The lookups below are made on objects only; anything else leaves here with no more than a
  // poster.
  if (!item.is_object()) return meta;

  // An empty description counts as missing, so meta.description is either unset or has text.
  if (auto description = string_member(item, "description"); description && !description->empty())
    meta.description = std::string(*description);
  // A year sent as 2021 or as "2021" takes the same path, through text into parse_i32; text that
  // does not parse leaves the year unset.
  if (const json::Value* year = item.find("year"); year && (year->is_string() || year->is_number())) {
    std::string text = json_value_to_string(year);
    if (auto parsed = parse_i32(text)) meta.year = *parsed;
  }
  if (const json::Value* genres = item.find("genres"))
    if (const auto* list = genres->as_array()) meta.genres = collect_json_titles(*list);
  return meta;
}

Grouping group_videos(std::string_view title_id, const json::Value* videos) {
  Grouping grouping;
  const json::Array* entries = videos ? videos->as_array() : nullptr;
  if (!entries) return grouping;
  for (const json::Value& entry : *entries) {
    auto iframe = string_member(entry, "iframe_url");
    if (!iframe || iframe->empty()) continue;
    if (iframe->find("alloha") != std::string_view::npos) continue;  // a host no player resolves
    // The number is read as a floating value and then brought into 32 bits, so entries whose
    // numbers come out equal share one episode.
    auto number = parse_f64(json_value_to_string(entry.find("number")));
    if (!number) continue;
    std::uint32_t num = saturate_u32(*number);
    auto dubbing = string_at(entry, "/data/dubbing");

    // The list is created only after the checks above have passed, so each key in the grouping has
    // at least one source.
    std::vector<Source>& list = grouping[num];
    Source source;
    // The size is taken before the push, so k starts at 0 and skipped entries use none up: two
    // usable entries of episode 3 in title 42 become "42:3:0" and "42:3:1".
    source.id = fmt::format("{}:{}:{}", title_id, num, list.size());
    source.title = dubbing ? std::string(*dubbing) : "???";
    source.url = with_scheme(*iframe);
    source.type = SourceKind::Api;
    list.push_back(std::move(source));
  }
  return grouping;
}

YummyAnime::YummyAnime(http_client::HttpClient client, Addresses addresses)
    : client_(std::move(client)), addresses_(std::move(addresses)) {}

ExtractorInfo YummyAnime::info() const {
  return {.name = "yummy_anime",
          .base_url = addresses_.site,
          .notes = "Yani REST API; many dubbers / players",
          .kind = SourceKind::Api,
          .dubbers = 0};
}

Extractor::Task<json::Array> YummyAnime::api_get(const std::string& path) const {
  std::string url = addresses_.api + path;
  auto answer = co_await client_.get_json(url);
  if (!answer) co_return fail(fmt::format("yummy_anime: GET {}", path), std::move(answer).error());
  // The array is moved out because the answer dies with this coroutine. Callers only have to tell
  // a failed request from an empty list.
  if (json::Value* response = answer->find("response"))
    if (json::Array* items = response->as_array()) co_return std::move(*items);
  co_return json::Array{};
}

Extractor::Task<TitleDetails> YummyAnime::title_details(const std::string& id) const {
  std::string path = "/anime?ids=" + ssr::url_encode(id);
  auto items = co_await api_get(path);
  if (!items) co_return std::unexpected(std::move(items).error());
  // An answer without a "response" array also ends up here, since api_get turns it into an empty
  // list.
  if (items->empty()) co_return fail(fmt::format("yummy_anime: title {} not found", id));
  const json::Value& item = items->front();
  Meta meta = item_meta(item);
  co_return TitleDetails{.title = std::string(string_member(item, "title").value_or("")),
                         .description = meta.description.value_or(""),
                         .poster = meta.poster.value_or("")};
}

Extractor::Task<Grouping> YummyAnime::episode_videos(const std::string& title_id) const {
  std::string url = fmt::format("{}/anime/{}/videos", addresses_.api, ssr::url_encode(title_id));
  auto answer = co_await client_.get_json(url);
  if (!answer) co_return fail("yummy_anime: videos", std::move(answer).error());
  // The source ids carry the title id as given, while the request above used its encoded form. The
  // grouping holds its own strings, so it outlives the answer.
  co_return group_videos(title_id, answer->find("response"));
}

Extractor::Task<std::vector<Search>> YummyAnime::run_search(std::string query) const {
  // Asks for the first 20 hits only; no further page is fetched.
  std::string path = fmt::format("/anime?q={}&offset=0&limit=20", ssr::url_encode(query));
  auto items = co_await api_get(path);
  if (!items) co_return std::unexpected(std::move(items).error());
  std::vector<Search> hits;
  hits.reserve(items->size());
  for (const json::Value& item : *items) hits.push_back(item_record<Search>(item));
  co_return hits;
}

Extractor::Task<std::vector<Ongoing>> YummyAnime::run_ongoing() const {
  std::string path = "/anime/schedule";
  auto items = co_await api_get(path);
  if (!items) co_return std::unexpected(std::move(items).error());
  std::vector<Ongoing> titles;
  for (const json::Value& item : *items)
    if (has_episodes(item)) titles.push_back(item_record<Ongoing>(item));
  co_return titles;
}

// The details come first, so an unknown title fails as "not found" before its videos are
// requested. A failure of either request fails the whole call.
Extractor::Task<Anime> YummyAnime::run_anime(std::string id) const {
  auto details = co_await title_details(id);
  if (!details) co_return std::unexpected(std::move(details).error());
  auto grouping = co_await episode_videos(id);
  if (!grouping) co_return std::unexpected(std::move(grouping).error());

  Anime anime;
  anime.id = id;
  anime.title = std::move(details->title);
  anime.description = std::move(details->description);
  anime.poster = std::move(details->poster);
  anime.episodes.reserve(grouping->size());
  // The map is ordered by number, so episodes come out ascending and without duplicates. Their
  // sources stay empty here; run_sources finds them later from the id, such as "42:3".
  for (const auto& [num, unused] : *grouping)
    anime.episodes.push_back(Episode{.id = fmt::format("{}:{}", id, num), .title = {}, .num = num, .sources = {}});
  co_return anime;
}

Extractor::Task<std::vector<Source>> YummyAnime::run_sources(std::string episode_id) const {
  std::size_t colon = episode_id.find(':');
  if (colon == std::string::npos) co_return fail(fmt::format("yummy_anime: bad episode id `{}`", episode_id));
  // The first colon ends the title id, so a title id must not contain one itself.
  std::string title_id = episode_id.substr(0, colon);
  auto num = parse_u32(std::string_view(episode_id).substr(colon + 1));
  if (!num) co_return fail("yummy_anime: bad episode number", std::move(num).error());
  // The videos are fetched and grouped again, by the same rules that produced the episode id.
  auto grouping = co_await episode_videos(title_id);
  if (!grouping) co_return std::unexpected(std::move(grouping).error());
  auto found = grouping->find(*num);
  // A well-formed id whose episode is not in the answer gives an empty list, not an error.
  if (found == grouping->end()) co_return std::vector<Source>{};
  co_return std::move(found->second);
}

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints) {
  // Two separate endpoint keys: the site address is only reported by info, while requests go to
  // the API address.
  return std::make_unique<YummyAnime>(
      std::move(client), Addresses{.site = endpoint(endpoints, "yummy_anime"), .api = endpoint(endpoints, "yummy_anime_api")});
}

}  // namespace korvel_parser::extractors::yummy_anime
