/*
 * Keeps the presets as a constant table and pairs them with shader texts read from disk. Rows
 * refer to shaders by name only, so a preset can be listed and looked up before any text is
 * loaded. ShaderStore::load tries each known name once and keeps what it could read.
 * profile_pass_count joins the two sides: it looks up a row's names in the store and parses the
 * texts it finds, anew on each call.
 */
#include "player/nn/catalogue.hpp"

#include "core/log.hpp"
#include "platform/files.hpp"
#include "player/nn/hook_parser.hpp"

namespace korvel_player::nn {

namespace {

using namespace std::string_view_literals;

// The rows below hold only spans, so the chains are named constants that live as long as the
// table. Where a chain has two names the restoring network stands first, since the order is the
// order of application.
constexpr std::array performance{"Anime4K_Upscale_CNN_x2_S"sv};
constexpr std::array denoise{"Anime4K_Upscale_Denoise_CNN_x2_S"sv};
constexpr std::array soft_light{"Anime4K_Restore_CNN_Soft_M"sv, "Anime4K_Upscale_CNN_x2_M"sv};
constexpr std::array balanced{"Anime4K_Restore_CNN_S"sv, "Anime4K_Upscale_CNN_x2_M"sv};
constexpr std::array quality{"Anime4K_Restore_CNN_M"sv, "Anime4K_Upscale_CNN_x2_M"sv};
constexpr std::array quality_l{"Anime4K_Restore_CNN_L"sv, "Anime4K_Upscale_CNN_x2_L"sv};
constexpr std::array denoise_vl{"Anime4K_Restore_CNN_VL"sv, "Anime4K_Upscale_Denoise_CNN_x2_VL"sv};
constexpr std::array hd_v3{"Anime4K_Restore_CNN_VL"sv, "Anime4K_Upscale_CNN_x2_VL"sv};
constexpr std::array ul{"Anime4K_Restore_CNN_UL"sv, "Anime4K_Upscale_CNN_x2_UL"sv};

// The size is written out: a tenth row would not compile, while taking a row away without lowering
// it would leave a row with an empty id at the end.
constexpr std::array<UpscalerProfile, 9> profiles{{
    {"performance", "Anime4K S", "Upscale CNN ×2 (S) - light, fine for weak GPUs", 2, performance},
    {"denoise", "Anime4K Denoise S", "Denoising Upscale CNN ×2 (S) - cleans noisy sources cheaply", 2, denoise},
    {"soft_light", "Anime4K Soft M + Upscale M", "Soft Restore CNN (M) then Upscale CNN ×2 (M) - keeps line thickness",
     2, soft_light},
    {"balanced", "Anime4K Restore S + Upscale M", "Restore CNN (S) then Upscale CNN ×2 (M)", 2, balanced},
    {"quality", "Anime4K Restore M + Upscale M", "Restore CNN (M) then Upscale CNN ×2 (M)", 2, quality},
    {"quality_l", "Anime4K Restore L + Upscale L",
     "Restore CNN (L) then Upscale CNN ×2 (L) - big nets, needs a decent GPU", 2, quality_l},
    {"denoise_vl", "Anime4K Restore VL + Denoise Upscale VL",
     "Restore CNN (VL) then denoising Upscale CNN ×2 (VL) - heavy, clean picture", 2, denoise_vl},
    {"animejanai_hd_v3", "Anime4K Restore VL + Upscale VL", "Heaviest chain (VL networks); needs a strong GPU", 2,
     hd_v3},
    {"animejanai_ul", "Anime4K Restore UL + Upscale UL", "Maximum UL networks - only for powerful GPUs", 2, ul},
}};

}  // namespace

std::span<const UpscalerProfile> upscaler_profiles() { return profiles; }

const UpscalerProfile* upscaler_profile(std::string_view id) {
  for (const auto& profile : profiles)
    if (profile.id == id) return &profile;
  return nullptr;
}

ShaderStore ShaderStore::load(const std::filesystem::path& folder) {
  ShaderStore store;
  for (std::string_view name : shader_names) {
    auto path = folder / (std::string(name) + ".glsl");
    auto text = korvel_platform::read_file(path, max_shader_bytes);
    if (!text) {
      korvel_core::log::logger("korvel_player::nn")->warn("shaders: read {}: {}", path.string(), text.error().full());
      continue;
    }
    // The outer result carries a read error, handled above; the optional inside it is empty for a
    // missing file.
    if (*text) store.texts_.emplace(std::string(name), std::move(**text));
  }
  return store;
}

std::optional<std::string_view> ShaderStore::source(std::string_view name) const {
  auto it = texts_.find(name);
  if (it == texts_.end()) return std::nullopt;
  // A view of the stored string, not a copy; put() with the same name replaces the text under it.
  return std::string_view(it->second);
}

std::size_t profile_pass_count(const UpscalerProfile& profile, const ShaderStore& store) {
  std::size_t count = 0;
  for (auto name : profile.shaders)
    if (auto text = store.source(name)) count += parse_hook_passes(*text).size();
  return count;
}

}  // namespace korvel_player::nn
