// GET /api/episode/{id}/sources (and /api/episode/{id}, which answers the same): the current
// site's sources of one episode, each resolved into playable videos that are registered with the
// stream proxy. The answer names videos by their registered ids, never by upstream address, and
// is never cached: every request registers its videos anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/extractors/site_records.hpp"
#include "server/api/sources.hpp"
#include "server/http/router.hpp"

namespace korvel_parser::player {
class Registry;
}

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::routes::episode {

// How long one source's player gets to resolve it.
inline constexpr std::chrono::seconds resolve_limit{25};

// 502 "episode lookup failed" when the site cannot list the sources, 503 when the site has no
// extractor, 500 with the lock's text when the video registry is unusable.
boost::asio::awaitable<http::Response> sources(http::Request& req, http::RouteContext& ctx);
boost::asio::awaitable<http::Response> episode(http::Request& req, http::RouteContext& ctx);

// The answer for an episode's sources. Sources are resolved side by side, each within `limit`:
// one that carries videos keeps them, any other is resolved by the player whose pattern its
// address matches. A source whose resolution fails (no player, the player's error, the time
// limit) is recorded as an "episode.sources.parse" event. Videos whose address is not http(s)
// are dropped; a source left without any counts in `failed`; the others keep the sources'
// order, their videos highest quality first and each registered.
boost::asio::awaitable<korvel_core::Result<api::EpisodeSources>> resolve_sources(
    std::shared_ptr<state::AppState> state, std::vector<korvel_parser::Source> sources,
    const korvel_parser::player::Registry& players, std::chrono::steady_clock::duration limit = resolve_limit);

// Registers one video under the next video id (an "episode.video" event "#{id} {quality}p {Kind}
// {url}") and describes it from the registered entry. Fails only on the registry's lock.
korvel_core::Result<api::VideoView> register_episode_video(state::AppState& state, korvel_parser::Video video);

}  // namespace korvel_server::routes::episode
