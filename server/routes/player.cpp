/*
 * Runs one native player process for the HTTP routes. A launch checks the request, stops the old
 * player, spawns a new one and stores a bridge record in `native.current`; later polls and
 * commands reach the process through that record, as JSON sent to its loopback address.
 * `native.last_status` keeps the newest status, so a poll still has an answer once the record is
 * gone. Both sit behind awaited locks, and where both are held `current` is taken first. A poll
 * that finds the process ended collects its position and log, then clears the record.
 */
#include "server/routes/player.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "player/rife/rife.hpp"
#include "server/api/player.hpp"
#include "server/http/error_body.hpp"
#include "server/http/readers.hpp"
#include "server/http/runtime.hpp"
#include "server/media/shaders.hpp"
#include "server/player/bridge.hpp"
#include "server/player/launch.hpp"
#include "server/routes/answers.hpp"
#include "server/state/state.hpp"

namespace korvel_server::routes::player {
namespace {

namespace json = korvel_core::json;
using state::AppState;

http::Response ok() { return http::json_answer(json::Value::object().set("ok", true)); }

// The launch's and the control's failure: an event for the launch, and {"error","status"}.
http::Response launch_failure(AppState& state, const std::string& message) {
  state.debug.push("player.error", message);
  return ErrorBody::answer(400, message);
}

// "off" is accepted by name without asking the table; another id needs an entry there.
bool known_profile(std::string_view id) { return id == "off" || korvel_player::nn::upscaler_profile(id) != nullptr; }

// The log file, created or emptied, for the player's standard error: in the private runtime
// folder, readable by the user alone.
korvel_core::Result<korvel_platform::OwnedFd> open_log(const std::filesystem::path& path) {
  // The folder's path is not used here, but a failure to get it ends the launch before the log is
  // opened.
  if (auto folder = korvel_platform::private_runtime_dir(); !folder) return std::unexpected(std::move(folder).error());
  // O_TRUNC is absent because the open itself would then empty the file. The mode given here
  // applies only to a file that the call creates, hence the fchmod below.
  auto fd = korvel_platform::open_own_file(path, O_WRONLY | O_CREAT, 0600);
  if (!fd) return fd;
  // Emptied only once it is known to be ours; a log of an older run may have other rights.
  if (::ftruncate(fd->get(), 0) != 0 || ::fchmod(fd->get(), 0600) != 0)
    return korvel_core::fail(std::system_category().message(errno));
  return fd;
}

// Repeats the last position and duration the bridge holds, so the page does not jump while the
// player is silent. A launch at 90 that has not answered yet shows "time_pos" 90 and "duration" 0.
json::Value loading_status(const native::NativePlayerBridge& bridge) {
  return json::Value::object()
      .set("duration", bridge.duration)
      .set("loading", true)
      .set("profile", bridge.profile)
      .set("running", true)
      .set("time_pos", bridge.time_pos)
      .set("title", bridge.title);
}

// The command for an action other than "stop", or the failure's text.
korvel_core::Result<json::Value> build_command(const api::player::ControlBody& body) {
  const std::string& action = body.action;
  // An absent value becomes JSON null, so "play" or "toggle" still sends a "value" member.
  json::Value value = body.value ? json::Value(*body.value) : json::Value();
  if (action == "play" || action == "pause" || action == "toggle" || action == "mute" || action == "fullscreen" ||
      action == "pip")
    return json::Value::object().set("cmd", action).set("value", std::move(value));
  if (action == "seek" || action == "seek_to" || action == "volume") {
    // These three mean nothing without a number, so the lack of one is refused here and the player
    // is not asked.
    if (!body.value) return korvel_core::failf("`{}` needs a value", action);
    return json::Value::object().set("cmd", action).set("value", std::move(value));
  }
  if (action == "profile") {
    if (!body.profile) return korvel_core::fail("`profile` needs a profile id");
    return json::Value::object().set("cmd", "profile").set("profile", *body.profile);
  }
  if (action == "framegen") {
    // The number is read as a switch: 0 gives false, 1 gives true, and an absent value gives null.
    json::Value enabled = body.value ? json::Value(*body.value != 0) : json::Value();
    return json::Value::object().set("cmd", "framegen").set("enabled", std::move(enabled));
  }
  // "stop" would end up here as unknown, so the caller has to deal with it first.
  return korvel_core::failf("unknown action `{}`", action);
}

// A reply accepts the command only as an object whose "ok" is true.
std::optional<std::string> refusal_of(const json::Value& reply) {
  if (const json::Value* ok = reply.find("ok"); ok && ok->as_bool() == true) return std::nullopt;
  if (const json::Value* error = reply.find("error"); error && error->is_string())
    return std::string(*error->as_string());
  // A refusal without a string "error" still needs a text for the 400 answer.
  return std::string("rejected");
}

}  // namespace

// What can be judged from the request and the configuration is checked before the old player is
// stopped, so an unknown video or profile leaves the running one alone. Later failures, such as no
// free port, an unusable log or a failed spawn, come when the old player has already been stopped.
asio::awaitable<http::Response> play(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto state = ctx.state<AppState>();
  auto body = co_await http::read_json_body<api::player::PlayBody>(req);
  if (!body) co_return std::move(body.error());

  auto video = state->video(body->video_id);
  if (!video) co_return state_failure(video.error());
  // Two levels: an outer error means the state could not be read, an empty inner value means the
  // id is not registered.
  if (!*video) co_return ErrorBody::answer(404, fmt::format("video {} not found", body->video_id));

  native::PlayerLaunch launch;
  // The player is pointed at this server's stream route, not at the video's own URL: video 7 is
  // fetched from /api/stream/7.
  launch.stream_url = fmt::format("http://{}/api/stream/{}", native::player_media_host, body->video_id);
  launch.mode = native::player_mode(body->mode);
  launch.title = body->title.empty() ? "Korvel" : body->title;
  if (body->sub) {
    auto again = state->video(body->video_id);
    // The index counts from zero: with two tracks, 0 and 1 pass, while 2 is only logged. A bad
    // track does not stop the launch; the video starts without subtitles.
    if (again && *again && *body->sub < (*again)->subtitles.size()) {
      launch.sub_url =
          fmt::format("http://{}/api/stream/{}/subs/{}", native::player_media_host, body->video_id, *body->sub);
    } else {
      state->debug.push("player.subs", fmt::format("трек {} не найден у видео {}", *body->sub, body->video_id));
    }
  }
  launch.framegen = native::framegen_settings(state->config().player);

  if (!known_profile(body->profile))
    co_return launch_failure(*state, fmt::format("unknown upscaler profile `{}`", body->profile));
  auto program = native::player_program(state->native);
  if (!program) co_return launch_failure(*state, "cannot find the running executable");

  // Has to come before open_log, which empties the file that a player's error text is read from.
  auto stop = native::stop_player(state->native, blocking);
  co_await std::move(stop);

  // The port is picked on this side and handed over among the arguments, so the player need not
  // report an address back.
  auto port = native::free_local_port();
  if (!port) co_return launch_failure(*state, port.error().message());
  launch.ipc_addr = fmt::format("127.0.0.1:{}", *port);
  auto log_path = native::player_log_file();
  auto log_fd = open_log(log_path);
  if (!log_fd) co_return launch_failure(*state, log_fd.error().full());

  launch.start = body->start;
  launch.profile = body->profile;
  launch.volume = body->volume;
  launch.skip_start = body->skip_start;
  launch.skip_end = body->skip_end;
  launch.episode_index = body->episode_index;
  launch.episode_count = body->episode_count;

  korvel_platform::SpawnOptions spawn;
  spawn.program = *program;
  spawn.args = native::build_player_args(launch);
  // Only the number is lent: log_fd stays the owner and has to live past the spawn.
  spawn.stderr_fd = log_fd->get();
  // The player needs no token of ours.
  spawn.unset_env = {"ANIMELIB_TOKEN"};
  // A player whose server has gone has no one to answer to.
  spawn.end_with_parent = true;
  auto child = korvel_platform::ChildProcess::spawn(spawn);
  if (!child) co_return launch_failure(*state, child.error().message());

  {
    // Written afresh so that a poll which finds no record does not report the previous video. The
    // lock is released at the end of this block, before `current` is awaited: state() takes the
    // two in the opposite order, and holding both here could deadlock.
    auto last = co_await state->native.last_status.lock();
    *last = json::Value::object()
                .set("duration", 0.0)
                .set("profile", body->profile)
                .set("running", true)
                .set("time_pos", body->start)
                .set("title", launch.title);
  }
  {
    // The child moves into the bridge and must not be used through `child` again. The position
    // begins at the requested start and the duration at 0.0 until the player reports its own.
    native::NativePlayerBridge bridge{std::move(*child), launch.ipc_addr, log_path, launch.title, body->profile,
                                      body->start,       0.0,              launch.mode};
    auto current = co_await state->native.current.lock();
    // An overlapping launch's player goes with its record.
    *current = std::move(bridge);
  }
  state->debug.push("player.play", fmt::format("{} · {} · {}{}", launch.title, body->profile,
                                               native::mode_name(launch.mode), launch.framegen ? " · framegen" : ""));
  co_return ok();
}

// Holds the `current` lock through the whole request, the exchange with the player and the file
// work included. That keeps the bridge reference valid, and a command or a new launch's record
// waits until the poll is done.
asio::awaitable<http::Response> state(http::Request&, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto app = ctx.state<AppState>();
  auto current = co_await app->native.current.lock();
  if (!*current) {
    auto last = co_await app->native.last_status.lock();
    if (!*last) co_return http::json_answer(json::Value::object().set("running", false));
    json::Value status = **last;
    // Only the copy is changed, so the stored status stays as it was. A value that is neither
    // object nor null is answered as it stands.
    if (status.is_object() || status.is_null()) status.set("running", false);
    co_return http::json_answer(status);
  }

  native::NativePlayerBridge& bridge = **current;
  // Taken before try_wait, because the position file is looked up by pid after the process has
  // ended.
  std::optional<pid_t> pid = bridge.child.pid();
  bool ended = bridge.child.exit_code().has_value();
  if (!ended) {
    auto query = bridge.child.try_wait();
    // A wait that fails counts as still running, so the record is kept and the next poll tries
    // again.
    ended = query && *query;
  }

  if (!ended) {
    auto request = native::ipc_request(bridge.ipc_addr, json::Value::object().set("cmd", "state"));
    auto reply = co_await std::move(request);
    // Until its first picture the player answers "running": false; it is still starting.
    const json::Value* running = reply ? reply->find("running") : nullptr;
    // The process is alive, so silence means loading, not an error. A reply with no "running"
    // member is taken as a real status.
    if (!reply || (running && running->as_bool() == false)) co_return http::json_answer(loading_status(bridge));
    json::Value status = std::move(*reply);
    // The bridge keeps the newest numbers for loading_status and final_status; a missing or
    // non-numeric member leaves the earlier one in place.
    if (const json::Value* t = status.find("time_pos"); t && t->is_number()) bridge.time_pos = *t->as_f64();
    if (const json::Value* d = status.find("duration"); d && d->is_number()) bridge.duration = *d->as_f64();
    // Only an object can carry the two keys; the player sends nothing else, but a stranger on
    // the port might.
    if (!status.is_object()) status = json::Value::object();
    status.set("loading", false);
    status.set("mode", native::mode_name(bridge.mode));
    {
      auto last = co_await app->native.last_status.lock();
      *last = status;
    }
    co_return http::json_answer(status);
  }

  // Stays null after a clean exit, so the page finds an "error" member either way.
  json::Value error;
  // Both are file work: the blocking pool's, never a connection thread's.
  std::function<void()> files = [&] {
    if (pid) native::take_position_file(*pid, bridge);
    // An empty exit code also differs from 0, so a process that ended without one gets its log
    // tail reported too.
    if (bridge.child.exit_code() != 0) error = native::log_tail(bridge.log_path);
  };
  // The lambda refers to locals of this coroutine; awaiting it here keeps them alive until the
  // work is done.
  co_await http::offload(blocking, files);
  json::Value status = native::final_status(bridge);
  status.set("error", std::move(error));
  {
    auto last = co_await app->native.last_status.lock();
    *last = status;
  }
  // Dropped only after the final status is stored, so the next poll finds it in last_status. As
  // the lock is still held, no second poll collects the same files.
  current->reset();
  co_return http::json_answer(status);
}

asio::awaitable<http::Response> control(http::Request& req, http::RouteContext& ctx, asio::thread_pool& blocking) {
  auto app = ctx.state<AppState>();
  auto body = co_await http::read_json_body<api::player::ControlBody>(req);
  if (!body) co_return std::move(body.error());
  if (body->action == "stop") {
    // Done before `current` is locked, since stop_player works on the same native state. The
    // answer is ok whether or not a player was running.
    auto stop = native::stop_player(app->native, blocking);
    co_await std::move(stop);
    co_return ok();
  }
  auto current = co_await app->native.current.lock();
  if (!*current) co_return ErrorBody::answer(400, "the player is not running");
  // Built only once a player is known to exist, so an unknown action with none running is answered
  // with "the player is not running".
  auto command = build_command(*body);
  if (!command) co_return ErrorBody::answer(400, command.error().message());
  auto request = native::ipc_request((*current)->ipc_addr, std::move(*command));
  auto reply = co_await std::move(request);
  if (!reply) co_return ErrorBody::answer(400, reply.error().message());
  // The exchange itself worked, but the player may still turn the command down; its own text then
  // becomes the 400 answer.
  if (auto refused = refusal_of(*reply)) co_return ErrorBody::answer(400, *refused);
  co_return ok();
}

std::uint64_t upscaler_profile_pass_count(const UpscalerProfile& profile) {
  return korvel_player::nn::profile_pass_count(profile, shaders::current());
}

asio::awaitable<http::Response> capabilities(http::Request&, http::RouteContext& ctx) {
  auto app = ctx.state<AppState>();
  std::vector<api::ProfileSummary> profiles;
  for (const UpscalerProfile& p : upscaler_profile_table())
    profiles.push_back({p.id, p.label, p.description, upscaler_profile_pass_count(p)});
  // The same lookup the player's frame generation makes.
  bool model = korvel_player::rife::find_rife_models().has_value();
  std::string dir = korvel_player::rife::models_dir().string();
  korvel_core::json::Value answer = api::capabilities_answer(native::player_available(app->native), dir, profiles, model);
  // The shader pack is installed apart from the program: the page learns from this one answer
  // which profiles cannot run, instead of a failed fetch per profile tried.
  korvel_core::json::Value missing = korvel_core::json::Value::array();
  // Each name without a source is listed; a complete pack gives an empty array, not an absent
  // member.
  for (std::string_view name : shaders::shader_names)
    if (!shaders::shader_source(name)) missing.push(name);
  answer.set("shaders_dir", shaders::shader_dir().string()).set("shaders_missing", std::move(missing));
  co_return http::json_answer(answer);
}

}  // namespace korvel_server::routes::player
