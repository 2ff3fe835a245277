// Stream copy of a local media input (a downloaded HLS playlist with its segment files) into one
// MP4 file, without decoding. Runs on a blocking thread; calls share nothing.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace korvel_player::native {

// Copies every video and audio stream of `input`, in input order, into `output` (created or
// overwritten). The input may only reach local files, the decryption of encrypted segments and
// inline data, so a playlist naming a remote address does not fetch it. Errors:
// "cannot open {input}", "cannot create {output}", "add output stream",
// "no video/audio streams in {input}", "write mp4 header", "write packet", "read packet",
// "write mp4 trailer", each caused by FFmpeg's own error where there is one. A failed remux leaves
// whatever was written in `output`.
korvel_core::Status remux_to_mp4(const std::filesystem::path& input, const std::filesystem::path& output);

// The same, in the player module. The executable's remux_to_mp4 loads the module (so that the
// server does not link FFmpeg) and calls this one inside it.
korvel_core::Status stream_copy_to_mp4(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace korvel_player::native
