// Every change of the playback state goes through here, on the event-loop thread: commands from
// the control socket, keys, clicks and the on-screen controls.
#pragma once

#include "player/native/app/player.hpp"
#include "player/native/core/event_loop.hpp"
#include "player/native/ipc/command.hpp"

namespace korvel_player::native::app {

void dispatch_command(PlayerApp& app, core::EventLoop& loop, const ipc::PlayerCommand& command);

// Moves playback to `target` seconds: clamped to the stream, the clock and the audio ring reset,
// a new seek serial, and the demux thread told.
void seek_to(PlayerApp& app, double target);

}  // namespace korvel_player::native::app
