#include "player/native/app/window_layer.hpp"

#include <SDL2/SDL.h>

#include "core/log.hpp"
#include "platform/folders.hpp"
#include "player/native/app/player.hpp"
#include "player/native/input/dispatch.hpp"

namespace korvel_player::native::app {

namespace {

auto logger() { return korvel_core::log::logger("korvel_player::native::app"); }

VideoSize video_size(const PlayerApp& app) { return {app.media.width, app.media.height}; }

void sync_modes(PlayerApp& app) {
  app.fullscreen = app.window_layer->window.modes.fullscreen;
  app.pip = app.window_layer->window.modes.pip;
}

void apply_media_error(PlayerApp& app, std::optional<std::string> error) { app.shared->media_error.set(std::move(error)); }

void apply_profile(PlayerApp& app, const std::string& id) {
  auto& layer = *app.window_layer;
  apply_media_error(app, set_upscaler_profile(layer.window.gpu, layer.shaders, layer.upscaler, id));
  app.current_profile = layer.upscaler.current_profile;
  app.last_profile = layer.upscaler.last_profile;
}

WindowHooks window_hooks() {
  WindowHooks hooks;
  hooks.set_fullscreen = [](PlayerApp& app, bool on) {
    set_fullscreen(app.window_layer->window.window.get(), app.window_layer->window.modes, video_size(app), on);
    sync_modes(app);
  };
  hooks.set_pip = [](PlayerApp& app, bool on) {
    set_pip(app.window_layer->window.window.get(), app.window_layer->window.modes, video_size(app), on);
    sync_modes(app);
  };
  hooks.set_upscaler_profile = [](PlayerApp& app, const std::string& id) { apply_profile(app, id); };
  // SDL2 has no call that starts a move of the window; the mini window stays where it is.
  hooks.drag_window = [](PlayerApp&) {};
  return hooks;
}

void pump_events(PlayerApp& app, EventLoop& loop) {
  auto& layer = *app.window_layer;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    bool close = event.type == SDL_QUIT ||
                 (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
    if (close) {
      input::dispatch_command(app, loop, ipc::PlayerCommand{ipc::cmd::Quit{}});
      return;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      std::uint32_t w = 0, h = 0;
      window_pixel_size(layer.window.window.get(), w, h);
      gpu::configure_surface(layer.window.gpu, w, h);
    }
  }
}

void show_frame(PlayerApp& app, VideoFrame frame, bool paused, Clock::time_point now) {
  auto& layer = *app.window_layer;
  gpu::upload_video_texture(layer.window.gpu, frame.rgba, frame.width, frame.height);
  layer.last_shown_serial = frame.serial;
  layer.last_shown_pts = frame.pts;
  if (!app.clock_started) {
    app.clock_started = true;
    set_clock_running(*app.shared, !paused, now);
  }
  if (auto error = upscale_new_frame(layer.window.gpu, layer.upscaler)) {
    apply_media_error(app, std::move(error));
    app.current_profile = layer.upscaler.current_profile;
  }
  layer.fps.frame_presented();
}

}  // namespace

void open_player_window(PlayerApp& app, EventLoop& loop) {
  if (app.window_layer) return;
  auto created = create_window_and_gpu({app.options.title, app.options.mode, video_size(app)});
  if (!created) {
    app.fatal_error = std::move(created).error();
    loop.exit();
    return;
  }
  auto layer = std::make_shared<WindowLayer>();
  layer->window = std::move(*created);
  layer->shaders = nn::ShaderStore::load(korvel_platform::config_dir() / "shaders");
  layer->upscaler = Upscaler(app.current_profile);
  layer->upscaler.last_profile = app.last_profile;
  app.window_layer = std::move(layer);
  app.has_window = true;
  app.window = window_hooks();
  sync_modes(app);
  apply_profile(app, app.options.profile);
}

void redraw_window(PlayerApp& app, EventLoop& loop) {
  pump_events(app, loop);
  if (loop.exiting() || !app.window_layer) return;
  auto& layer = *app.window_layer;
  Clock::time_point now = app.now();
  PlayerShared& shared = *app.shared;
  PickInput in{playback_clock_now(shared, now), shared.seek_serial.load(), shared.paused.load(), app.clock_started,
               layer.last_shown_serial};
  if (layer.receive_frame) {
    if (auto frame = pick_frame<VideoFrame>(layer.pending_frame, layer.receive_frame, in))
      show_frame(app, std::move(*frame), in.paused, now);
  }
  auto presented = gpu::present(layer.window.gpu, upscaled_source(layer.upscaler), {});
  if (!presented) logger()->warn("present failed: {}", presented.error().full());
  layer.fps.tick(now);
  auto [w, h] = output_size(layer.window.gpu, layer.upscaler);
  app.present.gpu = layer.window.gpu.adapter_name;
  app.present.output_size = {w, h};
  app.present.passes = layer.upscaler.chain ? static_cast<std::uint32_t>(layer.upscaler.chain->passes.size()) : 0;
  app.present.fps = layer.fps.measured();
  periodic_refresh(app, now);
}

}  // namespace korvel_player::native::app
