#include "server/routes/health.hpp"

#include "core/json/value.hpp"
#include "parser/cache.hpp"
#include "server/http/readers.hpp"
#include "server/routes/answers.hpp"
#include "server/routes/debug.hpp"
#include "server/state.hpp"

namespace korvel_server::routes::health {

namespace json = korvel_core::json;

boost::asio::awaitable<http::Response> health(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  auto videos = state->video_count();
  if (!videos) co_return state_failure(videos.error());
  auto source = state->source();
  if (!source) co_return state_failure(source.error());
  json::Value body = json::Value::object()
                         .set("status", "ok")
                         .set("version", version)
                         .set("cache_len", state->cache->len())
                         .set("videos_len", *videos)
                         .set("extractors", debug::extractor_names(*state))
                         .set("current_source", std::move(*source));
  co_return http::json_answer(body);
}

}  // namespace korvel_server::routes::health
