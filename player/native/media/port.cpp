/*
 * Adapts the audio output and the media pipeline to the function ports the player spine calls.
 * Opening media moves the pipeline's two queue ends into one shared block, and the returned
 * handles carry functions that send commands or take frames through it. Errors from either start
 * pass on unchanged.
 */
#include "player/native/media/port.hpp"

#include <memory>

#include "player/native/audio/output.hpp"
#include "player/native/media/media.hpp"

namespace korvel_player::native::media {
namespace {

// The queue ends the player holds; the functions of the spine's handles share them.
struct Ends {
  Receiver<DecodedFrame> frames;
  Sender<DemuxCommand> commands;
};

}  // namespace

core::PlayerPorts pipeline_ports() {
  core::PlayerPorts ports;
  ports.start_audio_output = [](core::SharedHandle shared) -> korvel_core::Result<core::AudioOutput> {
    auto output = audio::start_audio_output(shared);
    if (!output) return std::unexpected(std::move(output).error());
    // Read before `*output` is moved from below.
    core::AudioFormat format = output->format();
    return core::AudioOutput{format, std::make_shared<audio::AudioOutput>(std::move(*output))};
  };
  ports.open_media = [](const std::string& url, core::SharedHandle shared, std::optional<core::AudioFormat> format,
                        double start) -> korvel_core::Result<core::MediaHandles> {
    auto opened = open_media(url, shared, format, start);
    if (!opened) return std::unexpected(std::move(opened).error());
    auto ends = std::make_shared<Ends>(Ends{std::move(opened->frames), std::move(opened->commands)});
    core::MediaHandles handles;
    // Only a seek carries data across; whatever else the variant holds becomes a Stop.
    handles.send_demux = [ends](core::DemuxCommand command) {
      if (auto* seek = std::get_if<core::DemuxSeek>(&command)) ends->commands.send(demux::Seek{seek->target, seek->serial});
      else ends->commands.send(demux::Stop{});
    };
    // Drops what is queued now without waiting; a frame added later is told apart by its serial.
    handles.discard_frames = [ends] {
      while (ends->frames.try_recv()) {
      }
    };
    handles.take_frame = [ends] { return ends->frames.try_recv(); };
    handles.codec = std::move(opened->codec);
    handles.duration = opened->duration;
    handles.width = opened->width;
    handles.height = opened->height;
    handles.has_audio = opened->has_audio;
    // Keeps the queue ends alive as long as the handles, even if the functions above are dropped.
    handles.pipeline = ends;
    return handles;
  };
  return ports;
}

}  // namespace korvel_player::native::media
