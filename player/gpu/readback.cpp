/*
 * Copies a texture into a mappable buffer and blocks until the GPU has finished, then returns the
 * pixels without row padding. The usual order is create_render_target, recording draws into its
 * view, submit, then read_texture, which records and submits a copy of its own. Mapping is
 * asynchronous, so read_texture polls the device until on_mapped has filled a MapReply or a
 * deadline passes.
 */
#include "player/gpu/readback.hpp"

#include <chrono>
#include <cstring>
#include <thread>

namespace korvel_player::gpu {

namespace {

// Lives on the heap because the pending callback holds a raw pointer to it and may outlast the
// wait in read_texture.
struct MapReply {
  bool done = false;
  bool ok = false;
  std::string message;
};

void on_mapped(std::uint32_t status, wgpu::StringView message, void* user, void*) {
  auto* reply = static_cast<MapReply*>(user);
  reply->ok = status == wgpu::kStatusSuccess;
  // Copied into an owned string, since the view is valid only during the callback.
  reply->message = std::string(text_of(message));
  reply->done = true;
}

}  // namespace

OwnedTexture create_render_target(const GpuDevice& gpu, std::uint32_t width, std::uint32_t height,
                                  wgpu::TextureFormat format) {
  wgpu::TextureDescriptor descriptor;
  descriptor.label = view_of("target");
  // Drawing needs the attachment usage, read_texture needs the copy source, and the binding usage
  // lets a later pass sample the result.
  descriptor.usage = wgpu::texture_usage::kRenderAttachment | wgpu::texture_usage::kCopySrc |
                     wgpu::texture_usage::kTextureBinding;
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  OwnedTexture target;
  target.texture = TextureHandle(api().DeviceCreateTexture(gpu.device.get(), &descriptor));
  target.view = TextureViewHandle(api().TextureCreateView(target.texture.get(), nullptr));
  target.width = width;
  target.height = height;
  return target;
}

// Takes the encoder by value because a finished encoder can record nothing more; it is released on
// return.
void submit(const GpuDevice& gpu, CommandEncoderHandle encoder) {
  CommandBufferHandle commands(api().CommandEncoderFinish(encoder.get(), nullptr));
  wgpu::CommandBuffer raw = commands.get();
  api().QueueSubmit(gpu.queue.get(), 1, &raw);
}

korvel_core::Result<std::vector<std::uint8_t>> read_texture(const GpuDevice& gpu, wgpu::Texture texture,
                                                            std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t bytes_per_pixel) {
  // Copies into buffers need rows aligned to 256 bytes.
  std::uint32_t row = width * bytes_per_pixel;
  // Rounds up to a multiple of 256: 100 pixels of 4 bytes make a row of 400, padded to 512.
  std::uint32_t padded = (row + 255) / 256 * 256;
  // Widened before multiplying so that a large texture does not wrap at 32 bits.
  std::uint64_t size = std::uint64_t{padded} * height;
  wgpu::BufferDescriptor buffer_descriptor;
  buffer_descriptor.label = view_of("readback");
  // WebGPU allows map-read usage to be combined with copy-destination only.
  buffer_descriptor.usage = wgpu::buffer_usage::kMapRead | wgpu::buffer_usage::kCopyDst;
  buffer_descriptor.size = size;
  BufferHandle buffer(api().DeviceCreateBuffer(gpu.device.get(), &buffer_descriptor));

  CommandEncoderHandle encoder(api().DeviceCreateCommandEncoder(gpu.device.get(), nullptr));
  wgpu::TexelCopyTextureInfo source;
  source.texture = texture;
  wgpu::TexelCopyBufferInfo destination;
  destination.layout.bytes_per_row = padded;
  destination.layout.rows_per_image = height;
  destination.buffer = buffer.get();
  wgpu::Extent3D extent{width, height, 1};
  api().CommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  // The copy has to be submitted before the map request, which completes only once the queued work
  // using the buffer is done.
  submit(gpu, std::move(encoder));

  auto reply = std::make_unique<MapReply>();
  wgpu::CallbackInfo callback;
  callback.callback = reinterpret_cast<void*>(&on_mapped);
  callback.userdata1 = reply.get();
  api().BufferMapAsync(buffer.get(), wgpu::map_mode::kRead, 0, size, callback);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reply->done) {
    // The callback needs events to be processed in order to arrive; waiting without this call
    // would run into the deadline.
    gpu.process_events();
    if (std::chrono::steady_clock::now() > deadline) {
      // The callback can still fire, so ownership of the reply is handed over instead of ending
      // with this scope.
      abandon(std::move(reply));
      return korvel_core::fail("readback: mapping timed out");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!reply->ok) return korvel_core::failf("readback: {}", reply->message);
  const auto* mapped = static_cast<const std::uint8_t*>(api().BufferGetConstMappedRange(buffer.get(), 0, size));
  if (!mapped) return korvel_core::fail("readback: no mapped range");
  std::vector<std::uint8_t> pixels(std::size_t{row} * height);
  // Drops the padding: in the example above, 400 bytes are taken from every 512.
  for (std::uint32_t y = 0; y < height; ++y) std::memcpy(pixels.data() + std::size_t{y} * row, mapped + std::size_t{y} * padded, row);
  api().BufferUnmap(buffer.get());
  return pixels;
}

}  // namespace korvel_player::gpu
