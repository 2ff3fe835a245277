/*
 * Turns FFmpeg error codes into readable message text.
 */
#include "player/native/media/ffmpeg.hpp"

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

namespace korvel_player::native::media::ff {

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // Negative when FFmpeg has no description for the code; the number then identifies it.
  if (av_strerror(code, text, sizeof text) < 0) return fmt::format("FFmpeg error {}", code);
  return text;
}

}  // namespace korvel_player::native::media::ff
