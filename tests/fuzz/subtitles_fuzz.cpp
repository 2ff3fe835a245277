// libFuzzer target for the subtitle converters: any ASS, SSA or SRT text becomes WebVTT that
// begins with its header and carries no "-->" outside a cue's timing line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/media/subs.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Every line with "-->" is a timing line: "HH:MM:SS.mmm --> HH:MM:SS.mmm", maybe with settings.
void check_webvtt(std::string_view vtt) {
  check(vtt.starts_with("WEBVTT"));
  std::size_t at = 0;
  while (at < vtt.size()) {
    auto end = vtt.find('\n', at);
    auto line = vtt.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (auto arrow = line.find("-->"); arrow != std::string_view::npos) {
      check(arrow >= 9 && line[arrow - 1] == ' ');
      check(line.find("-->", arrow + 3) == std::string_view::npos);
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace subs = korvel_server::subs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_webvtt(subs::ass_to_webvtt(text));
  check_webvtt(subs::srt_to_webvtt(text));
  (void)subs::is_empty_webvtt(text);
  if (auto time = subs::ass_time_to_vtt(text)) check(time->size() >= 12);
  return 0;
}
