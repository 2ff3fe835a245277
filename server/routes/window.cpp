/*
 * Passes window commands from the page to the desktop shell and keeps the mini window's session in
 * the shared state. Commands go through call_hook, which runs the shell's hook on the blocking
 * pool while the request waits. pip_open starts a fresh session, the window's progress reports
 * update it, and pip_state reads it back. Whether the window is open is not asked of the shell but
 * worked out in open_now from the action and the times of the last report and of the opening.
 */
#include "server/routes/window.hpp"

#include <functional>

#include "core/json/value.hpp"
#include "server/api/window.hpp"
#include "server/http/readers.hpp"
#include "server/http/runtime.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::window {
namespace {

namespace json = korvel_core::json;
using state::AppState;
using Instant = std::chrono::steady_clock::time_point;

http::Response answer(json::Value value, std::uint16_t status = 200) { return http::json_answer(value, status); }

http::Response no_native_window() {
  return answer(json::Value::object().set("error", "no native window").set("ok", false), 501);
}

// Younger than the limit; a clock that reads earlier than the instant counts as young.
bool younger(Instant now, Instant then, std::chrono::seconds limit) { return now < then || now - then < limit; }

// An action ends the session's open state at once. Otherwise the latest report decides, and the
// opening time counts only until a first report exists: a window that has reported and then gone
// stale is closed even if the opening grace has not run out.
bool open_now(const korvel_server::window::PipSession& s, Instant now) {
  using korvel_server::window::pip_open_grace;
  using korvel_server::window::pip_report_staleness;
  if (s.action) return false;
  if (s.progress_at) return younger(now, *s.progress_at, pip_report_staleness);
  if (s.opened_at) return younger(now, *s.opened_at, pip_open_grace);
  return false;
}

// Runs a shell hook on the pool: it returns only once the shell's main thread has done the work.
template <class Hook>
asio::awaitable<bool> call_hook(asio::thread_pool& blocking, const Hook& hook, bool flag) {
  bool done = false;
  // Captures by reference, which holds because this coroutine's frame, with done and work in it,
  // stays alive until the offload has finished.
  std::function<void()> work = [&] { done = hook(flag); };
  co_await http::offload(blocking, work);
  co_return done;
}

}  // namespace

asio::awaitable<http::Response> fullscreen_supported(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  co_return answer(json::Value::object().set("supported", state->fullscreen_hook.is_set()));
}

asio::awaitable<http::Response> fullscreen_set(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  // The body is read before the hook is looked up, so a malformed body gets its own error even
  // where there is no shell.
  auto body = co_await http::read_json_body<api::FullscreenBody>(req);
  if (!body) co_return std::move(body.error());
  const state::FullscreenHook* hook = state->fullscreen_hook.get();
  if (!hook) co_return no_native_window();
  auto call = call_hook(blocking, *hook, body->on);
  bool done = co_await std::move(call);
  if (!done) co_return answer(json::Value::object().set("ok", false), 500);
  co_return answer(json::Value::object().set("ok", true).set("on", body->on));
}

asio::awaitable<http::Response> pip_supported(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  co_return answer(json::Value::object().set("supported", state->pip_hook.is_set()));
}

asio::awaitable<http::Response> pip_open(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto body = co_await http::read_json_body<api::PipOpenBody>(req);
  if (!body) co_return std::move(body.error());
  const state::PipHook* hook = state->pip_hook.get();
  if (!hook) co_return no_native_window();
  Instant now = state->pip_clock();
  // The session is stored before the window is opened, so the new window finds it when it asks.
  auto reset = state->pip.write([&](korvel_server::window::PipSession& s) {
    // The start position is read from the session before the next line moves the session away.
    s.time = api::pip_start_position(body->session);
    s.session = std::move(body->session);
    // An action or report left from the previous window would otherwise decide open_now for the
    // new one; with both gone, the grace counted from opened_at applies.
    s.action.reset();
    s.progress_at.reset();
    s.opened_at = now;
    s.duration = 0;
    s.paused = false;
  });
  if (!reset) co_return state_failure(reset.error());
  // Not under the session's lock: the shell takes it on its own thread.
  auto call = call_hook(blocking, *hook, true);
  bool opened = co_await std::move(call);
  if (!opened) co_return answer(json::Value::object().set("error", "could not open the window").set("ok", false), 500);
  co_return answer(json::Value::object().set("ok", true));
}

asio::awaitable<http::Response> pip_session(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  // The lambda returns a copy, so the answer is built after the read has ended. The outer result
  // tells whether the read worked, the inner one whether a session was ever posted.
  auto session = state->pip.read([](const korvel_server::window::PipSession& s) { return s.session; });
  if (!session) co_return state_failure(session.error());
  if (!*session) co_return answer(json::Value::object().set("error", "no session"), 404);
  co_return answer(std::move(**session));
}

asio::awaitable<http::Response> pip_progress(http::Request& req, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  auto body = co_await http::read_json_body<api::PipProgress>(req);
  if (!body) co_return std::move(body.error());
  Instant now = state->pip_clock();
  auto stored = state->pip.write([&](korvel_server::window::PipSession& s) {
    s.time = body->time;
    s.duration = body->duration;
    s.paused = body->paused;
    // A report without an action keeps the earlier one, so a later plain report cannot undo it. It
    // stays until pip_open clears it.
    if (body->action) s.action = std::move(body->action);
    s.progress_at = now;
  });
  if (!stored) co_return state_failure(stored.error());
  co_return answer(json::Value::object().set("ok", true));
}

asio::awaitable<http::Response> pip_state(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<AppState>();
  // Read before the session is, so a report stored in between can carry a later time than this;
  // younger counts that as fresh.
  Instant now = state->pip_clock();
  // The whole object is built in one read, so its time, pause and open values belong to the same
  // moment.
  auto view = state->pip.read([&](const korvel_server::window::PipSession& s) {
    return json::Value::object()
        .set("action", s.action ? json::Value(*s.action) : json::Value())
        .set("duration", s.duration)
        .set("open", open_now(s, now))
        .set("paused", s.paused)
        .set("time", s.time);
  });
  if (!view) co_return state_failure(view.error());
  co_return answer(std::move(*view));
}

asio::awaitable<http::Response> pip_close(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  // Unlike the other commands, a missing shell is no error here: the report time is still cleared
  // and the answer is ok.
  if (const state::PipHook* hook = state->pip_hook.get()) {
    auto call = call_hook(blocking, *hook, false);
    co_await std::move(call);
  }
  // Done after the hook returns, so reports sent while the window was closing are wiped too. The
  // session itself stays, and pip_session can still serve it.
  auto cleared = state->pip.write([](korvel_server::window::PipSession& s) { s.progress_at.reset(); });
  if (!cleared) co_return state_failure(cleared.error());
  co_return answer(json::Value::object().set("ok", true));
}

}  // namespace korvel_server::routes::window
