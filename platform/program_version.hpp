// The program's version as its files hold it: the executable and each module carry the text
// "korvel-version:" followed by the version they were built as, so that the version of a file
// can be read without running it (a module before it is loaded, a downloaded update before it
// is installed).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

// The version of this build, for the markers ("0.2.7").
#define KORVEL_VERSION_TEXT "0.2.7"
// A marker for a file's data, as the modules define theirs.
#define KORVEL_VERSION_MARKER "korvel-version:" KORVEL_VERSION_TEXT

namespace korvel_platform {

inline constexpr std::string_view version_marker_prefix = "korvel-version:";

// This program's version, read from the executable's own marker at run time.
std::string_view program_version();

// The version whose marker the file holds (the first marker followed by a version). Fails with
// "no version in the file" or the reason it cannot be read.
korvel_core::Result<std::string> file_version(const std::filesystem::path& file);

}  // namespace korvel_platform
