// Which form a subtitle track has, told by the end of its address.
#pragma once

#include <string_view>

namespace korvel_server::stream {

enum class SubtitleFormat { Vtt, Ass, Srt, Unknown };

// By the address up to its first "?" or "#", letter case ignored: ".vtt" Vtt, ".ass" and ".ssa"
// Ass, ".srt" Srt, anything else Unknown. The address is not parsed.
SubtitleFormat subtitle_format(std::string_view url);

}  // namespace korvel_server::stream
