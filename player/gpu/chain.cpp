/*
 * Runs a video texture through a chain of fragment-shader passes on the GPU. build_chain compiles
 * a profile's passes once; run_shader_chain then plans them for a frame size, makes the render
 * targets and records one render pass per step into the caller's encoder. The plan and the targets
 * are kept in the ShaderChain between frames, and final_output looks up the last step's target
 * there, so it gives nothing before a first successful plan.
 */
#include "player/gpu/chain.hpp"

#include <algorithm>
#include <atomic>

#include "player/gpu/pass_size.hpp"
#include "player/nn/translate.hpp"

namespace korvel_player::gpu_nn {

namespace {

using gpu::api;
using gpu::view_of;
namespace wgpu = gpu::wgpu;

// Counts RenderTarget objects, not textures: an empty or moved-from one counts until it is
// destroyed.
std::atomic<std::size_t> g_live_targets{0};

// Translates one pass and makes the GPU objects it keeps for all frames. What depends on the frame
// size, the targets and bind groups, is left to run_shader_chain.
korvel_core::Result<ChainPass> build_pass(const gpu::GpuDevice& device, std::string_view shader,
                                          const nn::ShaderPass& pass) {
  auto translated = nn::translate_hook_shader(pass);
  if (!translated) return korvel_core::failf("{}: {}", shader, translated.error().message());
  ChainPass built;
  built.pass = pass;
  built.textures = translated->textures;
  auto module = KORVEL_TRY(gpu::create_shader_module(device, pass.desc, translated->wgsl));

  std::size_t n = built.textures.size();
  // The textures take bindings 0 to n-1, the sampler n and the uniform buffer n+1; two textures
  // give 0 and 1, then 2 and 3. run_shader_chain fills its bind groups by the same numbering, so
  // the two must change together.
  std::vector<wgpu::BindGroupLayoutEntry> entries(n + 2);
  for (std::size_t i = 0; i < n + 2; ++i) {
    entries[i].binding = static_cast<std::uint32_t>(i);
    entries[i].visibility = wgpu::shader_stage::kFragment;
    if (i < n) {
      entries[i].texture.sample_type = wgpu::TextureSampleType::float_;
      entries[i].texture.view_dimension = wgpu::TextureViewDimension::d2;
    } else if (i == n) {
      entries[i].sampler.type = wgpu::SamplerBindingType::filtering;
    } else {
      entries[i].buffer.type = wgpu::BufferBindingType::uniform;
    }
  }
  // The handles created from here on are not checked one by one; their errors are gathered when
  // the scope ends below. A return in between would leave the scope open.
  gpu::begin_error_scope(device);
  wgpu::BindGroupLayoutDescriptor layout_descriptor;
  layout_descriptor.label = view_of("nn-layout");
  layout_descriptor.entry_count = entries.size();
  layout_descriptor.entries = entries.data();
  built.layout = gpu::BindGroupLayoutHandle(api().DeviceCreateBindGroupLayout(device.device.get(), &layout_descriptor));
  wgpu::BindGroupLayout raw_layout = built.layout.get();
  wgpu::PipelineLayoutDescriptor pipeline_layout_descriptor;
  pipeline_layout_descriptor.label = view_of("nn-pipeline-layout");
  pipeline_layout_descriptor.bind_group_layout_count = 1;
  pipeline_layout_descriptor.bind_group_layouts = &raw_layout;
  gpu::PipelineLayoutHandle pipeline_layout(
      api().DeviceCreatePipelineLayout(device.device.get(), &pipeline_layout_descriptor));

  wgpu::ColorTargetState target;
  // Must equal the format in create_target, since a pipeline can only draw into attachments of the
  // format it was made for.
  target.format = wgpu::TextureFormat::rgba16float;
  wgpu::FragmentState fragment;
  fragment.module = module.get();
  fragment.entry_point = view_of("fs_main");
  fragment.target_count = 1;
  fragment.targets = &target;
  wgpu::RenderPipelineDescriptor descriptor;
  descriptor.label = view_of(pass.desc);
  descriptor.layout = pipeline_layout.get();
  descriptor.vertex.module = module.get();
  descriptor.vertex.entry_point = view_of("vs_main");
  descriptor.fragment = &fragment;
  built.pipeline = gpu::RenderPipelineHandle(api().DeviceCreateRenderPipeline(device.device.get(), &descriptor));

  wgpu::BufferDescriptor buffer;
  buffer.label = view_of("nn-uniforms");
  buffer.usage = wgpu::buffer_usage::kUniform | wgpu::buffer_usage::kCopyDst;
  // Room for the four floats that run_shader_chain writes before each pass: the output's width and
  // height, then two zeros.
  buffer.size = 16;
  built.uniforms = gpu::BufferHandle(api().DeviceCreateBuffer(device.device.get(), &buffer));
  auto scope = gpu::end_error_scope(device, fmt::format("{}: pass `{}`", shader, pass.desc));
  if (!scope) return std::unexpected(scope.error());
  return built;
}

// Where the newest content of a named texture is, and its size, at one point of the planning.
struct Location {
  std::optional<TargetKey> key;  // absent: the video texture
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Walks the passes in order without touching the GPU, following which target holds each name's
// newest content. A pass can therefore read only MAIN and what earlier passes have written; any
// other name fails the plan.
korvel_core::Result<std::vector<PlanStep>> make_plan(const ShaderChain& chain, std::uint32_t width,
                                                     std::uint32_t height) {
  std::map<std::string, Location, std::less<>> locations;
  locations["MAIN"] = {std::nullopt, width, height};
  std::vector<PlanStep> plan;
  for (std::size_t i = 0; i < chain.passes.size(); ++i) {
    const auto& pass = chain.passes[i].pass;
    SizeMap sizes;
    // Taken anew for each pass, because an earlier pass may have changed a name's size. If one
    // turned MAIN from 1920x1080 into 3840x2160, the next pass computes with, and defaults to,
    // 3840x2160.
    for (const auto& [name, location] : locations) sizes[name] = {location.width, location.height};
    auto hooked = locations.find(pass.hook);
    if (hooked == locations.end()) return korvel_core::failf("no texture {}", pass.hook);
    std::uint32_t w = hooked->second.width;
    std::uint32_t h = hooked->second.height;
    if (pass.width) {
      auto value = pass_output_size(*pass.width, sizes);
      if (!value) return korvel_core::failf("bad WIDTH `{}`", *pass.width);
      w = *value;
    }
    if (pass.height) {
      auto value = pass_output_size(*pass.height, sizes);
      if (!value) return korvel_core::failf("bad HEIGHT `{}`", *pass.height);
      h = *value;
    }
    PlanStep step;
    for (const auto& name : chain.passes[i].textures) {
      auto found = locations.find(name);
      if (found == locations.end()) return korvel_core::failf("texture {} is not available", name);
      step.inputs.push_back(found->second.key);
    }
    // A pass that saves under no name of its own replaces the texture it hooks, so later passes
    // read its result under that name.
    std::string output = pass.save.value_or(pass.hook);
    auto reads = [&](std::uint64_t slot) {
      return std::any_of(step.inputs.begin(), step.inputs.end(),
                         [&](const auto& input) { return input && input->first == output && input->second == slot; });
    };
    // A render pass cannot sample the texture it draws into, so each name has two slots to
    // alternate between. If three passes each read and write MAIN, the first reads the video and
    // writes slot 0, the second reads 0 and writes 1, the third reads 1 and writes 0 again. The
    // overwritten content is one that the name no longer leads to.
    std::uint64_t slot = 0;
    if (reads(0)) {
      if (reads(1)) return korvel_core::fail("no free render target");
      slot = 1;
    }
    step.output = {output, slot};
    step.pass_index = i;
    step.width = w;
    step.height = h;
    // Done only after the inputs are resolved, so that a pass reading its own output's name gets
    // the previous content.
    locations[output] = {step.output, w, h};
    plan.push_back(std::move(step));
  }
  return plan;
}

// The target must be both drawn into and sampled by later passes, hence the two usages; the third
// lets it be copied from.
RenderTarget create_target(const gpu::GpuDevice& device, const TargetKey& key, std::uint32_t width,
                           std::uint32_t height) {
  wgpu::TextureDescriptor descriptor;
  descriptor.label = view_of(key.first);
  descriptor.usage = wgpu::texture_usage::kTextureBinding | wgpu::texture_usage::kRenderAttachment |
                     wgpu::texture_usage::kCopySrc;
  descriptor.size = {width, height, 1};
  descriptor.format = wgpu::TextureFormat::rgba16float;
  RenderTarget target;
  target.texture = gpu::TextureHandle(api().DeviceCreateTexture(device.device.get(), &descriptor));
  target.view = gpu::TextureViewHandle(api().TextureCreateView(target.texture.get(), nullptr));
  target.width = width;
  target.height = height;
  return target;
}

}  // namespace

RenderTarget::RenderTarget() { ++g_live_targets; }
RenderTarget::~RenderTarget() { --g_live_targets; }
// The source is still destroyed later and lowers the count then, so the new object has to raise it
// here. Assignment creates no object and leaves the count alone.
RenderTarget::RenderTarget(RenderTarget&& other) noexcept
    : texture(std::move(other.texture)), view(std::move(other.view)), width(other.width), height(other.height) {
  ++g_live_targets;
}
RenderTarget& RenderTarget::operator=(RenderTarget&& other) noexcept {
  // Lets the old view go before the texture it looks into.
  view.reset();
  texture = std::move(other.texture);
  view = std::move(other.view);
  width = other.width;
  height = other.height;
  return *this;
}

std::size_t live_render_targets() { return g_live_targets.load(); }

// Keeps the order of the profile's shaders and of the passes within each, which is the order they
// run in. The first pass that fails to build fails the whole chain.
korvel_core::Result<ShaderChain> build_chain(const gpu::GpuDevice& device, const nn::ShaderStore& store,
                                             std::string_view profile_id) {
  const auto* profile = nn::upscaler_profile(profile_id);
  if (!profile) return korvel_core::failf("unknown upscaler profile `{}`", profile_id);
  ShaderChain chain;
  for (auto name : profile->shaders) {
    auto text = store.source(name);
    if (!text) return korvel_core::failf("network {} is missing", name);
    for (const auto& pass : nn::parse_hook_passes(*text)) {
      if (pass.hook != "MAIN") continue;
      chain.passes.push_back(KORVEL_TRY(build_pass(device, name, pass)));
    }
  }
  // Also reached when the shaders do have passes but none of them hooks MAIN.
  if (chain.passes.empty()) return korvel_core::failf("network `{}` has no passes", profile_id);
  wgpu::SamplerDescriptor sampler;
  sampler.label = view_of("nn-sampler");
  sampler.mag_filter = wgpu::FilterMode::linear;
  sampler.min_filter = wgpu::FilterMode::linear;
  sampler.mipmap_filter = wgpu::MipmapFilterMode::nearest;
  chain.sampler = gpu::SamplerHandle(api().DeviceCreateSampler(device.device.get(), &sampler));
  chain.profile = std::string(profile_id);
  return chain;
}

korvel_core::Result<std::pair<std::uint32_t, std::uint32_t>> run_shader_chain(ShaderChain& chain,
                                                                              const gpu::GpuDevice& device,
                                                                              wgpu::CommandEncoder encoder,
                                                                              wgpu::TextureView video,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) {
  // Planning is repeated only when the frame size changes. A failed plan returns before the
  // assignment, so the earlier plan and its size stay paired.
  if (!chain.plan || chain.plan_size != std::pair{width, height}) {
    auto plan = make_plan(chain, width, height);
    if (!plan) return std::unexpected(plan.error());
    chain.plan = std::move(*plan);
    chain.plan_size = {width, height};
  }
  const auto& plan = *chain.plan;
  if (plan.empty()) return korvel_core::fail("empty chain");
  // Targets are settled before any pass is recorded, as the passes below look up their inputs and
  // outputs with `at`. One whose size still fits is reused from the last frame.
  for (const auto& step : plan) {
    auto it = chain.targets.find(step.output);
    if (it != chain.targets.end() && it->second.width == step.width && it->second.height == step.height) continue;
    chain.targets.insert_or_assign(step.output, create_target(device, step.output, step.width, step.height));
  }
  for (const auto& step : plan) {
    const auto& pass = chain.passes[step.pass_index];
    float uniforms[4] = {static_cast<float>(step.width), static_cast<float>(step.height), 0.0f, 0.0f};
    // Queue writes take effect before commands submitted after them, not between recorded passes.
    // With one shared buffer every pass would see the last step's size, so each has its own.
    api().QueueWriteBuffer(device.queue.get(), pass.uniforms.get(), 0, uniforms, sizeof uniforms);
    std::size_t n = step.inputs.size();
    std::vector<wgpu::BindGroupEntry> entries(n + 2);
    for (std::size_t i = 0; i < n; ++i) {
      entries[i].binding = static_cast<std::uint32_t>(i);
      // An input without a key is the video itself, which the caller passes in and the chain does
      // not own.
      entries[i].texture_view = step.inputs[i] ? chain.targets.at(*step.inputs[i]).view.get() : video;
    }
    entries[n].binding = static_cast<std::uint32_t>(n);
    entries[n].sampler = chain.sampler.get();
    entries[n + 1].binding = static_cast<std::uint32_t>(n + 1);
    entries[n + 1].buffer = pass.uniforms.get();
    wgpu::BindGroupDescriptor group_descriptor;
    group_descriptor.label = view_of("nn-pass");
    group_descriptor.layout = pass.layout.get();
    group_descriptor.entry_count = entries.size();
    group_descriptor.entries = entries.data();
    // Made for every run because the video's view may differ from frame to frame. The handle may
    // go at the end of the iteration, since the encoder holds on to what was set on it.
    gpu::BindGroupHandle group(api().DeviceCreateBindGroup(device.device.get(), &group_descriptor));

    wgpu::RenderPassColorAttachment attachment;
    attachment.view = chain.targets.at(step.output).view.get();
    attachment.load_op = wgpu::LoadOp::clear;
    attachment.store_op = wgpu::StoreOp::store;
    attachment.clear_value = {0.0, 0.0, 0.0, 1.0};
    wgpu::RenderPassDescriptor pass_descriptor;
    pass_descriptor.label = view_of(pass.pass.desc);
    pass_descriptor.color_attachment_count = 1;
    pass_descriptor.color_attachments = &attachment;
    gpu::RenderPassHandle render(api().CommandEncoderBeginRenderPass(encoder, &pass_descriptor));
    api().RenderPassEncoderSetPipeline(render.get(), pass.pipeline.get());
    api().RenderPassEncoderSetBindGroup(render.get(), 0, group.get(), 0, nullptr);
    // One triangle with no vertex buffer bound: the vertex shader has to derive the three
    // positions from the vertex index.
    api().RenderPassEncoderDraw(render.get(), 3, 1, 0, 0);
    api().RenderPassEncoderEnd(render.get());
  }
  // The size of the last step's output. The work is only recorded at this point; it runs once the
  // caller finishes and submits the encoder.
  return std::pair{plan.back().width, plan.back().height};
}

// The view still belongs to the chain: it is good until a later run replaces that target or the
// chain is destroyed, so ask again after each run.
std::optional<FinalOutput> final_output(const ShaderChain& chain) {
  if (!chain.plan || chain.plan->empty()) return std::nullopt;
  auto it = chain.targets.find(chain.plan->back().output);
  if (it == chain.targets.end()) return std::nullopt;
  return FinalOutput{it->second.view.get(), it->second.width, it->second.height};
}

}  // namespace korvel_player::gpu_nn
