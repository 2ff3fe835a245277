// The upscaling presets the web player offers, and the hook shaders it runs them with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "player/nn/catalogue.hpp"

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/route_context.hpp"

namespace korvel_server::routes {

// The one table of presets, shared with the native player.
using UpscalerProfile = korvel_player::nn::UpscalerProfile;

// The nine presets, in the order they are offered.
std::span<const UpscalerProfile> upscaler_profile_table();

// GET "/api/upscaler/profiles": {"profiles": [{"description","id","label","scale"}, ...]}
boost::asio::awaitable<http::Response> upscaler_profiles(http::Request& req, http::RouteContext& ctx);
// GET "/api/upscaler/shader/{name}": the shader's text, or 404 "unknown network".
boost::asio::awaitable<http::Response> upscaler_shader(http::Request& req, http::RouteContext& ctx);

}  // namespace korvel_server::routes
