// Run-time loading of Dawn's libwebgpu_wrapper.so and the table of the functions we call.
#pragma once

#include <string>

#include "core/error.hpp"
#include "player/gpu/webgpu.hpp"

namespace korvel_player::gpu {

// X(name, return type, parameters...) for every function of the library the player calls.
#define KORVEL_WGPU_FUNCTIONS(X)                                                                   \
  X(CreateInstance, wgpu::Instance, const void*)                                                   \
  X(InstanceRequestAdapter, wgpu::Future, wgpu::Instance, const wgpu::RequestAdapterOptions*,       \
    wgpu::CallbackInfo)                                                                            \
  X(InstanceCreateSurface, wgpu::Surface, wgpu::Instance, const wgpu::SurfaceDescriptor*)          \
  X(InstanceProcessEvents, void, wgpu::Instance)                                                   \
  X(InstanceRelease, void, wgpu::Instance)                                                         \
  X(AdapterGetInfo, std::uint32_t, wgpu::Adapter, wgpu::AdapterInfo*)                              \
  X(AdapterInfoFreeMembers, void, wgpu::AdapterInfo)                                               \
  X(AdapterGetLimits, std::uint32_t, wgpu::Adapter, wgpu::Limits*)                                 \
  X(AdapterRequestDevice, wgpu::Future, wgpu::Adapter, const wgpu::DeviceDescriptor*,              \
    wgpu::CallbackInfo)                                                                            \
  X(AdapterRelease, void, wgpu::Adapter)                                                           \
  X(DeviceGetQueue, wgpu::Queue, wgpu::Device)                                                     \
  X(DeviceCreateShaderModule, wgpu::ShaderModule, wgpu::Device,                                    \
    const wgpu::ShaderModuleDescriptor*)                                                           \
  X(DeviceCreateBindGroupLayout, wgpu::BindGroupLayout, wgpu::Device,                              \
    const wgpu::BindGroupLayoutDescriptor*)                                                        \
  X(DeviceCreatePipelineLayout, wgpu::PipelineLayout, wgpu::Device,                                \
    const wgpu::PipelineLayoutDescriptor*)                                                         \
  X(DeviceCreateRenderPipeline, wgpu::RenderPipeline, wgpu::Device,                                \
    const wgpu::RenderPipelineDescriptor*)                                                         \
  X(DeviceCreateBindGroup, wgpu::BindGroup, wgpu::Device, const wgpu::BindGroupDescriptor*)        \
  X(DeviceCreateBuffer, wgpu::Buffer, wgpu::Device, const wgpu::BufferDescriptor*)                 \
  X(DeviceCreateTexture, wgpu::Texture, wgpu::Device, const wgpu::TextureDescriptor*)              \
  X(DeviceCreateSampler, wgpu::Sampler, wgpu::Device, const wgpu::SamplerDescriptor*)              \
  X(DeviceCreateCommandEncoder, wgpu::CommandEncoder, wgpu::Device,                                \
    const wgpu::CommandEncoderDescriptor*)                                                         \
  X(DevicePushErrorScope, void, wgpu::Device, wgpu::ErrorFilter)                                   \
  X(DevicePopErrorScope, wgpu::Future, wgpu::Device, wgpu::CallbackInfo)                           \
  X(DeviceRelease, void, wgpu::Device)                                                             \
  X(QueueSubmit, void, wgpu::Queue, std::size_t, const wgpu::CommandBuffer*)                       \
  X(QueueWriteBuffer, void, wgpu::Queue, wgpu::Buffer, std::uint64_t, const void*, std::size_t)    \
  X(QueueWriteTexture, void, wgpu::Queue, const wgpu::TexelCopyTextureInfo*, const void*,          \
    std::size_t, const wgpu::TexelCopyBufferLayout*, const wgpu::Extent3D*)                        \
  X(QueueRelease, void, wgpu::Queue)                                                               \
  X(SurfaceGetCapabilities, std::uint32_t, wgpu::Surface, wgpu::Adapter,                           \
    wgpu::SurfaceCapabilities*)                                                                    \
  X(SurfaceCapabilitiesFreeMembers, void, wgpu::SurfaceCapabilities)                               \
  X(SurfaceConfigure, void, wgpu::Surface, const wgpu::SurfaceConfiguration*)                      \
  X(SurfaceGetCurrentTexture, void, wgpu::Surface, wgpu::SurfaceTexture*)                          \
  X(SurfacePresent, std::uint32_t, wgpu::Surface)                                                  \
  X(SurfaceRelease, void, wgpu::Surface)                                                           \
  X(ShaderModuleGetCompilationInfo, wgpu::Future, wgpu::ShaderModule, wgpu::CallbackInfo)          \
  X(ShaderModuleRelease, void, wgpu::ShaderModule)                                                 \
  X(BindGroupLayoutRelease, void, wgpu::BindGroupLayout)                                           \
  X(PipelineLayoutRelease, void, wgpu::PipelineLayout)                                             \
  X(RenderPipelineRelease, void, wgpu::RenderPipeline)                                             \
  X(BindGroupRelease, void, wgpu::BindGroup)                                                       \
  X(BufferMapAsync, wgpu::Future, wgpu::Buffer, std::uint64_t, std::size_t, std::size_t,           \
    wgpu::CallbackInfo)                                                                            \
  X(BufferGetConstMappedRange, const void*, wgpu::Buffer, std::size_t, std::size_t)                \
  X(BufferUnmap, void, wgpu::Buffer)                                                               \
  X(BufferDestroy, void, wgpu::Buffer)                                                             \
  X(BufferRelease, void, wgpu::Buffer)                                                             \
  X(TextureCreateView, wgpu::TextureView, wgpu::Texture, const void*)                              \
  X(TextureDestroy, void, wgpu::Texture)                                                           \
  X(TextureRelease, void, wgpu::Texture)                                                           \
  X(TextureViewRelease, void, wgpu::TextureView)                                                   \
  X(SamplerRelease, void, wgpu::Sampler)                                                           \
  X(CommandEncoderBeginRenderPass, wgpu::RenderPassEncoder, wgpu::CommandEncoder,                  \
    const wgpu::RenderPassDescriptor*)                                                             \
  X(CommandEncoderCopyTextureToBuffer, void, wgpu::CommandEncoder,                                 \
    const wgpu::TexelCopyTextureInfo*, const wgpu::TexelCopyBufferInfo*, const wgpu::Extent3D*)    \
  X(CommandEncoderFinish, wgpu::CommandBuffer, wgpu::CommandEncoder, const void*)                  \
  X(CommandEncoderRelease, void, wgpu::CommandEncoder)                                             \
  X(CommandBufferRelease, void, wgpu::CommandBuffer)                                               \
  X(RenderPassEncoderSetPipeline, void, wgpu::RenderPassEncoder, wgpu::RenderPipeline)             \
  X(RenderPassEncoderSetBindGroup, void, wgpu::RenderPassEncoder, std::uint32_t, wgpu::BindGroup,  \
    std::size_t, const std::uint32_t*)                                                             \
  X(RenderPassEncoderSetViewport, void, wgpu::RenderPassEncoder, float, float, float, float, float, \
    float)                                                                                         \
  X(RenderPassEncoderDraw, void, wgpu::RenderPassEncoder, std::uint32_t, std::uint32_t,            \
    std::uint32_t, std::uint32_t)                                                                  \
  X(RenderPassEncoderEnd, void, wgpu::RenderPassEncoder)                                           \
  X(RenderPassEncoderRelease, void, wgpu::RenderPassEncoder)

// The function table, with one pointer for each entry of KORVEL_WGPU_FUNCTIONS, named like the
// library's function without its "wgpu" prefix. A default-constructed table holds only null
// pointers and can't be called through; load_webgpu_at returns one only after it has resolved the
// full list, so callers need no null checks on a table they got from there. To call a further
// function, add an entry to the list: the field here and the lookup in the loader both come from
// it. The library must then export that function, or the whole load fails.
struct Api {
// Turns an entry into a field: X(QueueRelease, void, wgpu::Queue) becomes `void
// (*QueueRelease)(wgpu::Queue) = nullptr;`. The parameter types travel as variadic arguments, so
// an entry can have several, as QueueSubmit does with four. Nothing checks these types against the
// library, since dlsym returns a bare address that the loader casts to the declared type. A wrong
// parameter or return type therefore compiles and loads, and then passes garbage at the call, so
// an entry has to agree exactly with the C declaration of the library in use.
#define KORVEL_WGPU_FIELD(name, ret, ...) ret (*name)(__VA_ARGS__) = nullptr;
  // The loader expands the same list with its own macro, which keeps fields and lookups in step.
  // Names matter beyond this struct: the release overloads in handle.hpp build theirs by pasting,
  // so Handle<wgpu::Sampler> needs an entry called SamplerRelease, and textures and buffers need a
  // Destroy entry besides. Removing or renaming such an entry breaks the build there. The order of
  // entries has no effect on calls, as they go by field name; it only decides which function an
  // error names when several are absent.
  KORVEL_WGPU_FUNCTIONS(KORVEL_WGPU_FIELD)
#undef KORVEL_WGPU_FIELD
};

// The pinned package the library comes from, for error texts and the install script.
inline constexpr const char* kWebGpuPackage = "bun-webgpu-linux-x64 0.1.7";
// The file name that webgpu_library_path appends to the package folder, in both the folder beside
// the executable and the configured one. A path from $KORVEL_WEBGPU_LIB replaces folder and file
// name together, so it must point to the file itself, though the load error still shows this name.
// The folder is a separate constant in library.cpp, spelled with a hyphen before the version where
// kWebGpuPackage has a space; a move to another package version has to change both, or the error
// text and the searched folder disagree.
inline constexpr const char* kWebGpuLibrary = "libwebgpu_wrapper.so";

// Where the library is looked for: $KORVEL_WEBGPU_LIB when set, else the build's dependency
// folder beside the executable ("deps/bun-webgpu-linux-x64-0.1.7/"), else the one the build
// was configured with.
std::string webgpu_library_path();

// Loads the library at `path` and resolves every function (each call loads anew).
korvel_core::Result<Api> load_webgpu_at(const std::string& path);

// Loads the library once per process and resolves every function; later calls return the same
// table (or the same error).
korvel_core::Result<const Api*> load_webgpu();

}  // namespace korvel_player::gpu
