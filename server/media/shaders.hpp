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

#include "player/nn/catalogue.hpp"

namespace korvel_server::shaders {

// The pack's names and its reading live with the player's catalogue, shared by both.
using korvel_player::nn::shader_names;
using korvel_player::nn::ShaderStore;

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
