/*
 * Decides what keys, clicks, the wheel and window events do to the player. Events enter through
 * on_window_event; most outcomes leave as commands to dispatch_command, while volume steps, the
 * settings panel and profile switches act directly. A click is first tested against the controls,
 * using a snapshot from control_state, and falls back to the picture's own click actions. The
 * times of the last input, click and seek in PlayerApp link the events: they decide whether
 * controls can be hit, what is a double click and which key repeats count.
 */
#include "player/native/app/window_input.hpp"

#include <algorithm>

#include "player/native/app/dispatch.hpp"
#include "player/native/input/overloaded.hpp"

namespace korvel_player::native::app {

namespace {

using namespace std::chrono_literals;
namespace cmd = ipc::cmd;
// The input records; `ui` here is the controls' actions, not the drawing folder.
namespace ev = input::ev;
namespace ui = input::ui;
using input::ControlState;
using input::NamedKey;
using input::Overloaded;
using input::UiAction;
using input::WindowEvent;

constexpr auto seek_repeat_interval = 250ms;
constexpr auto controls_visible_for = 2500ms;
constexpr auto double_click_within = 350ms;
constexpr float volume_step = 0.05f;
constexpr double wheel_pixels_per_step = 40.0;

// One step is 0.05 of the full range, and the result is held within 0 and 1: 0.98 plus one step
// gives 1.03, stored as 1.0. The mute flag is left as it is.
void step_volume(core::PlayerShared& shared, double steps) {
  float next = shared.volume + static_cast<float>(volume_step * steps);
  shared.volume = std::clamp(next, 0.0f, 1.0f);
}

// The key as the shortcuts see it: a named key, or one ASCII character in lower case.
struct Logical {
  NamedKey named = NamedKey::none;
  char ch = 0;
};
// A named key wins over its text. Text of several bytes or outside ASCII gives an empty result,
// which matches no shortcut; "F" becomes 'f'.
Logical logical_key(const ev::Key& key) {
  if (key.named != NamedKey::none) return {key.named, 0};
  if (key.text.size() != 1 || static_cast<unsigned char>(key.text[0]) >= 0x80) return {};
  char c = key.text[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return {NamedKey::none, c};
}

void on_key(PlayerApp& app, core::EventLoop& loop, const ev::Key& key) {
  if (!key.pressed) return;
  const auto now = app.now();
  // Counts as input even when the key has no shortcut or the repeat is dropped below.
  app.last_input = now;
  const Logical k = logical_key(key);
  const bool seek_key = k.named == NamedKey::left || k.named == NamedKey::right || k.ch == 'j' || k.ch == 'l';
  const bool volume_key = k.named == NamedKey::up || k.named == NamedKey::down;
  // Held volume keys repeat freely. A held seek key passes once 250 ms have gone by since
  // last_seek, so a repeat after 100 ms is dropped. Other keys ignore repeats, or holding 'f'
  // would flip fullscreen back and forth.
  if (key.repeat && !volume_key && !(seek_key && now - app.last_seek >= seek_repeat_interval)) return;

  switch (k.named) {
    case NamedKey::enter: return dispatch_command(app, loop, cmd::Fullscreen{});
    case NamedKey::space: return dispatch_command(app, loop, cmd::Toggle{});
    case NamedKey::left: return dispatch_command(app, loop, cmd::Seek{-5});
    case NamedKey::right: return dispatch_command(app, loop, cmd::Seek{+5});
    case NamedKey::up: return step_volume(*app.shared, +1);
    case NamedKey::down: return step_volume(*app.shared, -1);
    case NamedKey::escape:
      // Fullscreen is left before picture-in-picture, so one press undoes one mode at most.
      if (app.fullscreen) return app.window.set_fullscreen(app, false);
      if (app.pip) return app.window.set_pip(app, false);
      return;
    case NamedKey::none: break;
  }
  switch (k.ch) {
    case 'f': return dispatch_command(app, loop, cmd::Fullscreen{});
    case 'j': return dispatch_command(app, loop, cmd::Seek{-10});
    case 'l': return dispatch_command(app, loop, cmd::Seek{+10});
    case 'm': return dispatch_command(app, loop, cmd::Mute{});
    case 'p': return dispatch_command(app, loop, cmd::Pip{});
    case 'q': return dispatch_command(app, loop, cmd::Quit{});
    // Switches between "off" and the last profile that was in use.
    case 'u': return app.window.set_upscaler_profile(app, app.current_profile == "off" ? app.last_profile : "off");
    default: return;
  }
}

void on_click(PlayerApp& app, core::EventLoop& loop) {
  const auto now = app.now();
  // Read before it is overwritten: visibility depends on the input before this click. Measured
  // against the click itself, the controls would count as visible every time.
  const auto previous = app.last_input;
  app.last_input = now;
  const bool visible = now - previous < controls_visible_for;
  // With the last input 3 s ago, a click during playback skips the controls and acts on the
  // picture. While paused the controls can be hit however old the last input is.
  if ((visible || app.shared->paused) && app.hit_test) {
    if (auto action = app.hit_test(control_state(app, visible, now))) {
      run_ui_action(app, loop, *action);
      app.last_click = now;
      return;
    }
    if (app.settings_open) {
      app.settings_open = false;  // a click beside the open panel only closes it
      app.last_click = now;
      return;
    }
  }
  // A single click acts at once, without waiting to see whether a second one follows within 350
  // ms.
  if (now - app.last_click < double_click_within) {
    dispatch_command(app, loop, cmd::Fullscreen{});
  } else if (app.pip) {
    // The mini window has no title bar, so a click on its picture moves it instead of toggling
    // playback.
    app.window.drag_window(app);
  } else {
    dispatch_command(app, loop, cmd::Toggle{});
  }
  app.last_click = now;
}

}  // namespace

ControlState control_state(const PlayerApp& app, bool visible, core::Clock::time_point now) {
  const core::PlayerShared& shared = *app.shared;
  ControlState s;
  s.volume = shared.volume;
  s.muted = shared.muted;
  s.fullscreen = app.fullscreen;
  s.pip = app.pip;
  s.profile = app.current_profile;
  s.title = app.options.title;
  s.cursor_x = app.cursor_x;
  s.cursor_y = app.cursor_y;
  // In physical pixels, the same unit as the cursor position, so that the hit test can compare the
  // two.
  std::tie(s.width, s.height) = app.window.inner_size(app);
  // The running clock can pass the end of the video, hence the clamp to its duration.
  s.position = core::clamp_to_duration(core::playback_clock_now(*app.shared, now), shared.duration);
  s.duration = shared.duration;
  // A skip range needs both ends in order; a start of 90 with an end of 90 gives none.
  if (app.options.skip_start && app.options.skip_end && *app.options.skip_start < *app.options.skip_end)
    s.skip = std::pair(*app.options.skip_start, *app.options.skip_end);
  s.episode_index = app.options.episode_index;
  s.episode_count = app.options.episode_count;
  s.settings_open = app.settings_open;
  s.framegen_enabled = app.framegen_enabled;
  s.framegen_mult = app.fg_mult;
  s.framegen_status = framegen::framegen_status_text(app.framegen, app.framegen_enabled, app.fg_mult);
  s.framegen_active = app.shared->status.with([](const ipc::PlayerStatus& st) { return st.framegen; });
  s.paused = shared.paused;
  s.visible = visible;
  return s;
}

void run_ui_action(PlayerApp& app, core::EventLoop& loop, const UiAction& action) {
  std::visit(Overloaded{
                 [&](const ui::TogglePlay&) { dispatch_command(app, loop, cmd::Toggle{}); },
                 [&](const ui::SeekBy& a) { dispatch_command(app, loop, cmd::Seek{a.seconds}); },
                 [&](const ui::SeekTo& a) { dispatch_command(app, loop, cmd::SeekTo{a.seconds}); },
                 [&](const ui::ToggleMute&) { dispatch_command(app, loop, cmd::Mute{}); },
                 [&](const ui::SetVolume& a) { dispatch_command(app, loop, cmd::Volume{a.level}); },
                 [&](const ui::ToggleSettings&) { app.settings_open = !app.settings_open; },
                 [&](const ui::SelectProfile& a) {
                   app.window.set_upscaler_profile(app, a.id);
                   app.settings_open = false;
                 },
                 [&](const ui::ToggleFramegen&) {
                   dispatch_command(app, loop, cmd::Framegen{!app.framegen_enabled, std::nullopt, std::nullopt});
                   app.settings_open = false;
                 },
                 [&](const ui::SetFramegenMult& a) {
                   // Picking a multiplier also turns frame generation on, and the panel stays
                   // open, unlike after the two choices above.
                   dispatch_command(app, loop, cmd::Framegen{true, std::nullopt, a.mult});
                 },
                 [&](const ui::ToggleFullscreen&) { dispatch_command(app, loop, cmd::Fullscreen{}); },
                 [&](const ui::TogglePip&) { dispatch_command(app, loop, cmd::Pip{}); },
                 [&](const ui::Close&) { dispatch_command(app, loop, cmd::Quit{}); },
                 [&](const ui::PrevEpisode&) { app.shared->episode_request.set("prev"); },
                 [&](const ui::NextEpisode&) { app.shared->episode_request.set("next"); },
             },
             action);
}

void on_window_event(PlayerApp& app, core::EventLoop& loop, const WindowEvent& event) {
  std::visit(Overloaded{
                 [&](const ev::Resized& e) {
                   // An empty side is dropped, since a GPU surface cannot be configured with it.
                   if (e.width != 0 && e.height != 0) app.window.resized(app, e.width, e.height);
                 },
                 [&](const ev::CloseRequested&) { dispatch_command(app, loop, cmd::Quit{}); },
                 [&](const ev::Key& e) { on_key(app, loop, e); },
                 [&](const ev::CursorMoved& e) {
                   // Kept for later clicks: a button event carries no position, so the hit test
                   // uses the last move.
                   app.cursor_x = e.x;
                   app.cursor_y = e.y;
                   app.last_input = app.now();
                 },
                 [&](const ev::Wheel& e) {
                   // Pixel scrolling is converted to steps: 80 pixels make 2 steps, or 0.10 of
                   // volume. Line scrolling already counts in steps.
                   step_volume(*app.shared, e.pixels ? e.dy / wheel_pixels_per_step : e.dy);
                 },
                 [&](const ev::MouseButton& e) {
                   if (e.left && e.pressed) on_click(app, loop);
                 },
                 [&](const ev::RedrawRequested&) { app.window.redraw(app); },
                 [&](const ev::Other&) {},
             },
             event);
}

}  // namespace korvel_player::native::app
