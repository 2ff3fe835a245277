// External subtitle tracks: fetched once over a minimal HTTP/1.0 client, parsed from WebVTT or
// SRT into timed cues, and handed to the renderer through a lock-guarded slot.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "player/native/core/shared.hpp"

namespace korvel_player::native::subtitles {

struct SubtitleCue {
  double start = 0;  // seconds
  double end = 0;    // never below start
  std::vector<std::string> lines;  // cleaned of markup and references, never empty
  bool operator==(const SubtitleCue&) const = default;
};

using CueList = std::shared_ptr<const std::vector<SubtitleCue>>;

namespace state {
struct Loading {};
struct Failed {
  std::string error;
};
struct Loaded {
  CueList cues;  // sorted by start
};
}  // namespace state
using SubtitleState = std::variant<state::Loading, state::Failed, state::Loaded>;

// Written once by the loader, read by the renderer on every frame.
using SubtitleSlot = core::Locked<SubtitleState>;
using SubtitleSlotHandle = std::shared_ptr<SubtitleSlot>;

// The largest track the fetch reads.
inline constexpr std::size_t max_track_bytes = 16u << 20;

// GET over HTTP/1.0 on a plain TCP connection; the body of a 200 answer as (lossy) UTF-8.
// Errors: "только http://: {url}", "нет пути в URL: {url}", the system's text for resolution,
// connection, read and the 10 s receive time-out, "битый HTTP-ответ", "HTTP {code} для {url}",
// "ответ больше 16 МиБ: {url}".
korvel_core::Result<std::string> fetch_subtitles(const std::string& url);

// WebVTT or SRT text to cues, sorted by start; malformed blocks are skipped.
std::vector<SubtitleCue> parse_subtitles(std::string_view text);

// "01:02:03,5", "02:03.500", "3.5": seconds, or none.
std::optional<double> parse_timestamp(std::string_view text);

// The loader's thread body: fetch, parse, store Loaded or Failed in the slot exactly once.
void loader_thread(std::string url, SubtitleSlotHandle slot);

}  // namespace korvel_player::native::subtitles
