/*
 * Carries out player commands against the shared state, the window, the demuxer and the
 * frame-generation worker. Relative and absolute seeks both end in seek_to, and both pause
 * commands in apply_pause, so the clock rules live in one place each. The media ports are optional
 * and are tested before each call.
 */
#include "player/native/app/dispatch.hpp"

#include <algorithm>
#include <cmath>

#include "player/native/input/overloaded.hpp"

namespace korvel_player::native::app {

namespace cmd = ipc::cmd;
using input::Overloaded;

namespace {

void apply_pause(PlayerApp& app, bool paused) {
  app.shared->paused = paused;
  // Unpausing alone doesn't start the clock: after a seek it stays stopped until `clock_started`
  // is set again.
  core::set_clock_running(*app.shared, !paused && app.clock_started, app.now());
}

}  // namespace

void seek_to(PlayerApp& app, double t) {
  core::PlayerShared& shared = *app.shared;
  double duration = shared.duration;
  // Stops half a second short of the end: with a duration of 100, a seek to 120 lands on 99.5. A
  // duration of 1 or less gives no upper bound.
  double target = duration > 1 ? std::clamp(t, 0.0, std::max(duration - 0.5, 0.0)) : std::max(t, 0.0);
  if (std::isnan(target)) target = 0.0;  // a NaN delta would otherwise reach the demuxer
  if (app.media.discard_frames) app.media.discard_frames();
  app.last_seek = app.now();
  // The serial goes out with the seek message, tying the demuxer's work to this seek.
  std::uint64_t serial = core::begin_seek(shared, target);
  app.clock_started = false;
  if (app.media.send_demux) app.media.send_demux(core::DemuxSeek{target, serial});
}

void dispatch_command(PlayerApp& app, core::EventLoop& loop, const ipc::PlayerCommand& command) {
  core::PlayerShared& shared = *app.shared;
  std::visit(Overloaded{
                 [&](const cmd::Toggle&) { apply_pause(app, !shared.paused); },
                 [&](const cmd::Pause& c) { apply_pause(app, c.pause); },
                 [&](const cmd::Seek& c) { seek_to(app, core::playback_clock_now(shared, app.now()) + c.delta); },
                 [&](const cmd::SeekTo& c) { seek_to(app, c.target); },
                 [&](const cmd::Volume& c) {
                   // NaN compares false both ways and would pass a clamp untouched.
                   shared.volume = std::isnan(c.level) ? shared.volume.load() : std::clamp(c.level, 0.0f, 1.0f);
                 },
                 [&](const cmd::Mute& c) { shared.muted = c.on.value_or(!shared.muted); },
                 [&](const cmd::Fullscreen& c) { app.window.set_fullscreen(app, c.on.value_or(!app.fullscreen)); },
                 [&](const cmd::Pip& c) { app.window.set_pip(app, c.on.value_or(!app.pip)); },
                 [&](const cmd::Profile& c) { app.window.set_upscaler_profile(app, c.id); },
                 [&](const cmd::Framegen& c) {
                   if (c.enabled) app.framegen_enabled = *c.enabled;
                   if (c.engine) app.framegen_enabled = true;
                   if (c.mult) {
                     // Only 2 and 3 are possible: 1 becomes 2, and 5 becomes 3.
                     app.fg_mult = *c.mult < 3 ? 2 : 3;
                     app.framegen_enabled = true;
                   }
                   // An existing worker is kept, so repeating the command doesn't start a second
                   // one. An engine or multiplier switches generation on even if `enabled` was
                   // false.
                   if (app.framegen_enabled && !app.framegen.worker) {
                     app.framegen.worker = app.spawn_worker ? app.spawn_worker() : framegen::unavailable_worker();
                   } else if (!app.framegen_enabled) {
                     app.framegen.stop_worker();
                   }
                   app.framegen.reset();
                 },
                 [&](const cmd::Quit&) {
                   // Set before the demuxer is told to stop and the loop is left.
                   shared.stopping = true;
                   if (app.media.send_demux) app.media.send_demux(core::DemuxStop{});
                   loop.exit();
                 },
             },
             command);
}

}  // namespace korvel_player::native::app
