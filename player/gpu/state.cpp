/*
 * Builds the GPU objects that live as long as the player's GpuState: device, surface
 * configuration, sampler, shader modules, layouts, uniform buffers and pipelines. The windowed and
 * the offscreen creator differ in where device and format come from, then both run
 * create_shared_objects, which needs those two already set. Only the one-sample pipelines are
 * built up front; sample_pipeline adds the larger grids when a draw first asks for them. The
 * colour format is fixed into each pipeline, so targets drawn to later must have the format stored
 * in state.config.
 */
#include "player/gpu/state.hpp"

#include <algorithm>

#include "player/gpu/shaders.hpp"

namespace korvel_player::gpu {

namespace {

using korvel_core::Result;

bool is_srgb(wgpu::TextureFormat format) {
  return format == wgpu::TextureFormat::rgba8unorm_srgb || format == wgpu::TextureFormat::bgra8unorm_srgb;
}

// Serves both shaders, which declare the same three bindings: texture 0, sampler 1, uniform 2. The
// bind groups made in draw_image must fill them in the same order.
Result<BindGroupLayoutHandle> create_layout(const GpuDevice& gpu, std::string_view label) {
  wgpu::BindGroupLayoutEntry entries[3];
  for (std::uint32_t i = 0; i < 3; ++i) {
    entries[i].binding = i;
    // The vertex stage reads none of the bindings, so only the fragment stage sees them.
    entries[i].visibility = wgpu::shader_stage::kFragment;
  }
  entries[0].texture.sample_type = wgpu::TextureSampleType::float_;
  entries[0].texture.view_dimension = wgpu::TextureViewDimension::d2;
  // A filtering sampler is what permits the linear sampler made in create_shared_objects.
  entries[1].sampler.type = wgpu::SamplerBindingType::filtering;
  entries[2].buffer.type = wgpu::BufferBindingType::uniform;
  wgpu::BindGroupLayoutDescriptor descriptor;
  descriptor.label = view_of(label);
  descriptor.entry_count = 3;
  descriptor.entries = entries;
  // WebGPU reports creation errors through scopes, not through the returned handle, so the scope
  // has to close before the layout is handed out as good.
  begin_error_scope(gpu);
  BindGroupLayoutHandle layout(api().DeviceCreateBindGroupLayout(gpu.device.get(), &descriptor));
  KORVEL_TRY(end_error_scope(gpu, label));
  return layout;
}

BufferHandle create_uniform(const GpuDevice& gpu, std::string_view label, std::uint64_t size) {
  wgpu::BufferDescriptor descriptor;
  descriptor.label = view_of(label);
  // The copy-destination usage is what lets draw_image update the buffer through the queue.
  descriptor.usage = wgpu::buffer_usage::kUniform | wgpu::buffer_usage::kCopyDst;
  descriptor.size = size;
  return BufferHandle(api().DeviceCreateBuffer(gpu.device.get(), &descriptor));
}

// Computes source + destination * (1 - source alpha). The source factor is one because the overlay
// shader has already multiplied colour by alpha: 0.5 at alpha 0.5 over 0.2 gives 0.6. Being
// static, the state can be pointed to by any pipeline descriptor.
const wgpu::BlendState& premultiplied_blend() {
  static const wgpu::BlendState blend = [] {
    wgpu::BlendState b;
    b.color = {wgpu::BlendOperation::add, wgpu::BlendFactor::one, wgpu::BlendFactor::one_minus_src_alpha};
    b.alpha = b.color;
    return b;
  }();
  return blend;
}

korvel_core::Status create_shared_objects(GpuState& state) {
  const GpuDevice& gpu = state.gpu;
  wgpu::SamplerDescriptor sampler;
  sampler.mag_filter = wgpu::FilterMode::linear;
  sampler.min_filter = wgpu::FilterMode::linear;
  sampler.mipmap_filter = wgpu::MipmapFilterMode::nearest;
  state.sampler = SamplerHandle(api().DeviceCreateSampler(gpu.device.get(), &sampler));

  state.blit_module = KORVEL_TRY(create_shader_module(gpu, "blit", blit_wgsl()));
  state.blit_layout = KORVEL_TRY(create_layout(gpu, "blit-layout"));
  // Slot n - 1 holds the pipeline for grid side n. Slot 0 must exist before any drawing, since
  // sample_pipeline falls back on it, and so a failure here fails the whole setup.
  state.blit[0] = KORVEL_TRY(create_blit_pipeline(gpu, "blit", state.blit_module.get(), state.blit_layout.get(),
                                                  state.config.format, nullptr, fragment_entry(1)));
  state.blit_u = create_uniform(gpu, "blit-u", 16);

  state.overlay_module = KORVEL_TRY(create_shader_module(gpu, "overlay", overlay_wgsl()));
  state.overlay_layout = KORVEL_TRY(create_layout(gpu, "overlay-layout"));
  state.overlay[0] = KORVEL_TRY(create_blit_pipeline(gpu, "overlay", state.overlay_module.get(),
                                                     state.overlay_layout.get(), state.config.format,
                                                     &premultiplied_blend(), fragment_entry(1)));
  state.overlay_u = create_uniform(gpu, "overlay-u", 24);
  // Separate from "overlay-u" so that two layers in one frame can keep different sizes and
  // opacities.
  state.subs_u = create_uniform(gpu, "subs-u", 24);
  return {};
}

}  // namespace

// Drops the video texture before any other member is destroyed, whatever order the members are
// declared in.
GpuState::~GpuState() { video_texture.reset(); }

// Prefers the first format that is not sRGB. Sampling an rgba8unorm texture decodes nothing, so an
// sRGB target would add an encoding step and change the colours. From bgra8unorm_srgb, bgra8unorm
// it picks the second; a list of sRGB formats only yields its first.
wgpu::TextureFormat pick_surface_format(const wgpu::TextureFormat* formats, std::size_t count) {
  if (count == 0) return wgpu::TextureFormat::rgba8unorm;
  for (std::size_t i = 0; i < count; ++i)
    if (!is_srgb(formats[i])) return formats[i];
  return formats[0];
}

Result<RenderPipelineHandle> create_blit_pipeline(const GpuDevice& gpu, std::string_view label,
                                                  wgpu::ShaderModule module, wgpu::BindGroupLayout layout,
                                                  wgpu::TextureFormat format, const wgpu::BlendState* blend,
                                                  std::string_view entry) {
  // One scope spans both the pipeline layout and the pipeline, so an error in either is reported
  // under the pipeline's label.
  begin_error_scope(gpu);
  wgpu::PipelineLayoutDescriptor layout_descriptor;
  layout_descriptor.label = view_of(label);
  layout_descriptor.bind_group_layout_count = 1;
  layout_descriptor.bind_group_layouts = &layout;
  PipelineLayoutHandle pipeline_layout(api().DeviceCreatePipelineLayout(gpu.device.get(), &layout_descriptor));

  wgpu::ColorTargetState target;
  target.format = format;
  // A null blend state makes the fragment overwrite the target, as the opaque blit wants.
  target.blend = blend;
  wgpu::FragmentState fragment;
  fragment.module = module;
  fragment.entry_point = view_of(entry);
  fragment.target_count = 1;
  fragment.targets = &target;
  wgpu::RenderPipelineDescriptor descriptor;
  descriptor.label = view_of(label);
  descriptor.layout = pipeline_layout.get();
  descriptor.vertex.module = module;
  descriptor.vertex.entry_point = view_of("vs");
  descriptor.fragment = &fragment;
  RenderPipelineHandle pipeline(api().DeviceCreateRenderPipeline(gpu.device.get(), &descriptor));
  KORVEL_TRY(end_error_scope(gpu, fmt::format("pipeline `{}`", label)));
  return pipeline;
}

Result<GpuState> create_gpu_state(XlibWindow window, std::uint32_t width, std::uint32_t height) {
  GpuState state;
  auto instance = with_context(create_instance(), "create surface");
  if (!instance) return std::unexpected(instance.error());
  wgpu::SurfaceSourceXlibWindow source;
  source.display = window.display;
  source.window = window.window;
  wgpu::SurfaceDescriptor surface_descriptor;
  surface_descriptor.next = &source.chain;
  wgpu::Surface surface = api().InstanceCreateSurface(instance->get(), &surface_descriptor);
  if (!surface) return korvel_core::fail("create surface", korvel_core::Error("webgpu: no surface for the window"));
  state.surface = SurfaceHandle(surface);

  // The surface is created before the adapter so that the request can ask for one able to present
  // to it.
  auto adapter = request_adapter(instance->get(), surface);
  if (!adapter) return korvel_core::failf("no suitable GPU adapter: {}", adapter.error().full());
  // Taken before the handle is moved into request_device; the capability query below still needs
  // it.
  wgpu::Adapter raw_adapter = adapter->get();
  auto device = request_device(std::move(*instance), std::move(*adapter), "korvel-player");
  if (!device) return std::unexpected(device.error().context("request device"));
  state.gpu = std::move(*device);
  state.adapter_name = state.gpu.adapter_name;

  wgpu::SurfaceCapabilities caps;
  api().SurfaceGetCapabilities(surface, raw_adapter, &caps);
  state.config.format = pick_surface_format(caps.formats, caps.format_count);
  state.config.alpha_mode = caps.alpha_mode_count ? caps.alpha_modes[0] : wgpu::CompositeAlphaMode::automatic;
  // Frees the arrays behind caps, so the format and alpha mode have to be picked before this call.
  api().SurfaceCapabilitiesFreeMembers(caps);
  state.config.device = state.gpu.device.get();
  state.config.usage = wgpu::texture_usage::kRenderAttachment;
  state.config.present_mode = wgpu::PresentMode::fifo;
  // Device, format, usage and present mode must be filled in by now, because this passes the whole
  // configuration to the surface.
  configure_surface(state, width, height);

  KORVEL_TRY(create_shared_objects(state));
  return state;
}

// No surface is created, so configure_surface only records a size here. Frames go through
// record_picture into a texture of the given format, such as one from create_render_target.
Result<GpuState> create_offscreen_gpu_state(wgpu::TextureFormat format) {
  GpuState state;
  state.gpu = KORVEL_TRY(create_headless_device("korvel-player"));
  state.adapter_name = state.gpu.adapter_name;
  state.config.device = state.gpu.device.get();
  state.config.format = format;
  KORVEL_TRY(create_shared_objects(state));
  return state;
}

// The returned pipeline stays owned by the state. A grid side whose pipeline failed is not
// remembered as failed, so the next draw asking for it tries to build it again.
wgpu::RenderPipeline sample_pipeline(GpuState& state, bool overlay, std::uint32_t grid) {
  // Keeps the index grid - 1 inside the array, also for 0.
  grid = std::clamp<std::uint32_t>(grid, 1, kMaxSampleGrid);
  auto& pipelines = overlay ? state.overlay : state.blit;
  if (!pipelines[grid - 1]) {
    auto made = overlay ? create_blit_pipeline(state.gpu, "overlay", state.overlay_module.get(),
                                               state.overlay_layout.get(), state.config.format, &premultiplied_blend(),
                                               fragment_entry(grid))
                        : create_blit_pipeline(state.gpu, "blit", state.blit_module.get(), state.blit_layout.get(),
                                               state.config.format, nullptr, fragment_entry(grid));
    // One that cannot be made leaves the one-sample pipeline to draw.
    if (!made) return pipelines[0].get();
    pipelines[grid - 1] = std::move(*made);
  }
  return pipelines[grid - 1].get();
}

void configure_surface(GpuState& state, std::uint32_t width, std::uint32_t height) {
  // WebGPU rejects a surface of zero width or height, so a window reporting 0 x 0 is configured as
  // 1 x 1.
  state.config.width = std::max<std::uint32_t>(width, 1);
  state.config.height = std::max<std::uint32_t>(height, 1);
  if (state.surface) api().SurfaceConfigure(state.surface.get(), &state.config);
}

}  // namespace korvel_player::gpu
