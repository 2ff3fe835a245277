#include "player/native/app/upscaler.hpp"

#include "core/log.hpp"
#include "player/gpu/readback.hpp"

namespace korvel_player::native::app {

namespace {

auto logger() { return korvel_core::log::logger("korvel_player::native::app"); }

}  // namespace

korvel_core::Status run_upscaler(gpu::GpuState& state, Upscaler& upscaler) {
  if (!upscaler.chain || !state.video_texture) return {};
  upscaler.output_current = false;  // until this run has succeeded: never a stale picture
  const auto& device = state.gpu;
  const auto& video = *state.video_texture;
  gpu::begin_error_scope(device);
  gpu::wgpu::CommandEncoderDescriptor descriptor;
  descriptor.label = gpu::view_of("nn");
  gpu::CommandEncoderHandle encoder(gpu::api().DeviceCreateCommandEncoder(device.device.get(), &descriptor));
  auto ran = gpu_nn::run_shader_chain(*upscaler.chain, device, encoder.get(), video.view.get(), video.width,
                                      video.height);
  if (ran) gpu::submit(device, std::move(encoder));
  auto scope = gpu::end_error_scope(device, "gpu");
  if (!ran) return std::unexpected(ran.error());
  if (!scope) return scope;
  std::lock_guard lock(device.events->mutex);
  if (device.events->lost) return korvel_core::failf("gpu: device lost: {}", *device.events->lost);
  upscaler.output_current = true;
  upscaler.last_failure.reset();
  return {};
}

std::optional<std::string> set_upscaler_profile(gpu::GpuState& state, const nn::ShaderStore& store,
                                                Upscaler& upscaler, std::string_view id) {
  if (id != "off") {
    auto built = gpu_nn::build_chain(state.gpu, store, id);
    if (!built) {
      // The chain in force, if any, stays in force; without one (the start's --profile) it is off.
      std::string text = fmt::format("upscaler `{}`: {}", id, built.error().full());
      logger()->warn("{}", text);
      if (!upscaler.chain) upscaler.current_profile = "off";
      return text;
    }
    upscaler.chain.reset();
    upscaler.chain = std::move(*built);
  } else {
    upscaler.chain.reset();
  }
  upscaler.output_current = false;
  upscaler.last_failure.reset();
  if (id != "off") upscaler.last_profile = std::string(id);
  upscaler.current_profile = std::string(id);
  // So that a paused picture shows the new profile at once.
  if (auto ran = run_upscaler(state, upscaler); !ran) return fmt::format("upscaler: {}", ran.error().message());
  return std::nullopt;
}

std::optional<std::string> upscale_new_frame(gpu::GpuState& state, Upscaler& upscaler) {
  auto ran = run_upscaler(state, upscaler);
  if (ran) return std::nullopt;
  // The chain stays: the frame is shown unscaled, and the next one tries again. A failure that
  // repeats frame after frame is logged once.
  std::string text = ran.error().full();
  if (upscaler.last_failure != text) logger()->warn("upscaler failed: {}", text);
  upscaler.last_failure = text;
  return fmt::format("upscaler: {}", text);
}

std::optional<gpu::SourceImage> upscaled_source(const Upscaler& upscaler) {
  if (!upscaler.chain || !upscaler.output_current) return std::nullopt;
  auto output = gpu_nn::final_output(*upscaler.chain);
  if (!output) return std::nullopt;
  return gpu::SourceImage{output->view, output->width, output->height};
}

std::pair<std::uint32_t, std::uint32_t> output_size(const gpu::GpuState& state, const Upscaler& upscaler) {
  if (auto source = upscaled_source(upscaler)) return {source->width, source->height};
  if (state.video_texture) return {state.video_texture->width, state.video_texture->height};
  return {0, 0};
}

}  // namespace korvel_player::native::app
