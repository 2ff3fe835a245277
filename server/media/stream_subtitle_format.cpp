/*
 * Tells a subtitle track's format from its address alone, comparing suffixes on a lower-cased
 * copy.
 */
#include "server/media/stream_subtitle_format.hpp"

#include <string>

namespace korvel_server::stream {

SubtitleFormat subtitle_format(std::string_view url) {
  // "a/B.SRT?x=.vtt" is cut to "a/B.SRT" and gives Srt.
  std::string path(url.substr(0, url.find_first_of("?#")));
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view p = path;
  if (p.ends_with(".vtt")) return SubtitleFormat::Vtt;
  if (p.ends_with(".ass") || p.ends_with(".ssa")) return SubtitleFormat::Ass;
  if (p.ends_with(".srt")) return SubtitleFormat::Srt;
  return SubtitleFormat::Unknown;
}

}  // namespace korvel_server::stream
