// Subtitle tracks turned into WebVTT, the only text-track format browsers play.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel_server::subs {

// One ASS/SSA time field ("0:00:01.50") as a WebVTT time ("00:00:01.500"); nullopt when the
// field is not such a time.
std::optional<std::string> ass_time_to_vtt(std::string_view field);

// The whole text of an ASS or SSA track as WebVTT: the Dialogue events of its [Events] section,
// override blocks removed, the text escaped. Never fails; "WEBVTT\n\n" alone when no cue is left.
std::string ass_to_webvtt(std::string_view text);

// The whole text of a SubRip (SRT) track as WebVTT: cue numbers dropped, times written with a
// full stop, the <i>, <b> and <u> tags kept and other markup removed or escaped. Never fails;
// "WEBVTT\n\n" alone when no cue is left.
std::string srt_to_webvtt(std::string_view text);

// True when the text is a WebVTT header and no cue ("WEBVTT" once white space is trimmed).
bool is_empty_webvtt(std::string_view vtt);

}  // namespace korvel_server::subs
