// The sources of one AniLib episode: its players, and the video server its own player's files
// are fetched from.
#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "parser/extractors/anilib_me.hpp"
#include "parser/extractors/common.hpp"
#include "parser/extractors/ssr.hpp"
#include "parser/text/regex.hpp"

namespace korvel_parser::extractors::anilib_me {

using korvel_core::fail;

namespace {

// Changes A to Z only and ignores the locale, so the bytes of UTF-8 letters outside ASCII pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The scheme is matched in lower case only.
bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// A player without a string "player" gives an empty kind, which matches none of the kinds compared
// below.
std::string player_kind(const json::Value& player) {
  return ascii_lower(string_member(player, "player").value_or(std::string_view()));
}

// A map holds one value per name, so when a header is repeated the last value wins.
std::map<std::string, std::string> header_map(const http_client::HeaderMap& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

}  // namespace

// Slashes are stripped from both sides of the join before one is put back: "host/" and "/a/b.mp4"
// give "host/a/b.mp4".
std::string video_url(std::string_view server, std::string_view path) {
  if (is_http_url(path)) return std::string(path);
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", server, path);
}

Subtitle subtitle(std::string_view url) { return Subtitle{.url = std::string(url), .label = "Субтитры", .lang = "ru"}; }

std::vector<Subtitle> player_subtitles(const json::Value& player) {
  std::vector<Subtitle> vtt, ass;
  const auto* tracks = player.find("subtitles");
  if (!tracks || !tracks->is_array()) return vtt;
  for (const auto& track : *tracks->as_array()) {
    if (!track.is_object()) continue;
    auto src = string_member(track, "src");
    if (!src || src->size() < 7 || !is_http_url(*src)) continue;
    const std::string format = ascii_lower(string_member(track, "format").value_or(std::string_view()));
    // The declared format or the file ending is enough. WebVTT is tested first, so a track
    // declared "ass" whose address ends in ".vtt" counts as WebVTT. The ending is compared with
    // its case, the format without.
    if (format == "vtt" || src->ends_with(".vtt")) {
      vtt.push_back(subtitle(*src));
    } else if (format == "ass" || src->ends_with(".ass")) {
      ass.push_back(subtitle(*src));
    }
  }
  return vtt.empty() ? ass : vtt;
}

std::optional<Video> quality_to_video(std::string_view server, const std::vector<Subtitle>& subtitles,
                                      const http_client::HeaderMap& headers, const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto* quality = entry.find("quality");
  auto height = quality ? quality->as_u64() : std::nullopt;
  auto href = string_member(entry, "href");
  if (!height || !href) return std::nullopt;
  Video video;
  video.url = video_url(server, *href);
  // Clamped before narrowing, because a plain cast would turn 4294967296 into 0.
  video.quality = static_cast<std::uint32_t>(std::min<std::uint64_t>(*height, std::numeric_limits<std::uint32_t>::max()));
  video.type = StreamKind::Direct;
  video.headers = header_map(headers);
  video.subtitles = subtitles;
  return video;
}

// Never reports a failure: each problem on the way falls back to some server, or to an empty
// string when none is known. The players are held by reference across the awaits, so the caller
// must keep them alive.
boost::asio::awaitable<std::string> AniLib::choose_video_server(const json::Array& players) const {
  const std::string primary = addresses_.video_servers.empty() ? std::string() : addresses_.video_servers.front();
  const json::Value* first = nullptr;
  for (const auto& player : players)
    if (player_kind(player) == "animelib") {
      first = &player;
      break;
    }
  if (!first) co_return primary;
  // One file stands for the whole episode: the server that answers for it is then used for all the
  // Animelib files.
  auto sample = string_at(*first, "/video/quality/0/href");
  if (!sample) co_return primary;
  const std::string sample_path(*sample);

  std::vector<std::string> candidates;
  // Skips empty and repeated servers, so none is probed twice under the same spelling, and the
  // order of first appearance is the order of probing.
  auto add = [&](std::string_view server) {
    if (server.empty() || std::find(candidates.begin(), candidates.end(), server) != candidates.end()) return;
    candidates.emplace_back(server);
  };
  const std::string constants_path = "/constants?fields[]=videoServers";
  auto constants = co_await api_get(constants_path);
  // A failed request for the list is ignored, as the built-in servers are still added after it.
  if (constants) {
    if (const auto* servers = constants->find("videoServers"); servers && servers->is_array())
      for (const auto& server : *servers->as_array())
        if (auto url = string_member(server, "url")) add(regex::trim_white_space(*url));
  }
  for (const auto& server : addresses_.video_servers) add(server);

  http_client::HeaderMap probe_headers = web_referer();
  // Asks for the first byte only, so a probe need not fetch a whole video. A server that honours
  // the range answers 206 and one that ignores it answers 200; the check below accepts both.
  probe_headers.emplace_back("Range", "bytes=0-0");
  // Probes run one after another, and the first success ends the search without trying the rest.
  for (const auto& candidate : candidates) {
    const std::string url = video_url(candidate, sample_path);
    auto response = co_await client_.get(url, probe_headers);
    if (response && response->status() >= 200 && response->status() <= 299) co_return candidate;
  }
  // When no probe succeeds the first candidate is still returned, which may be a server from the
  // API's list and not the first built-in one.
  co_return candidates.empty() ? primary : candidates.front();
}

Extractor::Task<std::vector<Source>> AniLib::run_sources(std::string episode_id) const {
  // Refused before any request, since an empty id would leave the path without an episode.
  if (episode_id.empty()) co_return fail("anilib_me: empty episode id");
  const std::string path = fmt::format("/episodes/{}", ssr::url_encode(episode_id));
  auto episode = co_await api_get(path);
  if (!episode) co_return std::unexpected(std::move(episode).error());

  std::vector<Source> out;
  const auto* players_value = episode->find("players");
  // An episode without a list of players has no sources, which is not an error.
  if (!players_value || !players_value->is_array()) co_return out;
  const json::Array& players = *players_value->as_array();
  // Chosen once, before the loop, so all the players share it. With no Animelib player in the list
  // this makes no request.
  const std::string server = co_await choose_video_server(players);
  const http_client::HeaderMap headers = web_referer();

  for (std::size_t i = 0; i < players.size(); ++i) {
    const json::Value& player = players[i];
    const std::string kind = player_kind(player);
    const std::string team(string_at(player, "/team/name").value_or("???"));
    // The index counts skipped players too, so it stays the position in the API's list: if the
    // second of three players is skipped, the ids end in ":0" and ":2".
    const std::string id = fmt::format("{}:{}", episode_id, i);

    if (kind == "animelib") {
      const auto* files = pointer(player, "/video/quality");
      if (!files || !files->is_array()) continue;
      const auto subtitles = player_subtitles(player);
      std::vector<Video> videos;
      for (const auto& entry : *files->as_array())
        if (auto video = quality_to_video(server, subtitles, headers, entry)) videos.push_back(std::move(*video));
      // An Animelib player without one readable file yields no source.
      if (videos.empty()) continue;
      out.push_back(Source{.id = id, .title = fmt::format("{} · Animelib", team), .url = server, .type = SourceKind::Api,
                           .videos = std::move(videos)});
    } else if (kind == "kodik") {
      auto src = string_member(player, "src");
      if (!src || src->empty()) continue;
      // An address that starts with "//" names no scheme, so "https:" is put in front; others are
      // kept as they are.
      std::string url = src->starts_with("//") ? fmt::format("https:{}", *src) : std::string(*src);
      out.push_back(Source{.id = id, .title = fmt::format("{} · Kodik", team), .url = std::move(url),
                           .type = SourceKind::Api, .videos = {}});
    }
  }
  co_return out;
}

}  // namespace korvel_parser::extractors::anilib_me
