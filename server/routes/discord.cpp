#include "server/routes/discord.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/json/value.hpp"
#include "server/api/discord.hpp"
#include "server/http/readers.hpp"
#include "server/player/discord_presence.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::discord {
namespace {

namespace json = korvel_core::json;
using state::AppState;

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? ms : 0;
}

http::Response refusal(std::string_view reason) {
  return http::json_answer(json::Value::object().set("ok", false).set("reason", reason));
}

// The start of this presence. A flush forgets the episode it ends (every episode key when it
// names none, as the page's flushes do), and a new episode forgets the ones before it, so a
// rewatch counts from its own start and the map stays small.
std::int64_t start_for(std::map<std::string, std::int64_t>& starts, const api::Presence& p) {
  std::int64_t start = korvel_server::discord::presence_start_for_key(starts, p.key, now_ms());
  bool watching = !p.label || p.label->empty();
  if (p.flush) {
    if (!p.key.empty()) starts.erase(p.key);
    else std::erase_if(starts, [](const auto& entry) { return !entry.first.empty(); });
  } else if (watching && !p.key.empty()) {
    std::erase_if(starts, [&](const auto& entry) { return !entry.first.empty() && entry.first != p.key; });
  }
  return start;
}

// Takes the waiting presence and sends it, until none waits: one exchange at a time on one
// pool thread, however many requests come while the Discord client is slow to answer.
void send_presences(AppState& app) {
  for (;;) {
    std::optional<korvel_server::discord::PresenceJob> job;
    auto taken = app.discord.queue.write([&](korvel_server::discord::PresenceQueue& queue) {
      job = std::exchange(queue.waiting, std::nullopt);
      if (!job) queue.sending = false;
    });
    if (!taken || !job) return;
    (void)app.discord.rpc.write([&](korvel_server::discord::DiscordRpc& rpc) {
      if (job->presence.flush) korvel_server::discord::clear_presence(rpc, job->app_id);
      else korvel_server::discord::set_presence(rpc, job->app_id, job->presence, job->start_ms);
    });
  }
}

}  // namespace

boost::asio::awaitable<http::Response> status(http::Request&, http::RouteContext& ctx) {
  auto app = ctx.state<AppState>();
  auto config = app->config().discord;
  bool set = !korvel_server::discord::resolve_app_id(config).empty();
  co_return http::json_answer(json::Value::object().set("app_id_set", set).set("enabled", config.enabled));
}

boost::asio::awaitable<http::Response> presence(http::Request& req, http::RouteContext& ctx,
                                                boost::asio::thread_pool& blocking) {
  auto app = ctx.state<AppState>();
  auto body = co_await http::read_json_body<api::Presence>(req);
  if (!body) co_return std::move(body.error());
  auto config = app->config().discord;
  if (!config.enabled) co_return refusal("disabled");
  std::string app_id = korvel_server::discord::resolve_app_id(config);
  if (app_id.empty()) co_return refusal("no app_id");

  auto start = app->discord.starts.write([&](auto& starts) { return start_for(starts, *body); });
  if (!start) co_return state_failure(start.error());

  auto recorded = app->discord.queue.write([&](korvel_server::discord::PresenceQueue& queue) {
    app->debug.push("discord.presence", korvel_server::discord::presence_event_payload(app_id, *body));
    queue.waiting = korvel_server::discord::PresenceJob{app_id, std::move(*body), *start};
    return !std::exchange(queue.sending, true);
  });
  if (!recorded) co_return state_failure(recorded.error());
  if (*recorded) boost::asio::post(blocking, [app] { send_presences(*app); });
  co_return http::json_answer(json::Value::object().set("ok", true));
}

}  // namespace korvel_server::routes::discord
