// Where the user's files live on this machine.
#pragma once

#include <filesystem>
#include <optional>

namespace korvel_platform {

// The user's profile (home) folder: $HOME when set and not empty, else the password database.
std::optional<std::filesystem::path> profile_dir();

// The configuration folder: $XDG_CONFIG_HOME/korvel when that is set, valid UTF-8 and not empty;
// else {profile}/.config/korvel; else ./.config/korvel. Computed anew on every call, never created.
std::filesystem::path config_dir();

// The folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// Appends `relative` after one separator, unless `base` is empty or already ends with one.
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view relative);

}  // namespace korvel_platform
