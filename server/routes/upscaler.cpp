/*
 * Serves the preset list and the shader texts as response bodies that point at long-lived memory
 * instead of copying it. The list is turned into JSON once, on first use; a shader is looked up by
 * the name in the path on each request.
 */
#include "server/routes/upscaler.hpp"

#include <string>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "server/http/readers.hpp"
#include "server/media/shaders.hpp"

namespace korvel_server::routes {
namespace {

// The same on every call: written once.
const std::string& profiles_text() {
  // A function-local static is initialised once even when several threads arrive together, and
  // later calls return the same string.
  static const std::string text = [] {
    namespace json = korvel_core::json;
    json::Value list = json::Value::array();
    for (const auto& p : korvel_player::nn::upscaler_profiles())
      list.push(json::Value::object()
                    .set("id", p.id)
                    .set("label", p.label)
                    .set("description", p.description)
                    .set("scale", p.scale));
    return json::to_json(json::Value::object().set("profiles", std::move(list)));
  }();
  return text;
}

// A view only: the text must outlive each body built on it.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

std::span<const UpscalerProfile> upscaler_profile_table() { return korvel_player::nn::upscaler_profiles(); }

boost::asio::awaitable<http::Response> upscaler_profiles(http::Request&, http::RouteContext&) {
  http::Response r;
  r.headers.add("content-type", "application/json");
  // Can point straight at the static string, which is never changed after it is built.
  r.body = http::Body(bytes_of(profiles_text()));
  co_return r;
}

boost::asio::awaitable<http::Response> upscaler_shader(http::Request&, http::RouteContext& ctx) {
  auto name = http::read_path<std::string>(ctx, "name");
  if (!name) co_return std::move(name.error());
  auto text = shaders::shader_source(*name);
  if (!text) co_return http::Response::text(404, "unknown network");
  http::Response r;
  r.headers.add("content-type", "text/plain; charset=utf-8");
  r.headers.add("cache-control", "public, max-age=86400");
  // The installed store lives as long as the process: its texts go out without a copy.
  r.body = http::Body(bytes_of(*text));
  co_return r;
}

}  // namespace korvel_server::routes
