/*
 * Runs the player from start to exit on one thread. The start opens audio, media, control socket
 * and subtitles in that order, then gathers them in a PlayerApp that the loop works on. A loop
 * turn waits until the next frame is due or something arrives, dispatches the queued commands and,
 * without a window, takes due frames and publishes the status itself. Other threads see the player
 * through the shared record, where the playback clock, seek serial and status live. On exit the
 * final position is written before the app is released and the workers are awaited.
 */
#include "player/native/app/player.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/log.hpp"
#include "player/native/app/dispatch.hpp"
#include "player/native/app/frame_pick.hpp"
#include "player/native/app/position_file.hpp"
#include "player/native/app/window_layer.hpp"
#include "player/native/ipc/listener.hpp"

namespace korvel_player::native::app {

namespace {

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> log() {
  static auto logger = korvel_core::log::logger("korvel_player::native::app");
  return logger;
}

}  // namespace

// Leaves `resumed` and `pump` empty, which makes run_event_loop skip the first and wait for posted
// commands alone.
WindowHooks headless_window_hooks() {
  WindowHooks hooks;
  hooks.set_fullscreen = [](PlayerApp& app, bool on) { app.fullscreen = on; };
  hooks.set_pip = [](PlayerApp& app, bool on) { app.pip = on; };
  hooks.set_upscaler_profile = [](PlayerApp& app, const std::string& id) {
    app.current_profile = id;
    if (id != "off") app.last_profile = id;
  };
  hooks.drag_window = [](PlayerApp&) {};
  hooks.resized = [](PlayerApp&, std::uint32_t, std::uint32_t) {};
  hooks.redraw = [](PlayerApp&) {};
  hooks.inner_size = [](const PlayerApp&) { return std::pair<std::uint32_t, std::uint32_t>(0, 0); };
  return hooks;
}

// "off" gives ("off", "balanced"), so the toggle has a profile to switch to from the start.
std::pair<std::string, std::string> initial_profiles(const std::string& profile) {
  return {profile, profile == "off" ? std::string("balanced") : profile};
}

PlayerApp make_player_app(PlayerOptions options, core::SharedHandle shared, core::Clock::time_point now) {
  PlayerApp app;
  std::tie(app.current_profile, app.last_profile) = initial_profiles(options.profile);
  app.fg_mult = options.fg_mult >= 3 ? 3 : 2;
  app.framegen_enabled = options.framegen;
  // Moved only after the profile, multiplier and framegen flag have been read from it.
  app.options = std::move(options);
  app.shared = std::move(shared);
  app.last_input = now;
  app.last_click = now - 5s;
  app.fps_window_start = now;
  app.last_pos_write = now;
  app.last_seek = now - 5s;
  return app;
}

void refresh_status(PlayerApp& app, core::Clock::time_point now) {
  core::PlayerShared& shared = *app.shared;
  double duration = shared.duration;
  double clock = core::playback_clock_now(shared, now);
  std::optional<std::string> media_error = shared.media_error.copy();
  // Taking the request empties its slot, so it enters the status once; the merge below keeps it
  // there.
  std::optional<std::string> episode = shared.episode_request.with([](auto& r) { return std::exchange(r, std::nullopt); });

  ipc::PlayerStatus next;
  next.running = true;
  next.title = app.options.title;
  next.time_pos = core::clamp_to_duration(clock, duration);
  next.duration = duration;
  next.paused = shared.paused;
  next.volume = shared.volume;
  next.muted = shared.muted;
  next.fullscreen = app.fullscreen;
  next.pip = app.pip;
  next.profile = app.current_profile;
  next.framegen = framegen::framegen_active(app.framegen, app.framegen_enabled);
  next.fg_engine = "rife";
  next.fps = app.present.fps;
  next.video_size = {app.media.width, app.media.height};
  next.output_size = app.present.output_size;
  next.passes = app.present.passes;
  // The shared flag alone is not enough, as the clock must also be within 0.3 s of the end: with a
  // duration of 100, from 99.7 on. An unknown duration (0) never reports the end.
  next.eof = duration > 0 && shared.eof && clock >= duration - 0.3;
  next.codec = app.media.codec;
  next.gpu = app.present.gpu;
  next.error = std::move(media_error);
  shared.status.with([&](ipc::PlayerStatus& status) {
    // An episode request stays until a "state" reader has taken it.
    next.episode_action = episode ? std::move(episode) : std::move(status.episode_action);
    status = std::move(next);
  });
}

void periodic_refresh(PlayerApp& app, core::Clock::time_point now) {
  if (now - app.last_pos_write < 100ms) return;
  // Stamped before the write, so a failed write is not retried until the next interval.
  app.last_pos_write = now;
  double duration = app.shared->duration;
  double position = core::clamp_to_duration(core::playback_clock_now(*app.shared, now), duration);
  if (auto path = position_file_path()) (void)write_position_file(*path, position, duration);
  refresh_status(app, now);
}

PickInput pick_input(PlayerApp& app, core::Clock::time_point now) {
  core::PlayerShared& shared = *app.shared;
  PickInput in{core::playback_clock_now(shared, now), shared.seek_serial, shared.paused, app.clock_started,
               app.last_shown_serial};
  // The hold counts only until the first frame is shown; after that, frames are judged by the
  // clock again.
  in.sound_held = !app.clock_started && core::audio_held(shared);
  return in;
}

void first_frame_shown(PlayerApp& app, bool paused, core::Clock::time_point now) {
  if (app.clock_started) return;
  app.clock_started = true;
  // If paused, the first frame still marks the clock as started but leaves it standing.
  core::set_clock_running(*app.shared, !paused, now);
}

void take_due_frames(PlayerApp& app) {
  if (!app.media.take_frame) return;
  // One instant serves both the pick and the clock start, so they agree on the time.
  core::Clock::time_point now = app.now();
  PickInput in = pick_input(app, now);
  auto frame = pick_frame(app.pending_frame, app.media.take_frame, in);
  if (!frame) return;
  // While paused this stops further picks until a seek changes the serial.
  app.last_shown_serial = frame->serial;
  first_frame_shown(app, in.paused, now);
  // Released last, because the hold read by pick_input is what makes the first frame due whatever
  // its time.
  core::release_audio_hold(*app.shared);
}

namespace {

// When the next redraw is due: as the next frame comes due (see redraw_wait).
core::Clock::time_point next_redraw(PlayerApp& app) {
  core::Clock::time_point now = app.now();
  PickInput in = pick_input(app, now);
  std::optional<double> next;
  // A pending frame of an old serial will be thrown away by the next pick, so its time must not
  // set the wait. For a current one at 10.020 with the clock at 10.000, playing without
  // interpolation, the wait is 16 ms.
  if (app.pending_frame && app.pending_frame->serial == in.serial) next = app.pending_frame->pts;
  return now + redraw_wait(in, next, framegen::framegen_active(app.framegen, app.framegen_enabled));
}

}  // namespace

void run_event_loop(PlayerApp& app, core::EventLoop& loop) {
  if (app.window.resumed) app.window.resumed(app, loop);
  while (!loop.exiting()) {
    core::Clock::time_point deadline = next_redraw(app);
    if (app.window.pump) {
      app.window.pump(app, loop, deadline);
    } else {
      loop.wait_for_post(deadline);
    }
    // Drains the queue before any frame work; the exit test between commands leaves those behind a
    // quit undispatched.
    while (!loop.exiting()) {
      auto next = loop.take_command();
      if (!next) break;
      dispatch_command(app, loop, *next);
    }
    // With a window the redraw refreshes; without one the loop does, taking the frames that come
    // due so the pipeline moves and the clock starts.
    if (!app.has_window && !loop.exiting()) {
      // Frames go first, so the status written next already reflects a clock started by this turn.
      take_due_frames(app);
      periodic_refresh(app, app.now());
    }
  }
}

korvel_core::Status run_native_player(PlayerOptions options, const core::PlayerPorts& ports) {
  core::EventLoop loop;
  core::SharedHandle shared = core::make_shared_state(options.volume);

  std::optional<core::AudioOutput> audio;
  if (ports.start_audio_output) {
    // A failure here is only logged: playback goes on without sound, and the media is opened with
    // no audio format.
    auto started = ports.start_audio_output(shared);
    if (started) {
      shared->audio_state.with([&](core::AudioState& a) { a.sample_rate = started->format.sample_rate; });
      audio = std::move(*started);
    } else {
      log()->warn("no audio: {}", started.error().full());
    }
  }

  std::optional<core::AudioFormat> format;
  if (audio) format = audio->format;
  // Comes after the audio start because the media needs the output's format.
  auto media = ports.open_media(options.url, shared, format, options.start);
  if (!media) return std::unexpected(std::move(media).error());  // the audio output goes first

  // Until the first refresh the status keeps its initial values, "running" false among them: the
  // server reports a live player in that state as loading, and keeps the launch's position.
  if (options.ipc) {
    auto listening = ipc::start_ipc_listener(*options.ipc, shared, loop.proxy());
    if (!listening) return std::unexpected(std::move(listening).error().context("control socket"));
  }

  // The subtitle track loads on a thread of its own; without one the slot stays loading.
  auto subtitle_slot = std::make_shared<subtitles::SubtitleSlot>();
  if (options.sub_url) {
    try {
      // The thread is detached and holds its own share of the slot, so the slot outlives whichever
      // side finishes first.
      std::thread(subtitles::loader_thread, *options.sub_url, subtitle_slot).detach();
    } catch (const std::system_error&) {
      std::fputs("failed to spawn thread\n", stderr);
      std::exit(1);
    }
  }

  // Consumes the options, so the address, socket and subtitle settings have to be used above.
  PlayerApp app = make_player_app(std::move(options), shared, core::Clock::now());
  app.subtitles = std::move(subtitle_slot);
  app.media = std::move(*media);
  app.audio = std::move(audio);
  app.proxy = loop.proxy();
  app.window = player_window_hooks();
  app.spawn_worker = ports.spawn_worker;
  if (app.framegen_enabled) app.framegen.worker = app.spawn_worker ? app.spawn_worker() : framegen::unavailable_worker();

  run_event_loop(app, loop);
  if (app.window_layer)
    log()->info("{} frames shown, {} late ones skipped, {} presents in {} redraws", app.window_layer->shown_frames,
                app.window_layer->late_frames, app.window_layer->presents, app.window_layer->redraws);

  // Exit path: the final position, which the server hands back to the page.
  const double duration = shared->duration;
  // Read while the shared clock is still as the loop left it, before anything is torn down.
  if (auto path = position_file_path())
    (void)write_position_file(*path, core::clamp_to_duration(core::playback_clock_now(*shared, core::Clock::now()), duration),
                              duration);
  // Set before the app is released, so threads that watch the flag can see it while their handles
  // are being destroyed.
  shared->stopping = true;
  // Taken out first, since the app is destroyed in the block below, and returned only after the
  // workers have been awaited.
  std::optional<korvel_core::Error> fatal = std::move(app.fatal_error);
  { PlayerApp released = std::move(app); }
  if (ports.await_workers) ports.await_workers();
  if (fatal) return std::unexpected(std::move(*fatal));
  return {};
}

}  // namespace korvel_player::native::app
