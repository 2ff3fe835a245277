/*
 * Turns the JSON API's answers into search hits, ongoing titles and full titles. Each run_ method
 * here builds a path and awaits api_get, which adds the base address and headers, makes the
 * request and unwraps "data". The result then goes to the free reader functions at the end, which
 * work on JSON alone and blank or skip what is absent. A failed request is passed back as an
 * error, while an answer of an unexpected shape gives an empty list or empty fields.
 */
#include "parser/extractors/anilib_me.hpp"

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "parser/config/endpoints.hpp"
#include "parser/extractors/common.hpp"
#include "parser/extractors/ssr.hpp"
#include "parser/players/anilib.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::extractors::anilib_me {

using korvel_core::fail;
using korvel_core::Result;

namespace {

// Has no leading separator, so each path puts its own "?" or "&" in front.
constexpr std::string_view site_filter = "site_id[]=1&site_id[]=3";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The length is counted in bytes, and a two-letter Cyrillic word is also four bytes long, so the
// digit check is what rejects it. In "12 2023" the first word is too short and the second gives
// 2023.
std::optional<std::int32_t> year_of(std::string_view date) {
  for (std::string_view word : regex::split_white_space(date)) {
    if (word.size() != 4) continue;
    std::size_t first = word.front() == '+' ? 1 : 0;
    bool digits = true;
    for (std::size_t i = first; i < word.size(); ++i) digits = digits && is_ascii_digit(word[i]);
    if (!digits || (first == 0 && !is_ascii_digit(word.front()))) continue;
    auto year = parse_u32(word);
    if (year) return static_cast<std::int32_t>(*year);
  }
  return std::nullopt;
}

}  // namespace

Addresses installed_addresses() {
  // Asked once, so the four addresses are all read through the same result.
  auto installed = endpoints::current();
  return Addresses{.web = installed->anilib_me,
                   .api = installed->anilib_me_api + "/api",
                   .player = installed->anilib_me_player,
                   .video_servers = installed->anilib_me_video_servers};
}

// The addresses are copied at construction, so installing others later does not change an existing
// object.
AniLib::AniLib(http_client::HttpClient client) : AniLib(std::move(client), installed_addresses()) {}

AniLib::AniLib(http_client::HttpClient client, Addresses addresses)
    : client_(std::move(client)), addresses_(std::move(addresses)) {}

ExtractorInfo AniLib::info() const {
  return ExtractorInfo{.name = "anilib_me",
                       .base_url = addresses_.web,
                       .notes = host_of(addresses_.api) + "; Kodik + Animelib players",
                       .kind = SourceKind::Api,
                       .dubbers = 0};
}

http_client::HeaderMap AniLib::request_headers() const {
  // The web address has no trailing slash: Referer gets one added, and Origin stays the bare
  // scheme and host.
  http_client::HeaderMap headers{{"Referer", addresses_.web + "/"}, {"Origin", addresses_.web}};
  if (auto token = players::anilib::auth_token()) headers.emplace_back("Authorization", std::move(*token));
  return headers;
}

http_client::HeaderMap AniLib::web_referer() const {
  return {{"Referer", addresses_.player + "/"}, {"Origin", addresses_.player}};
}

// The path is held by reference and used again after the request, in the error text, so the
// caller's string must live until the await is over. The callers here keep it in a local.
Extractor::Task<json::Value> AniLib::api_get(const std::string& path) const {
  const std::string url = addresses_.api + path;
  const http_client::HeaderMap headers = request_headers();
  auto answer = co_await client_.get_json(url, headers);
  if (!answer) co_return fail(fmt::format("anilib_me: GET {}", path), std::move(answer).error());
  // The pointer leads into the local answer, so the value is copied out before that answer is
  // destroyed.
  if (const auto* data = answer->find("data")) co_return *data;
  co_return json::Value();
}

Extractor::Task<std::vector<Search>> AniLib::run_search(std::string query) const {
  // The query is encoded so that an "&" typed by the user does not start a parameter of its own.
  const std::string path = fmt::format("/anime?q={}&{}", ssr::url_encode(query), site_filter);
  auto data = co_await api_get(path);
  if (!data) co_return std::unexpected(std::move(data).error());
  // Data that is not an array, including the null of an answer without "data", counts as no hits
  // and not as a failure.
  const auto* items = data->as_array();
  co_return items ? items_to_search(*items) : std::vector<Search>{};
}

Extractor::Task<std::vector<Ongoing>> AniLib::run_ongoing() const {
  const std::string path = fmt::format("/anime?{}&status[]=1&sort_by=last_episode_at", site_filter);
  auto data = co_await api_get(path);
  if (!data) co_return std::unexpected(std::move(data).error());
  std::vector<Ongoing> out;
  // The converted list is a temporary that the loop keeps alive until it ends, so the strings of
  // its hits can be moved out.
  if (const auto* items = data->as_array())
    for (auto& hit : items_to_search(*items)) out.push_back(Ongoing{std::move(hit.id), std::move(hit.title), std::move(hit.meta)});
  co_return out;
}

// Makes two requests in turn, details and then episodes, and fails if either does. The encoded id
// is for the paths only; the returned title carries the id as it was given.
Extractor::Task<Anime> AniLib::run_anime(std::string id) const {
  const std::string encoded = ssr::url_encode(id);
  const std::string details_path =
      fmt::format("/anime/{}?fields[]=summary&fields[]=releaseDate&fields[]=genres", encoded);
  auto details = co_await api_get(details_path);
  if (!details) co_return std::unexpected(std::move(details).error());
  const std::string episodes_path = fmt::format("/episodes?anime_id={}", encoded);
  auto episodes = co_await api_get(episodes_path);
  if (!episodes) co_return std::unexpected(std::move(episodes).error());

  Anime anime;
  anime.id = id;
  anime.title = item_title(*details);
  if (const auto* summary = details->find("summary")) {
    // The summary may be a rich-text object or a plain string. Paragraphs "A" and "B" flatten to
    // "A", line feed, "B", line feed, and trimming removes the last line feed. A plain string is
    // kept untrimmed.
    if (summary->is_object()) {
      std::string text;
      flatten_rich_text(*summary, text);
      anime.description = std::string(regex::trim_white_space(text));
    } else if (auto plain = summary->as_string()) {
      anime.description = std::string(*plain);
    }
  }
  anime.poster = item_meta(*details).poster.value_or(std::string());
  // Entries that episode_from_json rejects are left out, and the others keep the API's order.
  if (const auto* items = episodes->as_array())
    for (const auto& item : *items)
      if (auto episode = episode_from_json(item)) anime.episodes.push_back(std::move(*episode));
  co_return anime;
}

std::string item_title(const json::Value& item) {
  for (std::string_view key : {"rus_name", "name", "eng_name"}) {
    auto text = string_member(item, key);
    if (text && !text->empty()) return std::string(*text);
  }
  return {};
}

Meta item_meta(const json::Value& item) {
  Meta meta;
  if (auto poster = string_at(item, "/cover/default")) meta.poster = std::string(*poster);
  if (auto date = string_member(item, "releaseDateString")) meta.year = year_of(*date);
  return meta;
}

// Gives one hit per item in the same order. An item without a "slug_url" is kept with an empty id.
std::vector<Search> items_to_search(const json::Array& items) {
  std::vector<Search> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    Search hit;
    hit.id = std::string(string_member(item, "slug_url").value_or(std::string_view()));
    hit.title = item_title(item);
    hit.meta = item_meta(item);
    out.push_back(std::move(hit));
  }
  return out;
}

// Appends to the string without clearing it, so the caller starts with an empty one. A node's own
// text comes before that of its children, and the recursion goes as deep as the document is
// nested.
void flatten_rich_text(const json::Value& node, std::string& out) {
  if (!node.is_object()) return;
  if (auto text = string_member(node, "text")) out += *text;
  const auto* content = node.find("content");
  // A node without a "content" array ends here, so a paragraph of that kind adds no line feed.
  if (!content || !content->is_array()) return;
  for (const auto& child : *content->as_array()) flatten_rich_text(child, out);
  if (string_member(node, "type") == std::optional<std::string_view>("paragraph")) out += '\n';
}

std::optional<Episode> episode_from_json(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  const auto* id = item.find("id");
  // The id must read as an unsigned integer because its decimal text becomes the episode id, which
  // run_sources later puts into a request path.
  auto id_number = id ? id->as_u64() : std::nullopt;
  if (!id_number) return std::nullopt;

  std::string number_text;
  const auto* number = item.find("number");
  if (!number) return std::nullopt;
  // The number may arrive as a string or as an unsigned integer. Both become text and pass through
  // parse_f64, so "7" and 7 end up the same.
  if (auto text = number->as_string()) {
    number_text = std::string(*text);
  } else if (auto whole = number->as_u64()) {
    number_text = std::to_string(*whole);
  } else {
    return std::nullopt;
  }
  auto value = parse_f64(number_text);
  if (!value) return std::nullopt;

  Episode episode;
  episode.id = std::to_string(*id_number);
  episode.title = std::string(string_member(item, "name").value_or(std::string_view()));
  episode.num = saturate_u32(*value);
  return episode;
}

std::unique_ptr<Extractor> make(http_client::HttpClient client, const EndpointOverrides& endpoints) {
  // Appends "/api" just as installed_addresses does; the two must stay alike, since the request
  // paths start after it.
  Addresses addresses{.web = endpoint(endpoints, "anilib_me"),
                      .api = endpoint(endpoints, "anilib_me_api") + "/api",
                      .player = endpoint(endpoints, "anilib_me_player"),
                      .video_servers = endpoint_list(endpoints, "anilib_me_video_servers")};
  return std::make_unique<AniLib>(std::move(client), std::move(addresses));
}

}  // namespace korvel_parser::extractors::anilib_me
