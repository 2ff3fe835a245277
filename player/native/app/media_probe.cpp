/*
 * Opens a media address with libavformat just far enough to learn the codec, picture size and
 * duration, and hands these back in handles whose demux and discard functions do nothing. The
 * input is closed again when the probe returns. A second function builds the default ports from
 * the media pipeline's, with the RIFE worker as the one to spawn.
 */
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "player/framegen/rife_worker.hpp"
#include "player/native/app/media_port.hpp"
#include "player/native/devices.hpp"
#include "player/native/media/port.hpp"

namespace korvel_player::native::app {

namespace {

std::string av_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

}  // namespace

korvel_core::Result<MediaHandles> probe_media(const std::string& url, SharedHandle shared,
                                              std::optional<AudioFormat>, double start) {
  (void)register_devices();
  av_log_set_level(AV_LOG_ERROR);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "allowed_extensions", "ALL", 0);
  av_dict_set(&options, "extension_picky", "0", 0);
  av_dict_set(&options, "reconnect", "1", 0);
  av_dict_set(&options, "reconnect_streamed", "1", 0);
  av_dict_set(&options, "reconnect_delay_max", "5", 0);
  av_dict_set(&options, "rw_timeout", "30000000", 0);
  av_dict_set(&options, "user_agent", "Korvel/0.1", 0);
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  // The open leaves the entries it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (rc < 0) return korvel_core::fail(fmt::format("cannot open {}", url), korvel_core::Error(av_text(rc)));
  // Taken over only after a successful open, since a failed one has already freed the context.
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  rc = avformat_find_stream_info(input.get(), nullptr);
  if (rc < 0) return korvel_core::fail(fmt::format("cannot open {}", url), korvel_core::Error(av_text(rc)));
  int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return korvel_core::fail("no video stream");
  const AVCodecParameters* par = input->streams[index]->codecpar;
  MediaHandles out;
  out.codec = avcodec_get_name(par->codec_id);
  // The sizes are signed, and a negative one would wrap to a huge unsigned value.
  out.width = static_cast<std::uint32_t>(std::max(par->width, 0));
  out.height = static_cast<std::uint32_t>(std::max(par->height, 0));
  // libavformat counts in microseconds, so 90500000 gives 90.5; an unknown duration is negative
  // there and becomes 0.
  out.duration = input->duration > 0 ? static_cast<double>(input->duration) / 1e6 : 0.0;
  out.send_demux = [](DemuxCommand) {};
  out.discard_frames = [] {};
  shared->duration = out.duration;
  shared->has_audio = false;
  if (start > 1.0) set_clock_base(*shared, start);
  return out;
}

PlayerPorts default_player_ports() {
  PlayerPorts ports = media::pipeline_ports();
  ports.spawn_worker = korvel_player::framegen::spawn_rife_worker;
  return ports;
}

}  // namespace korvel_player::native::app
