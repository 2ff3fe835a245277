#include "player/native/media/media.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>

#include <pthread.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "core/log.hpp"
#include "player/native/devices.hpp"
#include "player/native/media/ffmpeg.hpp"

namespace korvel_player::native::media {
namespace {

using korvel_core::Error;
using korvel_core::Result;
using namespace std::chrono_literals;

constexpr const char* log_target = "korvel_player::native::media";

std::shared_ptr<spdlog::logger> logger() {
  static auto log = korvel_core::log::logger(log_target);
  return log;
}

// What the demux thread sends each decoder.
struct PacketItem {
  ff::PacketPtr packet;
  std::uint64_t serial = 0;
};
struct FlushItem {
  std::uint64_t serial = 0;
  double target = 0;
};
struct EndOfStreamItem {};
using PacketMessage = std::variant<PacketItem, FlushItem, EndOfStreamItem>;

using Counter = std::shared_ptr<std::atomic<std::size_t>>;

constexpr std::size_t max_video_packets = 400;
constexpr std::size_t max_audio_packets = 800;
constexpr double video_late_tolerance = 0.045;
constexpr double fallback_frame_rate = 24.0;
// Read errors in a row after which the input counts as ended (with the error kept for the
// status), so a dead connection does not retry for ever.
constexpr int max_read_errors_in_a_row = 10;

void set_media_error(core::PlayerShared& shared, std::string text) { shared.media_error.set(std::move(text)); }

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// FFmpeg refuses a protocol outside the whitelist with a log line only; the open then fails with a
// generic code, or a playlist loses its segments and shows no streams. The line is kept per thread
// so the open can say which protocol was refused.
thread_local std::string refused_protocol;

void log_callback(void* avcl, int level, const char* format, va_list args) {
  if (level <= AV_LOG_ERROR && format && std::string_view(format).find("not on whitelist") != std::string_view::npos) {
    va_list copy;
    va_copy(copy, args);
    char line[512];
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '!')) text.pop_back();
    refused_protocol = text;
  }
  av_log_default_callback(avcl, level, format, args);
}

std::unexpected<Error> open_failure(const std::string& url, Error cause) {
  if (!refused_protocol.empty()) cause = Error(refused_protocol);
  return korvel_core::fail(fmt::format("cannot open {}", url), std::move(cause));
}

double seconds_of(AVRational time_base) {
  return time_base.den == 0 ? 0.0 : static_cast<double>(time_base.num) / time_base.den;
}

std::int64_t to_microseconds(double seconds) {
  double us = seconds * 1'000'000.0;
  if (us >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
  if (us <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(us);
}

// The frame's time in stream units, or none.
std::optional<std::int64_t> frame_timestamp(const AVFrame& frame) {
  if (frame.best_effort_timestamp != AV_NOPTS_VALUE) return frame.best_effort_timestamp;
  if (frame.pts != AV_NOPTS_VALUE) return frame.pts;
  return std::nullopt;
}

Result<ff::CodecPtr> make_codec_context(const AVStream& stream) {
  ff::CodecPtr ctx(avcodec_alloc_context3(nullptr));
  if (!ctx) return std::unexpected(ff::error(AVERROR(ENOMEM)));
  int rc = avcodec_parameters_to_context(ctx.get(), stream.codecpar);
  if (rc < 0) return std::unexpected(ff::error(rc));
  ctx->pkt_timebase = stream.time_base;
  return ctx;
}

korvel_core::Status open_decoder(AVCodecContext& ctx) {
  const AVCodec* codec = avcodec_find_decoder(ctx.codec_id);
  if (!codec) return std::unexpected(ff::error(AVERROR_DECODER_NOT_FOUND));
  int rc = avcodec_open2(&ctx, codec, nullptr);
  if (rc < 0) return std::unexpected(ff::error(rc));
  return {};
}

// ---- demux ----

struct DemuxState {
  ff::InputPtr input;
  int video_index = -1;
  int audio_index = -1;
  bool has_audio = false;
  Sender<PacketMessage> video;
  Sender<PacketMessage> audio;
  Receiver<DemuxCommand> commands;
  Counter video_count;
  Counter audio_count;
  bool start_seek = false;
  double start = 0;
  core::SharedHandle shared;
  double origin = 0;  // the input's start time: seek targets are counted from it
};

// How far the packets read since the start or the last seek reach, in media seconds.
struct ReadExtent {
  static constexpr double none = -std::numeric_limits<double>::infinity();
  double video = none;  // the end of the video packets
  double all = none;    // the end of the audio and video packets

  void note(const AVFormatContext& input, const AVPacket& packet, int video_index, double origin) {
    const AVStream& stream = *input.streams[packet.stream_index];
    const auto type = stream.codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return;
    std::int64_t start = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (start == AV_NOPTS_VALUE) return;
    double end = static_cast<double>(start + std::max<std::int64_t>(packet.duration, 0)) * seconds_of(stream.time_base) - origin;
    all = std::max(all, end);
    if (packet.stream_index == video_index) video = std::max(video, end);
  }
  // While reading, the picture's reach; at the end of the input, the longest stream's.
  void publish(core::PlayerShared& shared, bool ended) const {
    double reach = ended ? std::max(video, all) : video;
    shared.input_end = reach == none ? std::numeric_limits<double>::infinity() : reach;
  }
};

void demux_loop(DemuxState s) {
  name_thread("demux");
  auto& shared = *s.shared;
  std::uint64_t serial = shared.seek_serial.load();
  bool pending = false;
  double pending_target = 0;
  if (s.start_seek) {
    serial = shared.seek_serial.fetch_add(1) + 1;
    pending = true;
    pending_target = s.start;
  }
  bool at_end = false;
  int read_errors = 0;
  ReadExtent read;
  ff::PacketPtr packet(av_packet_alloc());
  if (!packet) return;

  while (!shared.stopping) {
    bool took = false;
    while (auto command = s.commands.try_recv()) {
      took = true;
      if (std::holds_alternative<demux::Stop>(*command)) return;
      const auto& seek = std::get<demux::Seek>(*command);
      pending = true;
      pending_target = seek.target;
      serial = seek.serial;
    }
    if (!took && s.commands.senders_gone()) return;

    if (pending) {
      double target = std::isnan(pending_target) ? 0.0 : std::max(0.0, pending_target);
      pending = false;
      std::int64_t us = to_microseconds(target + s.origin);
      int rc = avformat_seek_file(s.input.get(), -1, std::numeric_limits<std::int64_t>::min(), us, us, 0);
      if (rc < 0) {
        std::string text = ff::error_text(rc);
        logger()->warn("seek to {:.1f}s failed: {}", target, text);
        set_media_error(shared, fmt::format("seek failed: {}", text));
      }
      read = {};
      read.publish(shared, false);
      s.video.send(FlushItem{serial, target});
      if (s.has_audio) s.audio.send(FlushItem{serial, target});
      shared.eof = false;
      at_end = false;
    } else if (at_end) {
      std::this_thread::sleep_for(20ms);
      continue;
    }

    if (*s.video_count > max_video_packets || *s.audio_count > max_audio_packets) {
      std::this_thread::sleep_for(5ms);
      at_end = false;
      continue;
    }

    int rc = av_read_frame(s.input.get(), packet.get());
    if (rc >= 0) {
      read_errors = 0;
      at_end = false;
      read.note(*s.input, *packet, s.video_index, s.origin);
      if (packet->stream_index == s.video_index) {
        read.publish(shared, false);
        ++*s.video_count;
        ff::PacketPtr sent(std::exchange(packet, ff::PacketPtr(av_packet_alloc())));
        if (!s.video.send(PacketItem{std::move(sent), serial})) return;
      } else if (s.has_audio && packet->stream_index == s.audio_index) {
        ++*s.audio_count;
        ff::PacketPtr sent(std::exchange(packet, ff::PacketPtr(av_packet_alloc())));
        if (!s.audio.send(PacketItem{std::move(sent), serial})) --*s.audio_count;
      } else {
        av_packet_unref(packet.get());
      }
      if (!packet) return;  // out of memory
    } else if (rc == AVERROR_EOF) {
      read.publish(shared, true);  // before the decoders hear of the end
      s.video.send(EndOfStreamItem{});
      if (s.has_audio) s.audio.send(EndOfStreamItem{});
      shared.eof = true;
      at_end = true;
    } else {
      std::string text = ff::error_text(rc);
      logger()->warn("read error: {}", text);
      set_media_error(shared, fmt::format("read error: {}", text));
      at_end = false;
      if (++read_errors >= max_read_errors_in_a_row) {
        // Give up on this input: what was read still plays out and the end is reported; a
        // seek tries the input again.
        read_errors = 0;
        read.publish(shared, true);
        s.video.send(EndOfStreamItem{});
        if (s.has_audio) s.audio.send(EndOfStreamItem{});
        shared.eof = true;
        at_end = true;
        continue;
      }
      std::this_thread::sleep_for(200ms);
    }
  }
}

// The loop both decoders run: a packet of an older serial is dropped before it reaches the
// decoder, one the decoder refuses is dropped too; a seek's flush and the end of input go to the
// decoder's own handlers. `receive` and `end` return false when the thread must end.
template <class OnFlush, class Receive, class OnEnd>
void decode_packets(Receiver<PacketMessage>& packets, std::atomic<std::size_t>& count, core::PlayerShared& shared,
                    AVCodecContext* codec, OnFlush on_flush, Receive receive, OnEnd end) {
  while (auto message = packets.recv()) {
    if (auto* item = std::get_if<PacketItem>(&*message)) {
      --count;
      if (item->serial != shared.seek_serial.load()) continue;
      if (avcodec_send_packet(codec, item->packet.get()) < 0) continue;
      item->packet.reset();
      if (!receive()) return;
    } else if (auto* flush = std::get_if<FlushItem>(&*message)) {
      avcodec_flush_buffers(codec);
      on_flush(*flush);
    } else {
      avcodec_send_packet(codec, nullptr);
      if (!receive()) return;
      avcodec_flush_buffers(codec);
      if (!end()) return;
    }
  }
}

// ---- video ----

struct VideoState {
  ff::CodecPtr codec;
  double time_base = 0;
  Receiver<PacketMessage> packets;
  Sender<DecodedFrame> frames;
  Counter count;
  core::SharedHandle shared;
  double origin = 0;  // the input's start time, taken off every timestamp
};

class VideoDecoder {
 public:
  explicit VideoDecoder(VideoState s) : s_(std::move(s)), frame_(av_frame_alloc()) {}

  void run() {
    name_thread("video-decode");
    if (!frame_) return;
    decode_packets(
        s_.packets, *s_.count, *s_.shared, s_.codec.get(),
        [this](const FlushItem& flush) {
          serial_ = flush.serial;
          target_ = flush.target;
        },
        [this] { return receive_frames(); }, [] { return true; });
  }

 private:
  // False when the renderer's end of the frame queue is gone.
  bool receive_frames() {
    auto& shared = *s_.shared;
    while (avcodec_receive_frame(s_.codec.get(), frame_.get()) == 0) {
      AVFrame& frame = *frame_;
      auto stamp = frame_timestamp(frame);
      double pts = stamp ? static_cast<double>(*stamp) * s_.time_base - s_.origin
                         : static_cast<double>(fallback_) / fallback_frame_rate;
      ++fallback_;
      // A frame without a time cannot be placed against the target; it is kept.
      bool late = stamp && target_ > pts + video_late_tolerance;
      if (late || serial_ != shared.seek_serial.load() || frame.width <= 0 || frame.height <= 0) {
        av_frame_unref(&frame);
        continue;
      }
      bool ok = convert_and_send(frame, pts);
      av_frame_unref(&frame);
      if (!ok) return false;
    }
    return true;
  }

  // A converter for the frame's size and format, to RGBA of the same size. Slice threads (as
  // many as the machine has cores) keep the conversion from being the pipeline's bottleneck.
  static SwsContext* make_scaler(const AVFrame& frame) {
    SwsContext* ctx = sws_alloc_context();
    if (!ctx) return nullptr;
    av_opt_set_int(ctx, "srcw", frame.width, 0);
    av_opt_set_int(ctx, "srch", frame.height, 0);
    av_opt_set_int(ctx, "src_format", frame.format, 0);
    av_opt_set_int(ctx, "dstw", frame.width, 0);
    av_opt_set_int(ctx, "dsth", frame.height, 0);
    av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_RGBA, 0);
    av_opt_set_int(ctx, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(ctx, "threads", 0, 0);
    if (sws_init_context(ctx, nullptr, nullptr) < 0) {
      sws_freeContext(ctx);
      return nullptr;
    }
    return ctx;
  }

  bool convert_and_send(const AVFrame& frame, double pts) {
    if (!scaler_ || frame.width != scaler_width_ || frame.height != scaler_height_ || frame.format != scaler_format_) {
      scaler_.reset(make_scaler(frame));
      if (!scaler_) {
        set_media_error(*s_.shared, fmt::format("scaler: {}", ff::error_text(AVERROR_INVALIDDATA)));
        return true;
      }
      scaler_width_ = frame.width;
      scaler_height_ = frame.height;
      scaler_format_ = frame.format;
    }
    auto width = static_cast<std::uint32_t>(frame.width);
    auto height = static_cast<std::uint32_t>(frame.height);
    DecodedFrame out;
    out.pixels.resize(std::size_t{width} * 4 * height);
    // Straight into the packed buffer: its stride is the row width, so there is no padding to
    // skip. The scaler wants a counted buffer; this one is owned by the frame, not by FFmpeg.
    ff::FramePtr target(av_frame_alloc());
    if (!target) return true;
    target->format = AV_PIX_FMT_RGBA;
    target->width = frame.width;
    target->height = frame.height;
    target->data[0] = out.pixels.data();
    target->linesize[0] = static_cast<int>(width * 4);
    target->buf[0] = av_buffer_create(out.pixels.data(), out.pixels.size(), [](void*, std::uint8_t*) {}, nullptr, 0);
    if (!target->buf[0]) return true;
    if (sws_scale_frame(scaler_.get(), target.get(), &frame) < 0) return true;
    target.reset();
    out.width = width;
    out.height = height;
    out.pts = pts;
    out.serial = serial_;
    return s_.frames.send(std::move(out));
  }

  VideoState s_;
  ff::FramePtr frame_;
  ff::ScalerPtr scaler_;
  int scaler_width_ = 0;
  int scaler_height_ = 0;
  int scaler_format_ = -1;
  std::uint64_t serial_ = 0;
  double target_ = 0;
  std::uint64_t fallback_ = 0;
};

// ---- audio ----

struct AudioThreadState {
  ff::CodecPtr codec;
  double time_base = 0;
  Receiver<PacketMessage> packets;
  Counter count;
  core::SharedHandle shared;
  core::AudioFormat format;
  double origin = 0;  // the input's start time, taken off every timestamp
};

class AudioDecoder {
 public:
  explicit AudioDecoder(AudioThreadState s) : s_(std::move(s)), frame_(av_frame_alloc()) {}

  void run() {
    name_thread("audio-decode");
    if (!frame_) return;
    auto& shared = *s_.shared;
    decode_packets(
        s_.packets, *s_.count, shared, s_.codec.get(),
        [&](const FlushItem& flush) {
          resampler_.reset();
          shared.audio_state.with([&](core::AudioState& a) {
            a.ring.clear();
            a.rebase(flush.target);
            a.rebase_pending = true;
          });
          serial_ = flush.serial;
          target_ = flush.target;
          if (std::exchange(clock_handed_over_, false)) shared.has_audio = true;
        },
        [this] { return receive_frames(); }, [this] { return hand_clock_over_when_played_out(); });
  }

 private:
  // The sound has ended; the picture may go on. Once the ring has played out, and only when the
  // input's video reaches further than the sound did, the clock goes on from where the sound
  // stopped as a wall clock up to the input's end, so the later frames still come due and the end
  // is reached. A stream cut short ends both together: the clock stands with the last sound. A
  // seek gives the clock back to the sound. False when the player is stopping.
  bool hand_clock_over_when_played_out() {
    auto& shared = *s_.shared;
    while (true) {
      if (shared.stopping) return false;
      if (serial_ != shared.seek_serial.load()) return true;
      bool empty = shared.audio_state.with([](const core::AudioState& a) { return a.ring.empty(); });
      if (empty) break;
      std::this_thread::sleep_for(5ms);
    }
    double now = core::playback_clock_now(shared);
    if (!(shared.input_end > now)) return true;
    core::set_clock_base(shared, now);
    shared.has_audio = false;
    clock_handed_over_ = true;
    if (!shared.paused) core::set_clock_running(shared, true);
    return true;
  }

  bool receive_frames() {
    while (avcodec_receive_frame(s_.codec.get(), frame_.get()) == 0) {
      bool go_on = handle_frame(*frame_);
      av_frame_unref(frame_.get());
      if (!go_on) return false;
    }
    return true;
  }

  bool make_resampler(const AVFrame& frame) {
    SwrContext* raw = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, static_cast<int>(s_.format.sample_rate),
                                 const_cast<AVChannelLayout*>(&frame.ch_layout),
                                 static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                 nullptr);
    ff::ResamplerPtr made(raw);
    if (rc >= 0) rc = swr_init(made.get());
    if (rc < 0) {
      set_media_error(*s_.shared, fmt::format("audio resampler: {}", ff::error_text(rc)));
      return false;
    }
    resampler_ = std::move(made);
    in_format_ = frame.format;
    in_rate_ = frame.sample_rate;
    av_channel_layout_uninit(&in_layout_);
    av_channel_layout_copy(&in_layout_, &frame.ch_layout);
    return true;
  }

  // False when the thread must end.
  bool handle_frame(AVFrame& frame) {
    auto& shared = *s_.shared;
    auto stamp = frame_timestamp(frame);
    double pts = stamp ? static_cast<double>(*stamp) * s_.time_base - s_.origin : 0.0;
    double rate = frame.sample_rate > 0 ? frame.sample_rate : 1;
    // A frame without a time cannot be placed against the target; it is kept.
    if (stamp && pts + frame.nb_samples / rate < target_) return true;
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels == 0) {
      int channels = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : s_.codec->ch_layout.nb_channels;
      av_channel_layout_uninit(&frame.ch_layout);
      av_channel_layout_default(&frame.ch_layout, std::max(channels, 1));
    }
    // The resampler lives until the next seek; input of another shape (a stream that changes its
    // channel layout) gets a new one rather than being read with the old shape.
    bool changed = resampler_ && (frame.format != in_format_ || frame.sample_rate != in_rate_ ||
                                  av_channel_layout_compare(&frame.ch_layout, &in_layout_) != 0);
    if ((!resampler_ || changed) && !make_resampler(frame)) return true;

    int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
    if (room <= 0) return true;
    if (samples_.size() < static_cast<std::size_t>(room) * 2) samples_.resize(static_cast<std::size_t>(room) * 2);
    auto* out = reinterpret_cast<std::uint8_t*>(samples_.data());
    int got = swr_convert(resampler_.get(), &out, room, const_cast<const std::uint8_t**>(frame.extended_data),
                          frame.nb_samples);
    if (got <= 0) return true;

    const std::size_t limit = std::size_t{4} * s_.format.sample_rate;
    while (true) {
      if (shared.stopping) return false;
      if (serial_ != shared.seek_serial.load()) return true;
      bool has_room = shared.audio_state.with([&](const core::AudioState& a) { return a.ring.size() < limit; });
      if (has_room) break;
      std::this_thread::sleep_for(5ms);
    }
    const std::size_t values = static_cast<std::size_t>(got) * 2;
    shared.audio_state.with([&](core::AudioState& a) {
      if (serial_ != shared.seek_serial.load()) return;
      if (a.rebase_pending) {
        a.rebase(std::isnan(target_) ? pts : std::max(pts, target_));
        a.rebase_pending = false;
      }
      a.ring.insert(a.ring.end(), samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(values));
    });
    return true;
  }

 public:
  ~AudioDecoder() { av_channel_layout_uninit(&in_layout_); }

 private:
  AudioThreadState s_;
  ff::FramePtr frame_;
  ff::ResamplerPtr resampler_;
  int in_format_ = -1;
  int in_rate_ = 0;
  AVChannelLayout in_layout_{};
  std::vector<float> samples_;
  std::uint64_t serial_ = 0;
  double target_ = 0;
  bool clock_handed_over_ = false;
};

template <class Body>
korvel_core::Status start_thread(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return korvel_core::fail(e.what());
  }
  return {};
}

bool has_scheme(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::string protocol_whitelist(const std::string& url) {
  std::string list = "http,https,tcp,tls,crypto,data";
  bool local = !has_scheme(url) || url.starts_with("file:");
  if (local) list += ",file";
  return list;
}

Result<MediaHandles> open_media(const std::string& url, const core::SharedHandle& shared,
                                std::optional<core::AudioFormat> audio, double start) {
  static const bool registered = [] {
    // Loaded here, not linked: the server process must not pay for the device library.
    (void)register_devices();
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(log_callback);
    return true;
  }();
  (void)registered;
  refused_protocol.clear();

  AVDictionary* raw_options = nullptr;
  av_dict_set(&raw_options, "allowed_extensions", "ALL", 0);
  av_dict_set(&raw_options, "extension_picky", "0", 0);
  av_dict_set(&raw_options, "reconnect", "1", 0);
  av_dict_set(&raw_options, "reconnect_streamed", "1", 0);
  av_dict_set(&raw_options, "reconnect_delay_max", "5", 0);
  av_dict_set(&raw_options, "rw_timeout", "30000000", 0);
  av_dict_set(&raw_options, "user_agent", "Korvel/0.1", 0);
  av_dict_set(&raw_options, "protocol_whitelist", protocol_whitelist(url).c_str(), 0);
  AVFormatContext* raw_input = nullptr;
  int rc = avformat_open_input(&raw_input, url.c_str(), nullptr, &raw_options);
  av_dict_free(&raw_options);
  if (rc < 0) return open_failure(url, ff::error(rc));
  ff::InputPtr input(raw_input);
  if ((rc = avformat_find_stream_info(input.get(), nullptr)) < 0) return open_failure(url, ff::error(rc));

  int video_index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video_index < 0) {
    if (!refused_protocol.empty()) return open_failure(url, Error("no video stream"));
    return korvel_core::fail("no video stream");
  }
  const AVStream& video_stream = *input->streams[video_index];
  double video_time_base = seconds_of(video_stream.time_base);

  ff::CodecPtr video_codec = KORVEL_TRY(make_codec_context(video_stream));
  video_codec->thread_count = 0;
  video_codec->thread_type = FF_THREAD_FRAME;
  if (auto opened = open_decoder(*video_codec); !opened)
    return korvel_core::fail("video decoder", std::move(opened).error());

  MediaHandles handles;
  handles.codec = avcodec_get_name(video_stream.codecpar->codec_id);
  handles.width = static_cast<std::uint32_t>(std::max(video_codec->width, 0));
  handles.height = static_cast<std::uint32_t>(std::max(video_codec->height, 0));
  handles.duration = input->duration > 0 ? static_cast<double>(input->duration) / 1'000'000.0 : 0.0;
  // Times count from the input's start, as the page's player and the subtitle tracks do: an
  // MPEG-TS stream (HLS) starts at 1.4 s or later, its duration does not include that.
  const double origin = input->start_time != AV_NOPTS_VALUE ? static_cast<double>(input->start_time) / 1'000'000.0 : 0.0;

  int audio_index = -1;
  ff::CodecPtr audio_codec;
  double audio_time_base = 0;
  if (audio) {
    int found = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (found >= 0) {
      const AVStream& audio_stream = *input->streams[found];
      ff::CodecPtr ctx = KORVEL_TRY(make_codec_context(audio_stream));
      if (auto opened = open_decoder(*ctx); opened) {
        audio_index = found;
        audio_codec = std::move(ctx);
        audio_time_base = seconds_of(audio_stream.time_base);
      } else {
        logger()->warn("audio decoder: {}", opened.error().full());
      }
    }
  }
  handles.has_audio = audio_codec != nullptr;

  shared->duration = handles.duration;
  shared->has_audio = handles.has_audio;
  bool start_seek = start > 1.0;
  if (start_seek) core::set_clock_base(*shared, start);

  auto [frame_tx, frame_rx] = make_channel<DecodedFrame>(frame_queue_capacity);
  auto [video_tx, video_rx] = make_channel<PacketMessage>();
  auto [audio_tx, audio_rx] = make_channel<PacketMessage>();
  auto [command_tx, command_rx] = make_channel<DemuxCommand>();
  auto video_count = std::make_shared<std::atomic<std::size_t>>(0);
  auto audio_count = std::make_shared<std::atomic<std::size_t>>(0);

  auto video = std::make_shared<VideoDecoder>(
      VideoState{std::move(video_codec), video_time_base, std::move(video_rx), std::move(frame_tx), video_count, shared,
                 origin});
  KORVEL_TRY(start_thread([video] { video->run(); }));
  if (handles.has_audio) {
    auto decoder = std::make_shared<AudioDecoder>(
        AudioThreadState{std::move(audio_codec), audio_time_base, std::move(audio_rx), audio_count, shared, *audio,
                         origin});
    KORVEL_TRY(start_thread([decoder] { decoder->run(); }));
  } else {
    audio_rx.reset();
  }
  auto demux = std::make_shared<DemuxState>(DemuxState{std::move(input), video_index, audio_index, handles.has_audio,
                                                        std::move(video_tx), std::move(audio_tx), std::move(command_rx),
                                                        video_count, audio_count, start_seek, start, shared, origin});
  KORVEL_TRY(start_thread([demux]() mutable { demux_loop(std::move(*demux)); }));

  handles.frames = std::move(frame_rx);
  handles.commands = std::move(command_tx);
  return handles;
}

std::uint64_t request_seek(core::PlayerShared& shared, Sender<DemuxCommand>& commands, double target) {
  std::uint64_t serial = core::begin_seek(shared, target);
  commands.send(demux::Seek{target, serial});
  return serial;
}

}  // namespace korvel_player::native::media
