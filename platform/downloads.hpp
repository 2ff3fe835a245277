// The user's Downloads folder, as the desktop's user-dirs settings name it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvel_platform {

// First that gives a folder: $XDG_DOWNLOAD_DIR when set to an absolute path; the
// XDG_DOWNLOAD_DIR entry of user-dirs.dirs in the user's configuration folder ($XDG_CONFIG_HOME,
// else {profile}/.config); {profile}/Downloads. None without a profile folder. Computed anew on
// every call, never created.
std::optional<std::filesystem::path> downloads_dir();

// The XDG_DOWNLOAD_DIR value of a user-dirs.dirs text, "$HOME" expanded to `home`; the last
// entry wins. None when there is no usable entry (a relative path, "$HOME" without a home).
std::optional<std::filesystem::path> user_dirs_download(std::string_view text,
                                                        const std::optional<std::filesystem::path>& home);

}  // namespace korvel_platform
