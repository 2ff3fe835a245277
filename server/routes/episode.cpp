/*
 * Turns an episode id into playable videos. The active site lists the episode's sources, those
 * without videos are resolved by their host players under a time limit, and each playable video is
 * registered in the state under a fresh id, which the answer carries. Failing sources are counted
 * rather than ending the request, while an error from the state does end it. Both handlers give
 * the same answer.
 */
#include "server/routes/episode.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "parser/extractors/extractor.hpp"
#include "parser/players/player.hpp"
#include "parser/text/regex.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/routes/active_site.hpp"
#include "server/routes/answers.hpp"
#include "server/routes/gather.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::episode {

using korvel_core::Result;
using korvel_parser::Source;
using korvel_parser::Video;

namespace {

auto logger() { return korvel_core::log::logger("korvel_server::routes::episode"); }

// What became of one source: its videos, or why it has none.
struct Resolution {
  std::vector<Video> videos;
  // Can be absent while `videos` is empty, when a player succeeds with an empty list;
  // resolve_sources then counts the source as failed without logging a reason.
  std::optional<std::string> failure;
};

Resolution failed(std::string why) { return Resolution{{}, std::move(why)}; }

// The source is taken by value because the coroutine runs later, inside gather; the registry is
// only referenced and must outlive it.
boost::asio::awaitable<Resolution> resolve_one(Source source, const korvel_parser::player::Registry& players,
                                               std::chrono::steady_clock::duration limit) {
  // A source that arrives with its videos needs neither a player nor the time limit.
  if (!source.videos.empty()) co_return Resolution{std::move(source.videos), std::nullopt};
  std::shared_ptr<const korvel_parser::HostPlayer> player = players.find(source.url);
  if (!player) co_return failed(fmt::format("no player parser for `{}` ({})", source.url, source.title));
  auto resolving = player->resolve(source.url);
  auto racing = within(limit, std::move(resolving));
  auto outcome = co_await std::move(racing);
  // There are two layers to the outcome: the outer one is empty when the limit ran out, the inner
  // one holds the player's videos or its error.
  if (!outcome) co_return failed(fmt::format("{} {}: timed out", player->name(), source.url));
  if (!*outcome)
    co_return failed(fmt::format("player `{}` failed for `{}`: {}", player->name(), source.url, outcome->error().full()));
  co_return Resolution{std::move(**outcome), std::nullopt};
}

// Trims only for the check and leaves the video's own address unchanged. The scheme must be
// written out in lower case, so "//host/v.mp4" is dropped.
bool playable(const Video& video) {
  std::string_view url = korvel_parser::regex::trim_white_space(video.url);
  return url.starts_with("http://") || url.starts_with("https://");
}

boost::asio::awaitable<http::Response> answer_sources(http::RouteContext& ctx) {
  auto id = http::read_path<std::string>(ctx, "id");
  if (!id) co_return std::move(id.error());
  auto state = ctx.state<state::AppState>();
  auto site = active_site(*state);
  if (!site) co_return std::move(site.error());

  auto asking = site->extractor->sources(*id);
  auto listed = co_await std::move(asking);
  // Without a list there is nothing to resolve, so this failure ends the request, unlike that of a
  // single source.
  if (!listed) {
    std::string detail = listed.error().full();
    logger()->warn("sources of {} on {} failed: {}", *id, site->name, detail);
    co_return ErrorBody::answer(502, "episode lookup failed", detail);
  }
  auto resolving = resolve_sources(state, std::move(*listed), korvel_parser::player::builtin());
  auto answer = co_await std::move(resolving);
  if (!answer) co_return state_failure(answer.error());
  co_return http::json_answer(*answer);
}

}  // namespace

Result<api::VideoView> register_episode_video(state::AppState& state, Video video) {
  // The atomic increment returns the old value, so concurrent requests get different ids.
  const std::uint32_t id = state.next_video_id.fetch_add(1);
  state.debug.push("episode.video", fmt::format("#{} {}p {} {}", id, video.quality,
                                                korvel_core::json::enum_name(video.type), video.url));
  // Filled before the video is moved into the state, as its fields can't be relied on afterwards.
  api::VideoView view{.id = id, .quality = video.quality, .type = video.type, .subs = {}};
  auto registered = state.register_video(id, std::move(video));
  if (!registered) return std::unexpected(std::move(registered).error());
  auto entry = state.video(id);
  if (!entry) return std::unexpected(std::move(entry).error());
  // Subtitles are taken from the stored entry, and each index is the track's position there. If
  // the entry is gone again, the view has none.
  if (*entry) {
    const auto& tracks = (*entry)->subtitles;
    view.subs.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i)
      view.subs.push_back(api::SubtitleView{.index = i, .label = tracks[i].label, .lang = tracks[i].lang});
  }
  return view;
}

boost::asio::awaitable<Result<api::EpisodeSources>> resolve_sources(std::shared_ptr<state::AppState> state,
                                                                    std::vector<Source> sources,
                                                                    const korvel_parser::player::Registry& players,
                                                                    std::chrono::steady_clock::duration limit) {
  std::vector<boost::asio::awaitable<Resolution>> tasks;
  tasks.reserve(sources.size());
  // Each task gets its own copy, because `sources` is still needed below for the ids, titles and
  // addresses.
  for (const Source& source : sources) tasks.push_back(resolve_one(source, players, limit));
  auto resolving = gather(std::move(tasks));
  std::vector<Resolution> resolved = co_await std::move(resolving);

  api::EpisodeSources answer;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Pairs by position, so gather must return its results in the order of the tasks.
    Resolution& outcome = resolved[i];
    if (outcome.failure) {
      logger()->warn("{}", *outcome.failure);
      state->debug.push("episode.sources.parse", *outcome.failure);
    }
    std::vector<Video> videos;
    for (Video& video : outcome.videos)
      if (playable(video)) videos.push_back(std::move(video));
    // Covers failed sources and those whose videos were all unplayable. Three sources with one
    // timeout and two good ones give two views and `failed` 1.
    if (videos.empty()) {
      ++answer.failed;
      continue;
    }
    // Best quality first; equal ones keep the player's order, so 720, 1080, 720 becomes 1080, then
    // the two 720s as they stood.
    std::stable_sort(videos.begin(), videos.end(),
                     [](const Video& a, const Video& b) { return a.quality > b.quality; });
    api::SourceView view{.id = sources[i].id, .title = sources[i].title, .url = sources[i].url, .videos = {}};
    view.videos.reserve(videos.size());
    for (Video& video : videos) {
      auto registered = register_episode_video(*state, std::move(video));
      // This error comes from the state, not from the source, so it ends the whole answer instead
      // of adding to `failed`.
      if (!registered) co_return std::unexpected(std::move(registered).error());
      view.videos.push_back(std::move(*registered));
    }
    answer.sources.push_back(std::move(view));
  }
  co_return answer;
}

// Not a coroutine itself: it passes on the awaitable of answer_sources, which uses `ctx` by
// reference until it completes.
boost::asio::awaitable<http::Response> sources(http::Request&, http::RouteContext& ctx) { return answer_sources(ctx); }

boost::asio::awaitable<http::Response> episode(http::Request&, http::RouteContext& ctx) { return answer_sources(ctx); }

}  // namespace korvel_server::routes::episode
