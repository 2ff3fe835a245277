/*
 * Runs the player with a real window, supplied as a set of hooks that replace the headless ones.
 * The resumed hook opens the window and stores a WindowLayer in the app; until then the hooks fall
 * back to the headless behaviour or do nothing. After that, pump waits for SDL events, translates
 * them for the input handling and ends with a redraw. A redraw picks a due frame, uploads and
 * upscales it, adds interpolated frames, subtitles and controls, and presents when something
 * differs. The flag picture_changed carries that need from the places that alter the picture to
 * the redraw.
 */
#include "player/native/app/window_layer.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>

#include "core/log.hpp"
#include "platform/folders.hpp"
#include "player/native/app/player.hpp"
#include "player/native/app/window_drag.hpp"
#include "player/native/app/window_input.hpp"
#include "player/native/input/window_event.hpp"
#include "player/native/ui/controls_layout.hpp"

namespace korvel_player::native::app {

namespace {

namespace ev = input::ev;

auto logger() { return korvel_core::log::logger("korvel_player::native::app"); }

VideoSize video_size(const PlayerApp& app) { return {app.media.width, app.media.height}; }

// The window's modes are the source and the app's flags a copy, which the key handling and
// controls read. It has to run after a mode change, or Escape would act on the old mode. Needs an
// open window.
void sync_modes(PlayerApp& app) {
  app.fullscreen = app.window_layer->window.modes.fullscreen;
  app.pip = app.window_layer->window.modes.pip;
}

void apply_media_error(PlayerApp& app, std::optional<std::string> error) { app.shared->media_error.set(std::move(error)); }

// Needs an open window. The profile names are read back from the upscaler instead of taken from
// `id`, because a switch can be refused: if "balanced" is running and the new chain cannot be
// built, "balanced" stays in force and is what the app must show.
void apply_profile(PlayerApp& app, const std::string& id) {
  auto& layer = *app.window_layer;
  layer.picture_changed = true;
  apply_media_error(app, set_upscaler_profile(layer.window.gpu, layer.shaders, layer.upscaler, id));
  app.current_profile = layer.upscaler.current_profile;
  app.last_profile = layer.upscaler.last_profile;
}

// The SDL event a post from another thread pushes, so that a wait for window events returns.
Uint32 wake_event_type() {
  // Registered once and kept, so the event pushed by the wake callback and the one pump compares
  // against have the same type.
  static Uint32 type = SDL_RegisterEvents(1);
  return type;
}

void open_window(PlayerApp& app, core::EventLoop& loop) {
  // A repeated resume keeps the window that is already open.
  if (app.window_layer) return;
  auto created = create_window_and_gpu({app.options.title, app.options.mode, video_size(app)});
  if (!created) {
    // Without a window there is nothing to run: the error is left for the app and the loop ends.
    app.fatal_error = std::move(created).error();
    loop.exit();
    return;
  }
  auto layer = std::make_shared<WindowLayer>();
  layer->window = std::move(*created);
  layer->shaders = nn::ShaderStore::load(korvel_platform::config_dir() / "shaders");
  layer->upscaler = Upscaler(app.current_profile);
  // The constructor falls back to "balanced" when the current profile is "off"; the app's own
  // remembered profile replaces that.
  layer->upscaler.last_profile = app.last_profile;
  // A missing font is not fatal. The layer stays without one, and the subtitle drawing is then
  // given a null font.
  if (auto font = ui::UiFont::builtin()) layer->font = std::move(*font);
  else logger()->warn("subtitle font: {}", font.error().full());
  // The layer has to be in the app before the calls below, since sync_modes and apply_profile
  // reach the window through it.
  app.window_layer = std::move(layer);
  app.has_window = true;
  install_controls(app);
  sync_modes(app);
  Uint32 wake = wake_event_type();
  // May be called from another thread, which SDL_PushEvent allows. The type is captured by value,
  // so the callback holds no reference to this function's locals.
  loop.set_wake([wake] {
    SDL_Event event{};
    event.type = wake;
    SDL_PushEvent(&event);
  });
  // Comes last because building the chain needs the GPU device and the shader store set up above.
  apply_profile(app, app.options.profile);
}

input::NamedKey named_key(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return input::NamedKey::enter;
    case SDLK_SPACE: return input::NamedKey::space;
    case SDLK_LEFT: return input::NamedKey::left;
    case SDLK_RIGHT: return input::NamedKey::right;
    case SDLK_UP: return input::NamedKey::up;
    case SDLK_DOWN: return input::NamedKey::down;
    case SDLK_ESCAPE: return input::NamedKey::escape;
    default: return input::NamedKey::none;
  }
}

// Physical pixels per logical unit, taken from the width and used for both axes: 2560 pixels over
// 1280 units give 2.0. An unknown or zero width gives 1.0, which also avoids a division by zero.
double pixel_scale(SDL_Window* window) {
  int lw = 0, lh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window, &lw, &lh);
  SDL_GetWindowSizeInPixels(window, &pw, &ph);
  return lw > 0 && pw > 0 ? static_cast<double>(pw) / lw : 1.0;
}

// SDL's event as the input handling sees it; none for what it does not act on.
std::optional<input::WindowEvent> translate(const SDL_Event& event, SDL_Window* window) {
  switch (event.type) {
    case SDL_QUIT: return ev::CloseRequested{};
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) return ev::CloseRequested{};
      // SDL sends this for size changes made by the program as well as by the user. The size is
      // asked for again because the event holds logical units, while the surface needs pixels.
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        std::uint32_t w = 0, h = 0;
        window_pixel_size(window, w, h);
        return ev::Resized{w, h};
      }
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) return ev::RedrawRequested{};
      return std::nullopt;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      ev::Key key;
      key.named = named_key(event.key.keysym.sym);
      SDL_Keycode sym = event.key.keysym.sym;
      // Text is set for printable ASCII without a name. The space bar is printable too, but it
      // already has one. The symbol does not depend on Shift, so Shift+F arrives as "f".
      if (key.named == input::NamedKey::none && sym > 0 && sym < 128 && std::isprint(static_cast<int>(sym)))
        key.text = std::string(1, static_cast<char>(sym));
      key.pressed = event.type == SDL_KEYDOWN;
      key.repeat = event.key.repeat != 0;
      return key;
    }
    case SDL_MOUSEMOTION: {
      // SDL gives mouse positions in logical units; the controls are laid out in pixels.
      double scale = pixel_scale(window);
      return ev::CursorMoved{event.motion.x * scale, event.motion.y * scale};
    }
    case SDL_MOUSEWHEEL: {
      // The precise value keeps the fractions of a touchpad or fine wheel. A flipped direction is
      // turned back, so positive means up either way.
      double dy = event.wheel.preciseY;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
      return ev::Wheel{false, dy};
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.button != SDL_BUTTON_LEFT && event.button.button != SDL_BUTTON_RIGHT) return std::nullopt;
      return ev::MouseButton{event.button.button == SDL_BUTTON_LEFT, event.type == SDL_MOUSEBUTTONDOWN};
    default: return std::nullopt;
  }
}

void pump(PlayerApp& app, core::EventLoop& loop, core::Clock::time_point deadline) {
  // Without a window there are no SDL events to wait for, just posts from other threads or the
  // deadline.
  if (!app.window_layer) {
    loop.wait_for_post(deadline);
    return;
  }
  SDL_Window* window = app.window_layer->window.window.get();
  // Rounded up: a wake-up before the frame is due would only redraw nothing and wait again.
  auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - core::Clock::now()).count();
  SDL_Event event;
  // A deadline already passed gives 0, which makes this a plain poll; 3.2 ms left becomes 4.
  bool got = SDL_WaitEventTimeout(&event, static_cast<int>(std::max<long long>(remaining, 0))) != 0;
  while (got && !loop.exiting()) {
    // An exposed window has lost its contents. Without this mark the redraw would find the same
    // picture as before and skip the present.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED)
      app.window_layer->picture_changed = true;
    // The wake event has done its work by ending the wait, so it is not passed on.
    if (event.type != wake_event_type()) {
      if (auto translated = translate(event, window)) on_window_event(app, loop, *translated);
    }
    // A handler may have closed the window, and `window` would then point at a destroyed one.
    if (!app.window_layer) return;
    got = SDL_PollEvent(&event) != 0;
  }
  // Queued events are drained first, so a burst of mouse moves costs one redraw here instead of
  // one per move.
  if (!loop.exiting() && app.window_layer) on_window_event(app, loop, ev::RedrawRequested{});
}

void show_frame(PlayerApp& app, media::DecodedFrame frame, bool paused, core::Clock::time_point now) {
  auto& layer = *app.window_layer;
  // The upload has to come before the move below, which takes the pixels out of `frame`. Its size,
  // serial and time stay readable.
  gpu::upload_video_texture(layer.window.gpu, std::span<const std::uint8_t>(frame.pixels.data(), frame.pixels.size()),
                            frame.width, frame.height);
  // The frame's own buffer becomes frame A; the previous one goes back to the pixel pool.
  if (app.framegen_enabled) layer.last_frame_pixels = std::move(frame.pixels);
  app.last_shown_serial = frame.serial;
  layer.last_shown_pts = frame.pts;
  app.framegen.new_real_frame();
  layer.picture_changed = true;
  first_frame_shown(app, paused, now);
  // Runs after the upload because the chain reads the video texture. On failure upscaled_source
  // gives nothing, and the plain frame is presented.
  if (auto error = upscale_new_frame(layer.window.gpu, layer.upscaler)) {
    apply_media_error(app, std::move(error));
    app.current_profile = layer.upscaler.current_profile;
  }
  layer.fps.frame_presented();
}

// An interpolated frame goes on the video texture only when it has the texture's size. An upscaler
// failure here is only logged: the media error follows the real frames.
bool show_interpolated(PlayerApp& app, const framegen::RifeResult& result) {
  auto& state = app.window_layer->window.gpu;
  // The pixel count is checked as well, at 4 bytes each: 1920 x 1080 needs 8294400. The product is
  // computed in size_t, so large sizes do not wrap in 32 bits.
  if (!state.video_texture || state.video_texture->width != result.width ||
      state.video_texture->height != result.height ||
      result.pixels.size() != std::size_t{result.width} * result.height * 4)
    return false;
  gpu::upload_video_texture(state, std::span<const std::uint8_t>(result.pixels.data(), result.pixels.size()),
                            result.width, result.height);
  (void)upscale_new_frame(state, app.window_layer->upscaler);  // logged there, once while it repeats
  app.window_layer->picture_changed = true;  // an in-between frame is a new picture
  return true;
}

// After the real frame: the worker's in-between frames, shown through the same texture.
void interpolation_step(PlayerApp& app, const PickInput& in) {
  auto& layer = *app.window_layer;
  framegen::StepInput step{app.framegen_enabled, app.fg_mult, in.paused, app.clock_started, in.clock, in.serial, {}};
  step.pair.last_frame_pixels = layer.last_frame_pixels;
  step.pair.last_shown_pts = layer.last_shown_pts;
  // The next frame is lent as a view, not taken: it stays in pending_frame for pick_frame, and
  // must remain untouched until framegen_step returns.
  if (const auto& next = app.pending_frame)
    step.pair.pending_frame = framegen::RealPair::Next{
        std::span<const std::uint8_t>(next->pixels.data(), next->pixels.size()), next->width, next->height,
        next->pts, next->serial};
  int shown = framegen::framegen_step(app.framegen, step,
                                      [&app](const framegen::RifeResult& r) { return show_interpolated(app, r); });
  // In-between frames count towards the measured rate just like real ones.
  for (int i = 0; i < shown; ++i) layer.fps.frame_presented();
}

// The current cue's layer over the whole window, supersampled; redrawn only when its key changes.
std::optional<gpu::LayerDraw> subtitle_layer(PlayerApp& app, double clock, float reserved_bottom) {
  auto& layer = *app.window_layer;
  auto& state = layer.window.gpu;
  if (!app.subtitles || !state.video_texture) return std::nullopt;
  auto lines = ui::current_cue(*app.subtitles, clock);
  if (!lines) return std::nullopt;
  std::uint32_t W = state.config.width, H = state.config.height;
  // An empty surface has no room for text, so nothing is drawn for it.
  if (W == 0 || H == 0) return std::nullopt;
  std::uint32_t factor = ui::supersampling_factor(state.adapter_name, W, H);
  std::uint32_t lw = ui::layer_side(factor, W), lh = ui::layer_side(factor, H);
  // The area the video fills inside the window, passed on so the text can be placed relative to
  // the picture instead of any bars around it.
  auto video = gpu::display_rect(static_cast<float>(W), static_cast<float>(H),
                                 static_cast<float>(state.video_texture->width),
                                 static_cast<float>(state.video_texture->height));
  ui::DisplayRect rect{video.x0, video.y0, video.dw, video.dh};
  // True means the layer was drawn anew and must be uploaded. Otherwise the texture from an
  // earlier redraw is used again.
  if (ui::draw_subtitle_layer(layer.font ? &*layer.font : nullptr, *lines, lw, lh, factor, rect, layer.subtitle,
                              reserved_bottom)) {
    gpu::upload_rgba_texture(state, layer.subtitle_texture, "subs",
                             std::span<const std::uint8_t>(layer.subtitle.pixels.data(), layer.subtitle.pixels.size()),
                             lw, lh);
    // New text may sit in the same texture at the same size, which the layer comparison in redraw
    // would not notice.
    layer.picture_changed = true;
  }
  if (!layer.subtitle_texture) return std::nullopt;
  return gpu::whole_surface_layer(*layer.subtitle_texture, W, H, state.subs_u.get());
}

void redraw(PlayerApp& app) {
  if (!app.window_layer) return;
  auto& layer = *app.window_layer;
  ++layer.redraws;
  // One time for the whole redraw, so frame, interpolation, cue and controls agree on the moment
  // shown.
  core::Clock::time_point now = app.now();
  PickInput in = pick_input(app, now);
  if (app.media.take_frame) {
    if (auto frame = pick_frame<media::DecodedFrame>(app.pending_frame, app.media.take_frame, in, &layer.late_frames)) {
      show_frame(app, std::move(*frame), in.paused, now);
      ++layer.shown_frames;
    }
  }
  // After the real frame, so that interpolation works from the frame now on the texture and the
  // one pending after it.
  interpolation_step(app, in);
  std::vector<gpu::LayerDraw> layers;
  // While the controls show, the bottom cue rises above their bar.
  auto controls = controls_layer(app, in.clock);
  // The controls are built before the subtitles because their height is needed here, yet they
  // follow them in the list of layers.
  float reserved = controls ? static_cast<float>(ui::controls_bar_height(app.pip)) : 0.0f;
  if (auto subtitle = subtitle_layer(app, in.clock, reserved)) layers.push_back(*subtitle);
  if (controls) layers.push_back(*controls);
  std::vector<std::pair<gpu::SourceImage, float>> shown;
  for (const auto& l : layers) shown.emplace_back(l.image, l.opacity);
  auto same = [](const auto& a, const auto& b) {
    return a.first.view == b.first.view && a.first.width == b.first.width && a.first.height == b.first.height &&
           a.second == b.second;
  };
  // Layers are compared by view, size and opacity, in order. A fade from 1.0 to 0.9 is enough to
  // present again, while a paused picture with steady layers costs no present.
  bool unchanged = !layer.picture_changed &&
                   std::equal(shown.begin(), shown.end(), layer.presented_layers.begin(), layer.presented_layers.end(), same);
  if (!unchanged) {
    auto presented = gpu::present(layer.window.gpu, upscaled_source(layer.upscaler), layers);
    if (!presented) logger()->warn("present failed: {}", presented.error().full());
    // Until a present went through, the next redraw tries again.
    layer.picture_changed = !presented || *presented != gpu::PresentOutcome::presented;
    if (!layer.picture_changed) {
      ++layer.presents;
      // The sound starts with the first picture on screen, not with the window's making.
      if (app.clock_started) core::release_audio_hold(*app.shared);
    }
    // Stored even after a failed present; picture_changed is still set then, so the next redraw
    // presents regardless of this comparison.
    layer.presented_layers = std::move(shown);
  }
  // Ticks on redraws without a present too, so the measured rate can follow a picture that has
  // stopped.
  layer.fps.tick(now);
  auto [w, h] = output_size(layer.window.gpu, layer.upscaler);
  app.present.gpu = layer.window.gpu.adapter_name;
  app.present.output_size = {w, h};
  app.present.passes = layer.upscaler.chain ? static_cast<std::uint32_t>(layer.upscaler.chain->passes.size()) : 0;
  app.present.fps = layer.fps.measured();
  periodic_refresh(app, now);
}

}  // namespace

WindowHooks player_window_hooks() {
  WindowHooks hooks = headless_window_hooks();
  // A separate copy for the lambdas to capture: the entries of `hooks` are replaced below, and the
  // fallback must still reach the headless versions.
  auto headless = hooks;
  hooks.set_fullscreen = [headless](PlayerApp& app, bool on) {
    if (!app.window_layer) return headless.set_fullscreen(app, on);
    set_fullscreen(app.window_layer->window.window.get(), app.window_layer->window.modes, video_size(app), on);
    sync_modes(app);
    // The mode change may leave frame and layers the same, so the present is asked for explicitly.
    app.window_layer->picture_changed = true;
  };
  hooks.set_pip = [headless](PlayerApp& app, bool on) {
    if (!app.window_layer) return headless.set_pip(app, on);
    set_pip(app.window_layer->window.window.get(), app.window_layer->window.modes, video_size(app), on);
    sync_modes(app);
    app.window_layer->picture_changed = true;
  };
  hooks.set_upscaler_profile = [](PlayerApp& app, const std::string& id) {
    // Without the GPU state the id is not remembered: the window applies --profile once it exists.
    if (app.window_layer) apply_profile(app, id);
  };
  // A move that cannot start (not X11, a manager without the request) is ignored.
  hooks.drag_window = [](PlayerApp& app) {
    if (app.window_layer) (void)start_window_drag(app.window_layer->window.window.get());
  };
  hooks.resized = [](PlayerApp& app, std::uint32_t w, std::uint32_t h) {
    if (!app.window_layer) return;
    // A reconfigured surface starts without the old picture, hence the mark for a new present.
    gpu::configure_surface(app.window_layer->window.gpu, w, h);
    app.window_layer->picture_changed = true;
  };
  hooks.redraw = [](PlayerApp& app) { redraw(app); };
  hooks.inner_size = [](const PlayerApp& app) -> std::pair<std::uint32_t, std::uint32_t> {
    // 0 x 0 means there is no window; an open one reports at least 1 x 1.
    if (!app.window_layer) return {0, 0};
    std::uint32_t w = 0, h = 0;
    window_pixel_size(app.window_layer->window.window.get(), w, h);
    return {w, h};
  };
  hooks.resumed = [](PlayerApp& app, core::EventLoop& loop) { open_window(app, loop); };
  hooks.pump = [](PlayerApp& app, core::EventLoop& loop, core::Clock::time_point deadline) { pump(app, loop, deadline); };
  return hooks;
}

}  // namespace korvel_player::native::app
