// The Anime4K hook shaders by name and the nine upscaler profiles built from them: the one
// table the server's upscaler answers and the native player's chain both read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvel_player::nn {

// The twenty shaders of the pack, by the names the profiles and the page use.
inline constexpr std::array<std::string_view, 20> shader_names = {
    "Anime4K_Restore_CNN_S",           "Anime4K_Restore_CNN_M",           "Anime4K_Restore_CNN_L",
    "Anime4K_Restore_CNN_VL",          "Anime4K_Restore_CNN_UL",          "Anime4K_Restore_CNN_Soft_S",
    "Anime4K_Restore_CNN_Soft_M",      "Anime4K_Restore_CNN_Soft_L",      "Anime4K_Restore_CNN_Soft_VL",
    "Anime4K_Restore_CNN_Soft_UL",     "Anime4K_Upscale_CNN_x2_S",        "Anime4K_Upscale_CNN_x2_M",
    "Anime4K_Upscale_CNN_x2_L",        "Anime4K_Upscale_CNN_x2_VL",       "Anime4K_Upscale_CNN_x2_UL",
    "Anime4K_Upscale_Denoise_CNN_x2_S", "Anime4K_Upscale_Denoise_CNN_x2_M", "Anime4K_Upscale_Denoise_CNN_x2_L",
    "Anime4K_Upscale_Denoise_CNN_x2_VL", "Anime4K_Upscale_Denoise_CNN_x2_UL",
};

struct UpscalerProfile {
  std::string_view id;
  std::string_view label;
  std::string_view description;
  std::uint32_t scale;                        // every preset ends with one x2 network
  std::span<const std::string_view> shaders;  // the chain, first applied first
};

// The nine presets, in the order they are offered.
std::span<const UpscalerProfile> upscaler_profiles();

// The row with exactly this id; "off" and anything else the table does not hold give none.
const UpscalerProfile* upscaler_profile(std::string_view id);

// The largest shader file the pack may hold. The real ones stay below 320 KB; the GPU's compiler
// spends gigabytes on a few megabytes of text.
inline constexpr std::size_t max_shader_bytes = 4 * 1024 * 1024;

// The pack's texts, read from a folder (the pack is distributed apart from the program).
class ShaderStore {
 public:
  // Reads "{folder}/{name}.glsl" for each of the twenty names. A missing file leaves its name
  // out quietly; one that cannot be read, or is larger than `max_shader_bytes`, is logged and
  // left out.
  static ShaderStore load(const std::filesystem::path& folder);

  // The text of a shader of the twenty; names match exactly. Valid while the store is.
  std::optional<std::string_view> source(std::string_view name) const;
  std::size_t size() const noexcept { return texts_.size(); }
  void put(std::string name, std::string text) { texts_.insert_or_assign(std::move(name), std::move(text)); }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

// The number of passes of a profile: the passes of each of its shaders in `store`, a shader
// without a text adding 0.
std::size_t profile_pass_count(const UpscalerProfile& profile, const ShaderStore& store);

}  // namespace korvel_player::nn
