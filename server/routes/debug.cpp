/*
 * Reads and controls the debug log and reports the server's counters. The handlers work on the
 * shared application state: events and clear go to its log, set_mode changes the flag that status
 * reports, and status gathers figures from several parts of the state, giving up on the first one
 * that fails.
 */
#include "server/routes/debug.hpp"

#include "parser/cache/cache.hpp"
#include "server/api/debug.hpp"
#include "server/http/readers.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::debug {

namespace json = korvel_core::json;
using state::AppState;

// The names come in the iteration order of the state's extractor map.
json::Value extractor_names(const AppState& state) {
  json::Value names = json::Value::array();
  for (const auto& [name, extractor] : state.extractors) names.push(name);
  return names;
}

boost::asio::awaitable<http::Response> events(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  json::Value list = json::Value::array();
  // The texts are moved out of the snapshot's events, which relies on the snapshot being separate
  // from the log itself.
  for (auto& event : state->debug.snapshot())
    list.push(json::Value::object()
                  .set("event_type", std::move(event.event_type))
                  .set("payload", std::move(event.payload))
                  .set("timestamp", event.timestamp));
  co_return http::json_answer(json::Value::object().set("events", std::move(list)));
}

boost::asio::awaitable<http::Response> clear(http::Request&, http::RouteContext& ctx) {
  ctx.state<AppState>()->debug.clear();
  co_return http::json_answer(json::Value::object().set("ok", true));
}

boost::asio::awaitable<http::Response> set_mode(http::Request& req, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  auto body = co_await http::read_json_body<api::DebugMode>(req);
  if (!body) co_return std::move(body.error());
  // Relaxed order is enough because the flag stands alone: no other data is published through it.
  state->debug_mode.store(body->on, std::memory_order_relaxed);
  state->debug.push("debug.mode", body->on ? "debug mode on" : "debug mode off");
  // Read back, not copied from the body, so the answer shows the flag as it is now, even if
  // another request has changed it in between.
  bool now = state->debug_mode.load(std::memory_order_relaxed);
  co_return http::json_answer(json::Value::object().set("debug", now).set("ok", true));
}

boost::asio::awaitable<http::Response> status(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  // The figures are read one after another, not under one lock, so under load they may belong to
  // slightly different moments.
  auto config = state->config();
  auto names = extractor_names(*state);
  auto cache_len = state->cache->len();
  auto videos = state->video_count();
  if (!videos) co_return state_failure(videos.error());
  auto history = state->history();
  if (!history) co_return state_failure(history.error());
  auto events = state->debug.len();
  auto source = state->source();
  if (!source) co_return state_failure(source.error());
  // The id is read from the counter that hands out video ids: its value is the one the next
  // registered episode video will get.
  json::Value player = json::Value::object()
                           .set("last_stream_id", state->next_video_id.load())
                           .set("quality", config.quality)
                           .set("hardware_decode", config.player.hardware_decode);
  co_return http::json_answer(json::Value::object()
                                  .set("cache_len", cache_len)
                                  .set("videos_len", *videos)
                                  .set("history_len", history->size())
                                  .set("debug_events", events)
                                  .set("current_source", std::move(*source))
                                  .set("extractors", std::move(names))
                                  .set("debug", state->debug_mode.load(std::memory_order_relaxed))
                                  .set("player", std::move(player)));
}

}  // namespace korvel_server::routes::debug
