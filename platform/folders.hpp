// Where the user's files live on this machine.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace korvel_platform {

// The user's profile (home) folder: $HOME when set and not empty, else the password database.
std::optional<std::filesystem::path> profile_dir();

// The configuration folder: $XDG_CONFIG_HOME/korvel when that is set, valid UTF-8 and not empty;
// else {profile}/.config/korvel; else ./.config/korvel. Computed anew on every call, never created.
std::filesystem::path config_dir();

// The folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// Our folder for the files of one run (the player's position and log files), which no other
// user may reach: $XDG_RUNTIME_DIR/korvel when that is set to an absolute path, else
// {temporary folder}/korvel-{uid}. Computed anew on every call, never created.
std::filesystem::path runtime_dir();
// The same folder, created with mode 0700 when missing. Refused when it is a link or not a
// folder, or another user's; the others' rights are taken away from one of ours.
korvel_core::Result<std::filesystem::path> private_runtime_dir();

// Appends `relative` after one separator, unless `base` is empty or already ends with one.
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view relative);

}  // namespace korvel_platform
