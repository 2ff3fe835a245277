/*
 * Reads and changes the configuration held by AppState, and passes the sign-in window and outside
 * links to the desktop shell. Changes that must last go one way: a whole AppConfig is received or
 * copied, altered, and given to save_on, which runs set_config on the blocking pool. Switching the
 * active site goes through the state's set_source instead. The shell is reached through hooks that
 * may be unset, which is answered with 501; a hook is called on the pool as well, because it can
 * block.
 */
#include "server/routes/settings.hpp"

#include <functional>

#include <boost/asio/thread_pool.hpp>

#include "core/json/read.hpp"
#include "core/json/request.hpp"
#include "core/json/value.hpp"
#include "core/log.hpp"
#include "parser/config/config_json.hpp"
#include "parser/text/regex.hpp"
#include "parser/net/whatwg_url.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/http/runtime.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::settings {
namespace {

namespace json = korvel_core::json;
using korvel_parser::config::AppConfig;
using state::AppState;

auto logger() { return korvel_core::log::logger("korvel_server::routes::settings"); }

http::Response answer(json::Value value, std::uint16_t status = 200) { return http::json_answer(value, status); }

// {"error": text, "ok": false}
http::Response refusal(std::uint16_t status, std::string_view error) {
  return answer(json::Value::object().set("error", error).set("ok", false), status);
}

// The body as a configuration record, refused before anything is done when it is not one.
asio::awaitable<http::Read<AppConfig>> read_config_body(http::Request& req) {
  // Checked in order: the content type, the body within its size limit, then its shape. Each
  // failure comes back as a finished HTTP answer that the caller only has to return.
  auto content_type = req.header("content-type");
  if (!json::is_json_content_type(content_type))
    co_return std::unexpected(http::rejection_answer(json::unsupported_media_type()));
  auto body = co_await req.read_body(json::json_body_limit);
  if (!body) co_return std::unexpected(http::body_failure_answer(body.error()));
  auto config = korvel_parser::config::config_from_json_body(*body);
  if (!config) co_return std::unexpected(http::rejection_answer(json::body_rejection(config.error())));
  co_return std::move(*config);
}

// set_config on the pool: the save writes and flushes a file.
asio::awaitable<korvel_core::Status> save_on(asio::thread_pool& blocking, AppState& state, const AppConfig& config) {
  korvel_core::Status result;
  // Everything is captured by reference, so the offload must be awaited before this coroutine
  // returns.
  std::function<void()> work = [&] { result = state.set_config(config); };
  co_await http::offload(blocking, work);
  co_return result;
}

}  // namespace

bool open_link_host_allowed(std::string_view host) noexcept {
  for (std::string_view name : open_link_hosts) {
    if (host == name) return true;
    if (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.') return true;
  }
  return false;
}

asio::awaitable<http::Response> get_settings(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  std::string body;
  state->config().serialize_to_body(body);
  co_return http::Response::json(200, std::move(body));
}

asio::awaitable<http::Response> save_settings(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto received = co_await read_config_body(req);
  if (!received) co_return std::move(received.error());
  AppConfig& next = *received;
  // A page may post a copy it loaded before the flag was set; without this line that old false
  // would clear it.
  if (state->config().welcome_seen) next.welcome_seen = true;
  auto saved = co_await save_on(blocking, *state, next);
  if (!saved) {
    logger()->error("save config failed: {}", saved.error().message());
    co_return ErrorBody::answer(500, "save failed", saved.error().message());
  }
  co_return answer(json::Value::object().set("ok", true));
}

asio::awaitable<http::Response> mark_welcome_seen(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  // The whole current configuration is copied and one member changed, so the save keeps the other
  // settings.
  AppConfig next = state->config();
  next.welcome_seen = true;
  auto saved = co_await save_on(blocking, *state, next);
  if (!saved) {
    logger()->error("save config failed: {}", saved.error().message());
    // This one answers without a status member.
    co_return answer(json::Value::object().set("detail", saved.error().message()).set("error", "save failed"), 500);
  }
  co_return answer(json::Value::object().set("ok", true));
}

asio::awaitable<http::Response> set_source(http::Request& req, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  auto body = co_await http::read_json_body<korvel_parser::config::SetSource>(req);
  if (!body) co_return std::move(body.error());
  if (auto set = state->set_source(body->source); !set) {
    const std::string& message = set.error().message();
    // Both failures arrive as the same error type and are told apart by text alone: a message
    // equal to source_lock_text is a state failure, and the rest are taken as an unknown name.
    // Rewording one side only would turn a lock failure into a 400.
    if (message == state::source_lock_text) co_return state_failure(set.error());
    state->debug.push("settings.set_source", "unknown source: " + message);
    co_return ErrorBody::answer(400, "unknown source", message);
  }
  co_return answer(json::Value::object().set("ok", true).set("source", body->source));
}

asio::awaitable<http::Response> anilib_login(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  const state::AnilibLoginHook* hook = state->anilib_login_hook.get();
  if (!hook) co_return refusal(501, "no native window");
  // The body may name the page's language, for the window's title; anything else is ignored.
  std::string language;
  if (req.has_body()) {
    // A body over 4096 bytes is no refusal either: the read fails, the language stays empty and
    // the window is still asked for.
    auto body = co_await req.read_body(4096);
    if (body)
      if (auto value = json::parse(*body); value && value->is_object())
        if (const json::Value* named = value->find("language"); named && named->is_string())
          language = std::string(*named->as_string());
  }
  // The shell may take seconds to answer: wait on the pool, not on a connection's thread.
  bool opened = false;
  std::function<void()> work = [&] { opened = (*hook)(language); };
  co_await http::offload(blocking, work);
  // When the hook reports false, the answer is a 500 with "ok": false and no "error" text.
  co_return answer(json::Value::object().set("ok", opened), opened ? 200 : 500);
}

asio::awaitable<http::Response> open_link(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto body = co_await http::read_json_body<json::Value>(req);
  if (!body) co_return std::move(body.error());
  const json::Value* url = body->find("url");
  if (!url || !url->is_string()) co_return refusal(400, "url is required");
  auto parsed = korvel_parser::url::parse_web_url(*url->as_string());
  if (!parsed) co_return refusal(400, "invalid url");
  if (parsed->scheme != "http" && parsed->scheme != "https") co_return refusal(400, "only http(s) links");
  std::string host = parsed->host.value_or("");
  // The host check compares exactly and its list is in lower case, so "Boosty.TO" has to become
  // "boosty.to" first. Only ASCII letters are changed.
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!open_link_host_allowed(host)) co_return refusal(400, "host not allowed");
  // Looked up after the checks on the link, so a bad link gets its 400 even where no shell is
  // present.
  const state::OpenLinkHook* hook = state->open_link_hook.get();
  if (!hook) co_return refusal(501, "no native shell");
  bool opened = false;
  // The shell receives the parsed URL written out again, not the text from the body, so what it
  // opens is what was checked.
  std::string link = parsed->href();
  std::function<void()> work = [&] { opened = (*hook)(link); };
  co_await http::offload(blocking, work);
  co_return answer(json::Value::object().set("ok", opened), opened ? 200 : 500);
}

asio::awaitable<http::Response> anilib_logout(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  AppConfig next = state->config();
  // With no token there is nothing to save, so the file is left alone. Of two logouts in a row,
  // the first answers "was_set" true and the second false.
  if (!next.anilib_token) co_return answer(json::Value::object().set("ok", true).set("was_set", false));
  next.anilib_token.reset();
  auto saved = co_await save_on(blocking, *state, next);
  if (!saved) {
    logger()->error("clear anilib token failed: {}", saved.error().message());
    co_return refusal(500, saved.error().message());
  }
  co_return answer(json::Value::object().set("ok", true).set("was_set", true));
}

asio::awaitable<http::Response> anilib_token_status(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  AppConfig config = state->config();
  // A token made of white space alone counts as not set here, while anilib_logout looks only at
  // whether a value is present and would still clear it.
  bool set = config.anilib_token && !korvel_parser::regex::trim_white_space(*config.anilib_token).empty();
  // "set" is in each answer; "window_open" is left out without the shell, so its absence differs
  // from false.
  json::Value status = json::Value::object().set("set", set);
  // With the desktop shell, whether its sign-in window is still open.
  if (state->anilib_login_hook.is_set()) status.set("window_open", state->anilib_window_open.load());
  co_return answer(std::move(status));
}

}  // namespace korvel_server::routes::settings
