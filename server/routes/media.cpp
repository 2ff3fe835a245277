/*
 * Takes the page's playback report, stores it as the current snapshot and returns the commands
 * waiting for the page, so one request carries data both ways.
 */
#include "server/routes/media.hpp"

#include "server/http/readers.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::media {

namespace json = korvel_core::json;

json::Value media_command_to_json(const api::MediaCommand& command) {
  json::Value out = json::Value::object().set("action", command.action);
  // Tests presence, not value, so a position of 0 is still written.
  if (command.position) out.set("position", *command.position);
  return out;
}

boost::asio::awaitable<http::Response> state(http::Request& req, http::RouteContext& ctx) {
  auto app = ctx.state<state::AppState>();
  auto body = co_await http::read_json_body<api::Update>(req);
  if (!body) co_return std::move(body.error());
  if (!app->config().media.enabled)
    co_return http::json_answer(json::Value::object().set("ok", false).set("reason", "disabled"));
  // Stored before the commands are taken: if storing fails, the request ends with them still
  // waiting. The body was read before the enabled check, so a malformed one is refused even while
  // media controls are off.
  if (auto stored = app->media->set_snapshot(*body); !stored) co_return state_failure(stored.error());
  auto commands = app->media->take_commands();
  if (!commands) co_return state_failure(commands.error());
  json::Value list = json::Value::array();
  for (const api::MediaCommand& c : *commands) list.push(media_command_to_json(c));
  co_return http::json_answer(json::Value::object().set("commands", std::move(list)).set("ok", true));
}

}  // namespace korvel_server::routes::media
