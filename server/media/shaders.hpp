// The upscaler's hook shaders (the Anime4K pack, distributed apart from the program): read once
// at start from the folder "shaders" in the configuration folder, one "{name}.glsl" per name,
// and kept in memory for the life of the process.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel_server::shaders {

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

class ShaderStore {
 public:
  // Reads "{folder}/{name}.glsl" for each of the twenty names. A missing file leaves its name
  // out quietly; one that cannot be read is logged ("shaders: read {path}: {error}") and left out.
  static ShaderStore load(const std::filesystem::path& folder);

  // The text of a shader of the twenty, as stored; names match exactly. Valid while the store is.
  std::optional<std::string_view> source(std::string_view name) const;
  std::size_t size() const noexcept { return texts_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

// The folder the pack is read from: "shaders" in the configuration folder.
std::filesystem::path shader_dir();

// The store in use: empty until install(). Start-up installs the loaded one before any thread
// serves; every installed store is kept for the life of the process, so texts handed out stay
// valid.
const ShaderStore& current();
void install(ShaderStore store);

// current().source(name)
std::optional<std::string_view> shader_source(std::string_view name);

}  // namespace korvel_server::shaders
