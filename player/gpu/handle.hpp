// Owning handles for WebGPU objects: each releases its object through the loaded library.
#pragma once

#include <utility>

#include "player/gpu/library.hpp"

namespace korvel_player::gpu {

// The loaded table; only valid once load_webgpu() has succeeded (every handle is made after).
const Api& api();

namespace detail {
#define KORVEL_WGPU_RELEASE(Type)                                            \
  inline void release(wgpu::Type object) { api().Type##Release(object); }
KORVEL_WGPU_RELEASE(Instance)
KORVEL_WGPU_RELEASE(Adapter)
KORVEL_WGPU_RELEASE(Device)
KORVEL_WGPU_RELEASE(Queue)
KORVEL_WGPU_RELEASE(Surface)
KORVEL_WGPU_RELEASE(ShaderModule)
KORVEL_WGPU_RELEASE(BindGroupLayout)
KORVEL_WGPU_RELEASE(PipelineLayout)
KORVEL_WGPU_RELEASE(RenderPipeline)
KORVEL_WGPU_RELEASE(BindGroup)
KORVEL_WGPU_RELEASE(TextureView)
KORVEL_WGPU_RELEASE(Sampler)
KORVEL_WGPU_RELEASE(CommandEncoder)
KORVEL_WGPU_RELEASE(CommandBuffer)
KORVEL_WGPU_RELEASE(RenderPassEncoder)
#undef KORVEL_WGPU_RELEASE
// Textures and buffers are destroyed as well, so their memory goes at once, not at the
// library's next garbage pass.
inline void release(wgpu::Texture object) {
  api().TextureDestroy(object);
  api().TextureRelease(object);
}
inline void release(wgpu::Buffer object) {
  api().BufferDestroy(object);
  api().BufferRelease(object);
}
}  // namespace detail

template <class T>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T object) : object_(object) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }

  T get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset(T object = nullptr) {
    if (object_) detail::release(object_);
    object_ = object;
  }

 private:
  T object_ = nullptr;
};

using InstanceHandle = Handle<wgpu::Instance>;
using AdapterHandle = Handle<wgpu::Adapter>;
using DeviceHandle = Handle<wgpu::Device>;
using QueueHandle = Handle<wgpu::Queue>;
using SurfaceHandle = Handle<wgpu::Surface>;
using ShaderModuleHandle = Handle<wgpu::ShaderModule>;
using BindGroupLayoutHandle = Handle<wgpu::BindGroupLayout>;
using PipelineLayoutHandle = Handle<wgpu::PipelineLayout>;
using RenderPipelineHandle = Handle<wgpu::RenderPipeline>;
using BindGroupHandle = Handle<wgpu::BindGroup>;
using TextureHandle = Handle<wgpu::Texture>;
using TextureViewHandle = Handle<wgpu::TextureView>;
using SamplerHandle = Handle<wgpu::Sampler>;
using BufferHandle = Handle<wgpu::Buffer>;
using CommandEncoderHandle = Handle<wgpu::CommandEncoder>;
using CommandBufferHandle = Handle<wgpu::CommandBuffer>;
using RenderPassHandle = Handle<wgpu::RenderPassEncoder>;

// A texture with its default view and size.
struct OwnedTexture {
  TextureHandle texture;
  TextureViewHandle view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace korvel_player::gpu
