/*
 * Draws one frame as up to two render passes: the video, scaled into a centred rectangle on black,
 * then the layers blended over it. present acquires the surface texture, lets record_picture fill
 * an encoder, then submits and presents. record_picture takes any target view, so the same drawing
 * works without a surface. Pixels must be uploaded first, since the existence of the video texture
 * in the shared GpuState decides between a picture and a plain black clear, and also how present
 * treats surface errors.
 */
#include "player/gpu/present.hpp"

#include <algorithm>
#include <cmath>

#include "player/gpu/shaders.hpp"

namespace korvel_player::gpu {

namespace {

const char* surface_status_text(wgpu::SurfaceTextureStatus status) {
  switch (status) {
    case wgpu::SurfaceTextureStatus::timeout: return "timed out acquiring the next texture";
    case wgpu::SurfaceTextureStatus::outdated: return "outdated";
    case wgpu::SurfaceTextureStatus::lost: return "lost";
    case wgpu::SurfaceTextureStatus::error: return "error acquiring the next texture";
    default: return "unknown status";
  }
}

// Draws one image into rect with a bind group made for this draw. An opacity means the 24-byte
// overlay uniform, none the 16-byte blit uniform, so it must agree with the overlay flag and the
// layout passed in.
void draw_image(GpuState& state, wgpu::RenderPassEncoder pass, bool overlay, wgpu::BindGroupLayout layout,
                wgpu::Buffer uniform, const SourceImage& image, const DisplayRect& rect, std::optional<float> opacity) {
  // The order follows the WGSL uniform structs: source size, destination size, opacity. The sixth
  // float is padding, because the struct's 8-byte alignment rounds its 20 bytes up to 24.
  float values[6] = {static_cast<float>(image.width), static_cast<float>(image.height), rect.dw, rect.dh,
                     opacity.value_or(0.0f), 0.0f};
  // Queue writes take effect before command buffers submitted after them, not at this point of the
  // pass. Two layers sharing one uniform buffer in a frame would both be drawn with the values
  // written last, so each layer needs its own buffer.
  api().QueueWriteBuffer(state.gpu.queue.get(), uniform, 0, values, opacity ? 24 : 16);
  wgpu::BindGroupEntry entries[3];
  entries[0].binding = 0;
  entries[0].texture_view = image.view;
  entries[1].binding = 1;
  entries[1].sampler = state.sampler.get();
  entries[2].binding = 2;
  entries[2].buffer = uniform;
  wgpu::BindGroupDescriptor descriptor;
  descriptor.label = view_of(opacity ? "overlay" : "blit");
  descriptor.layout = layout;
  descriptor.entry_count = 3;
  descriptor.entries = entries;
  BindGroupHandle group(api().DeviceCreateBindGroup(state.gpu.device.get(), &descriptor));
  // The viewport does the placing: the vertex stage covers all of clip space, which lands exactly
  // on rect, with texture coordinates running from 0 to 1 across it.
  api().RenderPassEncoderSetViewport(pass, rect.x0, rect.y0, rect.dw, rect.dh, 0.0f, 1.0f);
  std::uint32_t grid = sample_grid(values[0], values[1], rect.dw, rect.dh);
  api().RenderPassEncoderSetPipeline(pass, sample_pipeline(state, overlay, grid));
  api().RenderPassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
  // No vertex buffer is bound; the vertex stage builds its three corners from the vertex index.
  api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

RenderPassHandle begin_pass(wgpu::CommandEncoder encoder, wgpu::TextureView target, const char* label,
                            wgpu::LoadOp load) {
  wgpu::RenderPassColorAttachment attachment;
  attachment.view = target;
  attachment.load_op = load;
  attachment.store_op = wgpu::StoreOp::store;
  attachment.clear_value = {0.0, 0.0, 0.0, 1.0};
  wgpu::RenderPassDescriptor descriptor;
  descriptor.label = view_of(label);
  descriptor.color_attachment_count = 1;
  descriptor.color_attachments = &attachment;
  return RenderPassHandle(api().CommandEncoderBeginRenderPass(encoder, &descriptor));
}

}  // namespace

// Takes the smaller of the two scale factors so the whole video fits. A 1920 x 800 video in a 1920
// x 1080 target gives s = min(1, 1.35) = 1, a 1920 x 800 rectangle and y0 = 140.
DisplayRect display_rect(float W, float H, float vw, float vh) {
  float s = std::min(W / vw, H / vh);
  // 0 / 0 gives NaN when target and video heights are both zero; the width ratio then decides
  // alone.
  if (std::isnan(H / vh)) s = W / vw;
  DisplayRect rect;
  // At least one pixel each way, so the viewport is not empty however small the target is.
  rect.dw = std::max(1.0f, std::floor(vw * s));
  rect.dh = std::max(1.0f, std::floor(vh * s));
  // Whole-pixel origins; with an odd remainder the extra pixel goes to the right or bottom bar.
  rect.x0 = std::floor((W - rect.dw) * 0.5f);
  rect.y0 = std::floor((H - rect.dh) * 0.5f);
  return rect;
}

void upload_video_texture(GpuState& state, std::span<const std::uint8_t> rgba, std::uint32_t width,
                          std::uint32_t height) {
  upload_rgba_texture(state, state.video_texture, "video", rgba, width, height);
}

void upload_rgba_texture(GpuState& state, std::optional<OwnedTexture>& current, const char* label,
                         std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // A frame of unchanged size reuses the texture and its view, so only the pixel write below is
  // repeated per frame.
  if (!current || current->width != width || current->height != height) {
    wgpu::TextureDescriptor descriptor;
    descriptor.label = view_of(label);
    descriptor.usage = wgpu::texture_usage::kTextureBinding | wgpu::texture_usage::kCopyDst;
    descriptor.size = {width, height, 1};
    descriptor.format = wgpu::TextureFormat::rgba8unorm;
    OwnedTexture texture;
    texture.texture = TextureHandle(api().DeviceCreateTexture(state.gpu.device.get(), &descriptor));
    texture.view = TextureViewHandle(api().TextureCreateView(texture.texture.get(), nullptr));
    texture.width = width;
    texture.height = height;
    current.reset();
    current = std::move(texture);
  }
  wgpu::TexelCopyTextureInfo destination;
  destination.texture = current->texture.get();
  wgpu::TexelCopyBufferLayout layout;
  // Queue writes accept tightly packed rows; the 256-byte row alignment that read_texture pads for
  // applies to buffer copies only.
  layout.bytes_per_row = 4 * width;
  layout.rows_per_image = height;
  wgpu::Extent3D extent{width, height, 1};
  // Caps the upload at the texture's own byte count, so surplus bytes in the span are left out and
  // nothing is read past its end.
  std::size_t size = std::min<std::size_t>(rgba.size(), std::size_t{4} * width * height);
  api().QueueWriteTexture(state.gpu.queue.get(), &destination, rgba.data(), size, &layout, &extent);
}

void record_picture(GpuState& state, wgpu::CommandEncoder encoder, wgpu::TextureView target, std::uint32_t W,
                    std::uint32_t H, std::optional<SourceImage> upscaled, std::span<const LayerDraw> layers) {
  if (!state.video_texture) {
    auto pass = begin_pass(encoder, target, "clear", wgpu::LoadOp::clear);
    api().RenderPassEncoderEnd(pass.get());
    return;
  }
  const auto& video = *state.video_texture;
  // The source's own size still matters for sampling: an upscaled output 3840 wide drawn into a
  // rectangle 1920 wide is averaged with a 2 x 2 grid.
  SourceImage source = upscaled.value_or(SourceImage{video.view.get(), video.width, video.height});
  // The rectangle follows the video's own size: an upscaled output keeps its aspect.
  DisplayRect rect = display_rect(static_cast<float>(W), static_cast<float>(H), static_cast<float>(video.width),
                                  static_cast<float>(video.height));
  {
    // An encoder can have only one open pass, so this one is ended before the overlay pass begins.
    auto pass = begin_pass(encoder, target, "present", wgpu::LoadOp::clear);
    draw_image(state, pass.get(), false, state.blit_layout.get(), state.blit_u.get(), source, rect,
               std::nullopt);
    api().RenderPassEncoderEnd(pass.get());
  }
  if (layers.empty()) return;
  // Loading instead of clearing keeps the picture just drawn. Layers blend in span order, so a
  // later one covers an earlier one.
  auto pass = begin_pass(encoder, target, "overlay", wgpu::LoadOp::load);
  for (const auto& layer : layers)
    draw_image(state, pass.get(), true, state.overlay_layout.get(), layer.uniform, layer.image,
               layer.rect, layer.opacity);
  api().RenderPassEncoderEnd(pass.get());
}

korvel_core::Result<PresentOutcome> present(GpuState& state, std::optional<SourceImage> upscaled,
                                            std::span<const LayerDraw> layers) {
  wgpu::SurfaceTexture frame;
  api().SurfaceGetCurrentTexture(state.surface.get(), &frame);
  // A suboptimal texture can still be drawn to, so it counts as a success.
  bool ok = frame.status == wgpu::SurfaceTextureStatus::success_optimal ||
            frame.status == wgpu::SurfaceTextureStatus::success_suboptimal;
  if (!ok || !frame.texture) {
    // A texture may come with a failing status, and its reference still has to be given back.
    if (frame.texture) api().TextureRelease(frame.texture);
    bool reconfigure = !state.video_texture || frame.status == wgpu::SurfaceTextureStatus::outdated ||
                       frame.status == wgpu::SurfaceTextureStatus::lost;
    if (reconfigure) {
      // Reuses the size and format last stored in state.config; the caller gets skipped and can
      // try again with its next frame.
      api().SurfaceConfigure(state.surface.get(), &state.config);
      return PresentOutcome::skipped;
    }
    return korvel_core::failf("surface: {}", surface_status_text(frame.status));
  }
  // The surface owns the texture's memory: release our reference only, never destroy it.
  struct SurfaceTextureRef {
    wgpu::Texture texture;
    // Declared before the view, encoder and command buffer, this is destroyed after them, and so
    // after SurfacePresent has run.
    ~SurfaceTextureRef() { api().TextureRelease(texture); }
  } texture_ref{frame.texture};
  TextureViewHandle view(api().TextureCreateView(frame.texture, nullptr));
  wgpu::CommandEncoderDescriptor encoder_descriptor;
  encoder_descriptor.label = view_of(state.video_texture ? "present" : "clear");
  CommandEncoderHandle encoder(api().DeviceCreateCommandEncoder(state.gpu.device.get(), &encoder_descriptor));
  record_picture(state, encoder.get(), view.get(), state.config.width, state.config.height, upscaled,
                 state.video_texture ? layers : std::span<const LayerDraw>());
  CommandBufferHandle commands(api().CommandEncoderFinish(encoder.get(), nullptr));
  wgpu::CommandBuffer raw = commands.get();
  api().QueueSubmit(state.gpu.queue.get(), 1, &raw);
  api().SurfacePresent(state.surface.get());
  return PresentOutcome::presented;
}

}  // namespace korvel_player::gpu
