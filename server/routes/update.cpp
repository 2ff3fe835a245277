/*
 * Drives a self-update through the bridge held in the state, with one UpdateStatus as the record
 * that all requests share. A check stores what it found in info; an install is accepted only when
 * info is present, and then continues in a detached task after its request is answered. That task
 * and its progress callback write the stage, counts and error back into the record, where status
 * reads them. Each change to the record is one write call, and no write spans a wait on the
 * bridge.
 */
#include "server/routes/update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/json/value.hpp"
#include "server/http/readers.hpp"
#include "server/routes/answers.hpp"
#include "server/routes/health.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::update {
namespace {

namespace json = korvel_core::json;
using korvel_server::update::UpdateBridge;
using korvel_server::update::UpdateInfo;
using korvel_server::update::UpdateProgress;
using korvel_server::update::UpdateStatus;

// Every object below is built with its keys in ascending byte order.
json::Value info_json(const std::optional<UpdateInfo>& info) {
  if (!info) return json::Value();
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); };
  return json::Value::object()
      .set("date", text_or_null(info->date))
      .set("notes", text_or_null(info->notes))
      .set("version", info->version);
}

// An unknown total stays distinct from zero: right after an install is accepted the object has
// downloaded 0, stage "downloading" and an empty total.
json::Value progress_json(const UpdateProgress& p) {
  return json::Value::object()
      .set("downloaded", p.downloaded)
      .set("error", p.error ? json::Value(*p.error) : json::Value())
      .set("stage", p.stage)
      .set("total", p.total ? json::Value(*p.total) : json::Value());
}

http::Response answer(const json::Value& value, std::uint16_t status = 200) { return http::json_answer(value, status); }

// Gives the caller its own reference to the bridge, or null when the slot was never filled. The
// handlers test for null before they use it.
std::shared_ptr<UpdateBridge> bridge_of(const state::AppState& state) {
  const auto* slot = state.update_bridge.get();
  return slot ? *slot : nullptr;
}

// Clears everything a previous stage left behind. After a download that stood at 500 of 1000, a
// reset to "checking" leaves downloaded 0 and neither total nor error. Because it clears the
// error, callers that report one set it afterwards.
void reset_progress(UpdateProgress& p, std::string stage) {
  p.stage = std::move(stage);
  p.downloaded = 0;
  p.total.reset();
  p.error.reset();
}

}  // namespace

http::Response unsupported() {
  return answer(json::Value::object().set("error", "updates are only available in the desktop app").set("supported", false),
                501);
}

boost::asio::awaitable<http::Response> status(http::Request&, http::RouteContext& ctx) {
  // A borrowed pointer is enough because nothing here suspends; check and install, which do, hold
  // a shared one.
  const state::AppState* state = ctx.borrow_state<state::AppState>();
  auto copy = state->update.get();
  if (!copy) co_return state_failure(copy.error());
  auto bridge = bridge_of(*state);
  // Without a bridge this route still answers 200, with the server's own version and "supported"
  // false, so the page can ask before it offers updates.
  std::string version = bridge ? bridge->current_version() : std::string(health::version);
  co_return answer(json::Value::object()
                       .set("available", copy->info.has_value())
                       .set("currentVersion", version)
                       .set("info", info_json(copy->info))
                       .set("status", progress_json(copy->progress))
                       .set("supported", bridge != nullptr));
}

boost::asio::awaitable<http::Response> check(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  auto bridge = bridge_of(*state);
  if (!bridge) co_return unsupported();
  // Written before the wait so that a status request arriving meanwhile sees "checking". The info
  // of an earlier check stays until a new result arrives.
  auto started = state->update.write([](UpdateStatus& s) { reset_progress(s.progress, "checking"); });
  if (!started) co_return state_failure(started.error());

  auto result = co_await bridge->check();

  // Filled inside the write below, so the answer shows the same record that was stored. It is read
  // only after the write is known to have succeeded.
  std::optional<http::Response> out;
  auto done = state->update.write([&](UpdateStatus& s) {
    if (!result) {
      // A failed check replaces the progress but not info, so an update found earlier is still
      // known.
      reset_progress(s.progress, "error");
      s.progress.error = result.error();
      out = answer(json::Value::object()
                       .set("available", false)
                       .set("error", result.error())
                       .set("status", progress_json(s.progress))
                       .set("supported", true),
                   502);
      return;
    }
    // A successful check may hold no update. That empties info, and an install asked for
    // afterwards is refused with 409.
    s.info = *result;
    reset_progress(s.progress, "idle");
    out = answer(json::Value::object()
                     .set("available", s.info.has_value())
                     .set("currentVersion", bridge->current_version())
                     .set("info", info_json(s.info))
                     .set("status", progress_json(s.progress))
                     .set("supported", true));
  });
  if (!done) co_return state_failure(done.error());
  co_return std::move(*out);
}

boost::asio::awaitable<http::Response> install(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  auto bridge = bridge_of(*state);
  if (!bridge) co_return unsupported();
  std::optional<std::string> refusal;
  auto accepted = state->update.write([&](UpdateStatus& s) {
    // Tested and set in one locked section: of two requests at once, one is accepted. A refused
    // request answers alone and leaves the running install's status as it is.
    if (!s.info) refusal = "no update checked yet";
    else if (s.installing || s.progress.stage == "downloading") refusal = "install already in progress";
    else {
      reset_progress(s.progress, "downloading");
      s.installing = true;
    }
  });
  if (!accepted) co_return state_failure(accepted.error());
  if (refusal) co_return answer(json::Value::object().set("error", *refusal), 409);

  // The callback owns a reference to the state, so it stays usable for as long as the bridge keeps
  // it, even after this request is gone.
  auto progress = std::make_shared<const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>>(
      [held = state](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        on_install_progress(*held, downloaded, total);
      });
  auto executor = co_await boost::asio::this_coro::executor;
  // The task runs on this request's executor but is not awaited, so the answer below means
  // accepted, not installed. With nobody waiting on it, its outcome is seen only through the
  // status record.
  boost::asio::co_spawn(executor, install_task(bridge, std::move(progress), state), boost::asio::detached);
  co_return answer(json::Value::object().set("ok", true));
}

// Takes its arguments by value: they live in the coroutine's own frame, since the handler that
// started it may already have returned.
boost::asio::awaitable<void> install_task(std::shared_ptr<UpdateBridge> bridge,
                                          korvel_server::update::InstallProgressFn progress,
                                          std::shared_ptr<state::AppState> state) {
  auto result = co_await bridge->install(progress);
  (void)state->update.write([&](UpdateStatus& s) {
    // Cleared on success and failure alike, in the same write as the final stage, so no reader
    // sees "ready" or "error" from this task with the flag still set.
    s.installing = false;
    if (result) {
      // Only the stage changes, so the last reported counts stay visible; a failure resets them to
      // zero instead.
      s.progress.stage = "ready";
      return;
    }
    reset_progress(s.progress, "error");
    s.progress.error = result.error();
  });
}

// Overwrites the counts rather than adding to them: reports of 300 and then 700 leave 700. The
// total may be empty when the size is not known. If the write fails, only this report is lost.
void on_install_progress(state::AppState& state, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  (void)state.update.write([&](UpdateStatus& s) {
    s.progress.stage = "downloading";
    s.progress.downloaded = downloaded;
    s.progress.total = total;
  });
}

boost::asio::awaitable<http::Response> restart(http::Request&, http::RouteContext& ctx) {
  auto state = ctx.state<state::AppState>();
  auto bridge = bridge_of(*state);
  if (!bridge) co_return unsupported();
  // Called before the answer is built, so the page gets "ok" only if the bridge returns from it.
  bridge->restart();
  co_return answer(json::Value::object().set("ok", true));
}

}  // namespace korvel_server::routes::update
