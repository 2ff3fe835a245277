// Keys, the wheel, clicks and the window's own events, turned into commands or acted on at once.
#pragma once

#include "player/native/app/event_loop.hpp"
#include "player/native/app/player.hpp"
#include "player/native/input/ui_action.hpp"
#include "player/native/input/window_event.hpp"

namespace korvel_player::native::input {

void on_window_event(app::PlayerApp& app, app::EventLoop& loop, const WindowEvent& event);

// Carries out what a click on the controls asked for.
void run_ui_action(app::PlayerApp& app, app::EventLoop& loop, const UiAction& action);

// The state the controls' hit test sees now, `visible` as given.
ControlState control_state(const app::PlayerApp& app, bool visible, app::Clock::time_point now);

}  // namespace korvel_player::native::input
