// Keys, the wheel, clicks and the window's own events, turned into commands or acted on at once.
#pragma once

#include "player/native/app/player.hpp"
#include "player/native/core/event_loop.hpp"
#include "player/native/input/ui_action.hpp"
#include "player/native/input/window_event.hpp"

namespace korvel_player::native::app {

void on_window_event(PlayerApp& app, core::EventLoop& loop, const input::WindowEvent& event);

// Carries out what a click on the controls asked for.
void run_ui_action(PlayerApp& app, core::EventLoop& loop, const input::UiAction& action);

// The state the controls' hit test sees now, `visible` as given.
input::ControlState control_state(const PlayerApp& app, bool visible, core::Clock::time_point now);

}  // namespace korvel_player::native::app
