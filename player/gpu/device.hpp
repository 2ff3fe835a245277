// The GPU instance, adapter, device and shader modules, with Dawn's asynchronous calls waited on
// and its errors turned into values.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "player/gpu/handle.hpp"

namespace korvel_player::gpu {

// What the device reports outside any call: errors no scope caught, and its loss.
struct DeviceEvents {
  std::mutex mutex;
  std::vector<std::string> uncaptured;  // "validation: ..." in arrival order
  std::optional<std::string> lost;      // the loss message once the device is lost
};

struct GpuDevice {
  // The user data of the device's callbacks, and releasing the device calls one (the loss):
  // declared first, so it outlives every handle below; an assignment likewise releases the old
  // device before the old events.
  std::shared_ptr<DeviceEvents> events;
  InstanceHandle instance;
  AdapterHandle adapter;
  DeviceHandle device;
  QueueHandle queue;
  std::string adapter_name;
  wgpu::BackendType backend = wgpu::BackendType::undefined;

  GpuDevice() = default;
  GpuDevice(GpuDevice&&) noexcept = default;
  GpuDevice& operator=(GpuDevice&& other) noexcept;

  // Runs the library's pending callbacks.
  void process_events() const;
};

// Loads the library and creates an instance (all backends, default flags).
korvel_core::Result<InstanceHandle> create_instance();

// An adapter with high-performance preference and no fallback adapter, compatible with
// `surface` when one is given: Vulkan where Dawn accepts the driver, else OpenGL ES at the
// compatibility feature level. $KORVEL_GPU_BACKEND ("vulkan" or "opengles") narrows the choice.
korvel_core::Result<AdapterHandle> request_adapter(wgpu::Instance instance, wgpu::Surface surface);

// The adapter's name as the status shows it ("llvmpipe (LLVM 15.0.6, 256 bits)").
std::string adapter_name(wgpu::Adapter adapter);
wgpu::BackendType adapter_backend(wgpu::Adapter adapter);

// A device with no optional features and the adapter's own limits as required limits.
korvel_core::Result<GpuDevice> request_device(InstanceHandle instance, AdapterHandle adapter,
                                              std::string_view label);

// A headless device for tests and benchmarks (no surface).
korvel_core::Result<GpuDevice> create_headless_device(std::string_view label);

// Leaves the reply of an asynchronous call whose wait ran out to its callback, unfreed: Dawn may
// still call back with it, at a later events pass or as the device goes.
template <class Reply>
void abandon(std::unique_ptr<Reply> reply) {
  static_cast<void>(reply.release());
}

// Compiles a WGSL module; a compilation error fails with "shader `label`: line:col: message"
// for each error message.
korvel_core::Result<ShaderModuleHandle> create_shader_module(const GpuDevice& gpu,
                                                             std::string_view label,
                                                             std::string_view wgsl);

// Error scopes around a group of calls: end_error_scope fails with "{what}: {message}" when a
// validation, out-of-memory or internal error happened since the matching begin.
void begin_error_scope(const GpuDevice& gpu);
korvel_core::Status end_error_scope(const GpuDevice& gpu, std::string_view what);

inline wgpu::StringView view_of(std::string_view text) { return {text.data(), text.size()}; }
inline std::string_view text_of(wgpu::StringView view) {
  if (!view.data) return {};
  if (view.length == wgpu::kStrlen) return std::string_view(view.data);
  return {view.data, view.length};
}

}  // namespace korvel_player::gpu
