// The player process: its event-loop record, its start order, the loop and the exit path.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "player/native/app/default_ports.hpp"
#include "player/native/app/frame_pick.hpp"
#include "player/native/app/options.hpp"
#include "player/native/core/event_loop.hpp"
#include "player/native/core/media_port.hpp"
#include "player/native/core/shared.hpp"
#include "player/native/framegen/schedule.hpp"
#include "player/native/input/ui_action.hpp"
#include "player/native/subtitles/subtitles.hpp"

namespace korvel_player::native::app {

struct PlayerApp;
struct WindowLayer;

// What the window layer does for the commands that need a window. Without a window each only
// records the state it asks for, so the status tells the truth.
struct WindowHooks {
  std::function<void(PlayerApp&, bool)> set_fullscreen;
  std::function<void(PlayerApp&, bool)> set_pip;
  std::function<void(PlayerApp&, const std::string&)> set_upscaler_profile;
  std::function<void(PlayerApp&)> drag_window;  // the system's window move, in the mini window
  std::function<void(PlayerApp&, std::uint32_t, std::uint32_t)> resized;  // physical pixels, both non-zero
  std::function<void(PlayerApp&)> redraw;
  // The window's inner size in physical pixels; (0, 0) without a window.
  std::function<std::pair<std::uint32_t, std::uint32_t>(const PlayerApp&)> inner_size;
  // Once, when the loop starts: where the window and its GPU state are made.
  std::function<void(PlayerApp&, core::EventLoop&)> resumed;
  // Waits for window events until the deadline or a posted command (the layer sets the loop's
  // wake-up so a post interrupts its wait), handles them, and asks for a redraw while a window
  // exists. Empty: the loop waits for commands alone.
  std::function<void(PlayerApp&, core::EventLoop&, core::Clock::time_point deadline)> pump;
};
WindowHooks headless_window_hooks();

// What the renderer reports about presentation, for the status.
struct PresentInfo {
  std::string gpu;                               // the adapter's name
  std::array<std::uint32_t, 2> output_size{0, 0};  // the upscaler's output, else the video texture
  std::uint32_t passes = 0;                      // of the active upscaler chain
  float fps = 0.0f;                              // presented frames per second
};

// Owned by the event-loop thread alone; other threads reach the player through PlayerShared.
struct PlayerApp {
  PlayerOptions options;
  core::MediaHandles media;
  std::optional<core::EventLoopProxy> proxy;
  std::optional<core::AudioOutput> audio;
  std::string current_profile;  // the upscaler profile in force
  std::string last_profile;     // the last one other than "off", for the toggle key
  PresentInfo present;
  core::Clock::time_point last_input;
  core::Clock::time_point last_click;  // 5 s before start: the first click is never a double click
  core::Clock::time_point fps_window_start;
  core::Clock::time_point last_pos_write;
  core::Clock::time_point last_seek;  // 5 s before start: the first repeated seek key is carried out
  double cursor_x = 0;  // physical pixels
  double cursor_y = 0;
  core::SharedHandle shared;
  subtitles::SubtitleSlotHandle subtitles;  // loading until the track (if any) has been fetched
  bool has_window = false;
  std::shared_ptr<WindowLayer> window_layer;  // the window and its GPU state, once created
  std::optional<korvel_core::Error> fatal_error;  // a window or GPU failure; returned by the run
  std::uint32_t fg_mult = 2;
  bool clock_started = false;  // the first frame after start or seek has been shown
  std::optional<media::DecodedFrame> pending_frame;  // taken from the queue, not yet due
  std::uint64_t last_shown_serial = 0;
  bool fullscreen = false;
  bool pip = false;
  bool framegen_enabled = false;
  bool settings_open = false;
  framegen::FramegenState framegen;  // the worker handle, its job in flight and counters
  WindowHooks window = headless_window_hooks();
  // Starts the interpolation worker (its thread "rife-worker").
  std::function<std::unique_ptr<framegen::FramegenWorker>()> spawn_worker;
  // The on-screen controls' hit test; empty when their font could not be read (then clicks never
  // reach the controls).
  std::function<std::optional<input::UiAction>(const input::ControlState&)> hit_test;
  std::function<core::Clock::time_point()> now = [] { return core::Clock::now(); };
};

// The profile pair a `--profile` value starts with: (current, last other than "off").
std::pair<std::string, std::string> initial_profiles(const std::string& profile);

// A new record for the options, its instants taken from `now`.
PlayerApp make_player_app(PlayerOptions options, core::SharedHandle shared, core::Clock::time_point now);

// Replaces the status snapshot from the app and the shared record.
void refresh_status(PlayerApp& app, core::Clock::time_point now);
// At most every 100 ms: the position file (the clock clamped to the duration) and the status.
void periodic_refresh(PlayerApp& app, core::Clock::time_point now);

// What a redraw's frame pick reads, at `now`.
PickInput pick_input(PlayerApp& app, core::Clock::time_point now);
// After a frame was shown: the first after start or a seek starts the wall clock.
void first_frame_shown(PlayerApp& app, bool paused, core::Clock::time_point now);

// Without a window: takes the frames that have come due by the clock, as the renderer would, so
// the pipeline keeps moving, and starts the clock at the first one after start or a seek (and
// lets the sound go).
void take_due_frames(PlayerApp& app);

// Runs the loop until a quit: commands in the order posted, and, with no window to redraw, the
// periodic refresh; the loop wakes when the next frame is due, every 40 ms while paused.
void run_event_loop(PlayerApp& app, core::EventLoop& loop);

// The whole player on the calling thread: start, loop, exit path with the final position file.
korvel_core::Status run_native_player(PlayerOptions options, const core::PlayerPorts& ports = default_player_ports());

}  // namespace korvel_player::native::app
