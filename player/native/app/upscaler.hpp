// The player's upscaler step: the active chain, the profile switch and one run per new frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "player/gpu/chain.hpp"
#include "player/gpu/present.hpp"
#include "player/gpu/state.hpp"
#include "player/nn/catalogue.hpp"

namespace korvel_player::native::app {

struct Upscaler {
  std::optional<gpu_nn::ShaderChain> chain;  // present while a profile other than "off" is in force
  std::string current_profile;               // in force now
  std::string last_profile;                  // the last one other than "off"
  bool output_current = false;               // the chain's output holds the frame on the texture
  std::optional<std::string> last_failure;   // of the runs since the last success, logged once

  // --profile sets both; "off" keeps "balanced" as the one to come back to.
  explicit Upscaler(std::string_view profile = "off")
      : current_profile(profile), last_profile(profile == "off" ? "balanced" : std::string(profile)) {}
};

// Runs the chain once on the video texture: records it into an encoder "nn", submits it and
// checks the device's errors for it. Without a chain or a video texture it does nothing.
korvel_core::Status run_upscaler(gpu::GpuState& state, Upscaler& upscaler);

// The profile switch. Returns what the shared media error becomes: none (cleared), or the text
// to set ("upscaler `{id}`: {error}" when the chain cannot be built, which keeps the chain and
// profile in force before; "upscaler: {error}" when its first run fails, which keeps the chain).
std::optional<std::string> set_upscaler_profile(gpu::GpuState& state, const nn::ShaderStore& store,
                                                Upscaler& upscaler, std::string_view id);

// After a frame was uploaded: runs the chain; a failure keeps the chain and gives the media
// error "upscaler: {error with causes}" (the frame is still shown, unscaled).
std::optional<std::string> upscale_new_frame(gpu::GpuState& state, Upscaler& upscaler);

// What present() shows in place of the video texture: the chain's output when its last run
// succeeded.
std::optional<gpu::SourceImage> upscaled_source(const Upscaler& upscaler);

// The status's output_size: the chain's output, else the video texture's size, else 0 x 0.
std::pair<std::uint32_t, std::uint32_t> output_size(const gpu::GpuState& state, const Upscaler& upscaler);

}  // namespace korvel_player::native::app
