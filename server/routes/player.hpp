// The native player's routes: the launch, its state, one command to it, and what native
// playback offers here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class thread_pool;
}

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"
#include "server/routes/upscaler.hpp"

namespace korvel_server::routes::player {

namespace asio = boost::asio;

// POST "/api/player/play": starts the player for a registered video, stopping a running one.
asio::awaitable<http::Response> play(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// GET "/api/player/state": the player's own status, a loading status while it does not answer,
// or the final status once it has ended.
asio::awaitable<http::Response> state(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// POST "/api/player/control": one command to the running player, or "stop".
asio::awaitable<http::Response> control(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking);
// GET "/api/player": availability, the profiles with their pass counts, the engines.
asio::awaitable<http::Response> capabilities(http::Request& req, http::RouteContext& ctx);

// The passes of a preset's whole chain in the installed shader pack; a missing shader adds none.
std::uint64_t upscaler_profile_pass_count(const UpscalerProfile& profile);

}  // namespace korvel_server::routes::player
