#include "player/native/remux.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace korvel_player::native {
namespace {

using korvel_core::Error;
using korvel_core::Status;

Error ffmpeg_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return Error(fmt::format("FFmpeg error {}", code));
  return Error(text);
}

std::unexpected<Error> fail_with(std::string message, int code) {
  return korvel_core::fail(std::move(message), ffmpeg_error(code));
}

struct InputCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct OutputCloser {
  void operator()(AVFormatContext* ctx) const {
    if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// A demuxer that keeps failing without handing out a packet (an unreadable file) would otherwise
// be read again for ever.
constexpr int max_failed_reads_in_a_row = 32;

struct StreamMap {
  int output = -1;
  AVRational input_time_base{0, 1};
  std::int64_t start = 0;  // the input's start, in the input stream's time base
};

}  // namespace

Status stream_copy_to_mp4(const std::filesystem::path& input, const std::filesystem::path& output) {
  // No devices: the input is a playlist of local files, never a capture device.
  av_log_set_level(AV_LOG_ERROR);
  const std::string in_path = input.string();
  const std::string out_path = output.string();

  AVDictionary* options = nullptr;
  // Local segment files, their decryption and inline data only: never the network.
  av_dict_set(&options, "protocol_whitelist", "file,crypto,data", 0);
  av_dict_set(&options, "allowed_extensions", "ALL", 0);
  // Segment files may have any name; the demuxer still checks that each one's content is the
  // kind of media its extension says.
  av_dict_set(&options, "allowed_segment_extensions", "ALL", 0);
  AVFormatContext* raw_in = nullptr;
  int rc = avformat_open_input(&raw_in, in_path.c_str(), nullptr, &options);
  av_dict_free(&options);  // what the demuxer left unused
  if (rc < 0) return fail_with(fmt::format("cannot open {}", in_path), rc);
  InputPtr in(raw_in);
  if ((rc = avformat_find_stream_info(in.get(), nullptr)) < 0) return fail_with(fmt::format("cannot open {}", in_path), rc);

  AVFormatContext* raw_out = nullptr;
  rc = avformat_alloc_output_context2(&raw_out, nullptr, nullptr, out_path.c_str());
  if (rc < 0 || !raw_out) return fail_with(fmt::format("cannot create {}", out_path), rc < 0 ? rc : AVERROR_UNKNOWN);
  OutputPtr out(raw_out);
  if (!(out->oformat->flags & AVFMT_NOFILE)) {
    if ((rc = avio_open(&out->pb, out_path.c_str(), AVIO_FLAG_WRITE)) < 0)
      return fail_with(fmt::format("cannot create {}", out_path), rc);
  }

  std::vector<StreamMap> map(in->nb_streams);
  int mapped = 0;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVStream* source = in->streams[i];
    AVMediaType type = source->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    AVStream* target = avformat_new_stream(out.get(), nullptr);
    if (!target) return fail_with("add output stream", AVERROR_UNKNOWN);
    if ((rc = avcodec_parameters_copy(target->codecpar, source->codecpar)) < 0)
      return fail_with("add output stream", rc);
    target->codecpar->codec_tag = 0;  // the muxer picks its own
    // HLS timestamps run on from wherever the upstream's clock stood (1.4 s, or hours in): the
    // file starts at zero instead of with that much of nothing before the first picture.
    std::int64_t start = in->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(in->start_time, AV_TIME_BASE_Q, source->time_base);
    map[i] = StreamMap{mapped++, source->time_base, start};
  }
  if (mapped == 0) return korvel_core::failf("no video/audio streams in {}", in_path);

  if ((rc = avformat_write_header(out.get(), nullptr)) < 0) return fail_with("write mp4 header", rc);

  PacketPtr packet(av_packet_alloc());
  if (!packet) return fail_with("write packet", AVERROR(ENOMEM));
  int failed_reads = 0;
  for (;;) {
    rc = av_read_frame(in.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      if (++failed_reads >= max_failed_reads_in_a_row) return fail_with("read packet", rc);
      continue;
    }
    failed_reads = 0;
    const int index = packet->stream_index;
    if (index < 0 || static_cast<unsigned>(index) >= map.size() || map[index].output < 0) {
      av_packet_unref(packet.get());
      continue;
    }
    if (packet->size == 0) return fail_with("write packet", AVERROR_INVALIDDATA);
    const StreamMap& entry = map[index];
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= entry.start;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= entry.start;
    av_packet_rescale_ts(packet.get(), entry.input_time_base, out->streams[entry.output]->time_base);
    packet->pos = -1;
    packet->stream_index = entry.output;
    rc = av_interleaved_write_frame(out.get(), packet.get());  // takes the packet's data, leaves it blank
    av_packet_unref(packet.get());
    if (rc < 0) return fail_with("write packet", rc);
  }

  if ((rc = av_write_trailer(out.get())) < 0) return fail_with("write mp4 trailer", rc);
  return {};
}

}  // namespace korvel_player::native
