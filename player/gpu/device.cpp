/*
 * Brings up the GPU stack in steps: an instance, then an adapter, then a device with its queue.
 * Each asynchronous request follows one pattern: a reply object on the heap goes along as user
 * data, a callback fills it and sets `done` last, and wait_for pumps the instance's events until
 * that flag is set or the time runs out. After a timeout the reply is abandoned rather than freed.
 * Errors that arise outside such a request land in the shared DeviceEvents, while error scopes
 * catch those of a chosen group of calls and turn them into a returned status.
 */
#include "player/gpu/device.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvel_player::gpu {

namespace {

using korvel_core::Error;
using korvel_core::Result;

// Runs the instance's callbacks until `done` is set; Dawn answers within a few rounds, but a
// software driver compiling a large module can take seconds.
bool wait_for(wgpu::Instance instance, const bool& done) {
  // A steady clock keeps the 60-second limit independent of changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; !done; ++round) {
    api().InstanceProcessEvents(instance);
    // Checked again before the deadline, so an answer that arrives in the last round counts as
    // success and not as a timeout.
    if (done) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Rounds 0 to 50 spin without a pause for quick answers; from round 51 on, each round sleeps
    // 200 microseconds so that a long compilation doesn't keep a core busy.
    if (round > 50) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct AdapterReply {
  bool done = false;
  wgpu::Adapter adapter = nullptr;
  std::string message;
};

void on_adapter(std::uint32_t status, wgpu::Adapter adapter, wgpu::StringView message, void* user, void*) {
  auto* reply = static_cast<AdapterReply*>(user);
  if (status == wgpu::kStatusSuccess) reply->adapter = adapter;
  // Copied because the message view belongs to the library and is only good during the callback.
  reply->message = std::string(text_of(message));
  reply->done = true;
}

struct DeviceReply {
  bool done = false;
  wgpu::Device device = nullptr;
  std::string message;
};

void on_device(std::uint32_t status, wgpu::Device device, wgpu::StringView message, void* user, void*) {
  auto* reply = static_cast<DeviceReply*>(user);
  if (status == wgpu::kStatusSuccess) reply->device = device;
  reply->message = std::string(text_of(message));
  reply->done = true;
}

const char* error_type_name(wgpu::ErrorType type) {
  switch (type) {
    case wgpu::ErrorType::validation: return "validation";
    case wgpu::ErrorType::out_of_memory: return "out of memory";
    case wgpu::ErrorType::internal: return "internal";
    default: return "unknown";
  }
}

// The text gets its type as a prefix, such as "validation: ...". The lock guards the list against
// a reader on another thread, so readers must take the same mutex.
void on_uncaptured(const wgpu::Device*, wgpu::ErrorType type, wgpu::StringView message, void* user, void*) {
  auto* events = static_cast<DeviceEvents*>(user);
  std::lock_guard lock(events->mutex);
  events->uncaptured.push_back(fmt::format("{}: {}", error_type_name(type), text_of(message)));
}

// Even a loss without a message sets `lost`, to an empty string, so test whether it has a value,
// not whether the text is empty.
void on_lost(const wgpu::Device*, std::uint32_t, wgpu::StringView message, void* user, void*) {
  auto* events = static_cast<DeviceEvents*>(user);
  std::lock_guard lock(events->mutex);
  events->lost = std::string(text_of(message));
}

struct BackendChoice {
  wgpu::BackendType backend;
  wgpu::FeatureLevel level;
  const char* name;
};

// The order is the order of preference. The variable must match a name exactly: "opengles" leaves
// one entry, while "Vulkan" with a capital matches nothing and so gives the full list, as an unset
// or empty variable does.
std::vector<BackendChoice> backend_choices() {
  std::vector<BackendChoice> all = {
      {wgpu::BackendType::vulkan, wgpu::FeatureLevel::core, "vulkan"},
      // Dawn's desktop-GL backend presents black on Mesa; OpenGL ES presents.
      {wgpu::BackendType::opengles, wgpu::FeatureLevel::compatibility, "opengles"},
  };
  const char* wanted = std::getenv("KORVEL_GPU_BACKEND");
  if (!wanted || !*wanted) return all;
  std::vector<BackendChoice> narrowed;
  for (const auto& choice : all)
    if (std::string_view(wanted) == choice.name) narrowed.push_back(choice);
  return narrowed.empty() ? all : narrowed;
}

}  // namespace

// The first dereference takes the pointer out of the Result, the second reaches the table. The
// table is static in load_webgpu, so the reference outlives the temporary Result.
const Api& api() { return **load_webgpu(); }

// The old members first move into a local that dies at once, and its destructor releases them in
// reverse order of declaration: queue, device, adapter, instance, then events. Plain member-wise
// assignment would replace `events` first, and the loss callback of the old device could then
// write to freed memory.
GpuDevice& GpuDevice::operator=(GpuDevice&& other) noexcept {
  if (this == &other) return *this;
  { GpuDevice released(std::move(*this)); }
  events = std::move(other.events);
  instance = std::move(other.instance);
  adapter = std::move(other.adapter);
  device = std::move(other.device);
  queue = std::move(other.queue);
  adapter_name = std::move(other.adapter_name);
  backend = other.backend;
  return *this;
}

void GpuDevice::process_events() const { api().InstanceProcessEvents(instance.get()); }

Result<InstanceHandle> create_instance() {
  // Must come before the first api() call, which has no way to report a failed load.
  KORVEL_TRY(load_webgpu());
  wgpu::Instance instance = api().CreateInstance(nullptr);
  if (!instance) return korvel_core::fail("webgpu: cannot create an instance");
  return InstanceHandle(instance);
}

// A backend that refuses is noted and the next one is tried; a timeout ends the whole search. If
// both refuse without a message, the error reads "vulkan: none; opengles: none".
Result<AdapterHandle> request_adapter(wgpu::Instance instance, wgpu::Surface surface) {
  std::vector<std::string> refusals;
  for (const auto& choice : backend_choices()) {
    wgpu::RequestAdapterOptions options;
    options.feature_level = choice.level;
    options.power_preference = wgpu::PowerPreference::high_performance;
    options.backend_type = choice.backend;
    options.compatible_surface = surface;
    auto reply = std::make_unique<AdapterReply>();
    wgpu::CallbackInfo callback;
    // The cast to void* drops the type, so the compiler can't check the callback's signature: it
    // has to match what the library calls, parameter by parameter.
    callback.callback = reinterpret_cast<void*>(&on_adapter);
    callback.userdata1 = reply.get();
    api().InstanceRequestAdapter(instance, &options, callback);
    if (!wait_for(instance, reply->done)) {
      abandon(std::move(reply));
      return korvel_core::fail("the adapter request timed out");
    }
    if (reply->adapter) return AdapterHandle(reply->adapter);
    refusals.push_back(fmt::format("{}: {}", choice.name, reply->message.empty() ? "none" : reply->message));
  }
  return korvel_core::failf("{}", fmt::join(refusals, "; "));
}

std::string adapter_name(wgpu::Adapter adapter) {
  wgpu::AdapterInfo info;
  if (api().AdapterGetInfo(adapter, &info) != wgpu::kStatusSuccess) return {};
  // The strings in `info` belong to the library until AdapterInfoFreeMembers, so the name is
  // copied out before that call.
  std::string name(text_of(info.device));
  if (name.empty()) name = std::string(text_of(info.description));
  api().AdapterInfoFreeMembers(info);
  return name;
}

wgpu::BackendType adapter_backend(wgpu::Adapter adapter) {
  wgpu::AdapterInfo info;
  if (api().AdapterGetInfo(adapter, &info) != wgpu::kStatusSuccess) return wgpu::BackendType::undefined;
  auto backend = info.backend_type;
  api().AdapterInfoFreeMembers(info);
  return backend;
}

// Takes over both handles, so a failure on the way releases them on return. They move into the
// result only at the end, because the calls before that still use them.
Result<GpuDevice> request_device(InstanceHandle instance, AdapterHandle adapter, std::string_view label) {
  GpuDevice gpu;
  gpu.events = std::make_shared<DeviceEvents>();
  wgpu::Limits limits;
  if (api().AdapterGetLimits(adapter.get(), &limits) != wgpu::kStatusSuccess)
    return korvel_core::fail("cannot read the adapter's limits");
  wgpu::DeviceDescriptor descriptor;
  descriptor.label = view_of(label);
  // Without required limits a WebGPU device gets the standard's defaults, even where the adapter
  // offers more.
  descriptor.required_limits = &limits;
  descriptor.device_lost_callback_info.mode = 3;  // allow spontaneous: loss may come at any time
  descriptor.device_lost_callback_info.callback = reinterpret_cast<void*>(&on_lost);
  // A raw pointer to the heap object that `events` owns; moving the GpuDevice moves the shared
  // pointer but not the object, so the address stays good.
  descriptor.device_lost_callback_info.userdata1 = gpu.events.get();
  descriptor.uncaptured_error_callback_info.callback = reinterpret_cast<void*>(&on_uncaptured);
  descriptor.uncaptured_error_callback_info.userdata1 = gpu.events.get();
  auto reply = std::make_unique<DeviceReply>();
  wgpu::CallbackInfo callback;
  callback.callback = reinterpret_cast<void*>(&on_device);
  callback.userdata1 = reply.get();
  api().AdapterRequestDevice(adapter.get(), &descriptor, callback);
  if (!wait_for(instance.get(), reply->done)) {
    abandon(std::move(reply));
    return korvel_core::fail("the device request timed out");
  }
  if (!reply->device) return korvel_core::failf("{}", reply->message.empty() ? "no device" : reply->message);
  gpu.adapter_name = adapter_name(adapter.get());
  gpu.backend = adapter_backend(adapter.get());
  gpu.device = DeviceHandle(reply->device);
  gpu.queue = QueueHandle(api().DeviceGetQueue(reply->device));
  gpu.adapter = std::move(adapter);
  gpu.instance = std::move(instance);
  return gpu;
}

Result<GpuDevice> create_headless_device(std::string_view label) {
  auto instance = KORVEL_TRY(create_instance());
  auto adapter = request_adapter(instance.get(), nullptr);
  if (!adapter) return std::unexpected(adapter.error().context("no suitable GPU adapter"));
  return with_context(request_device(std::move(instance), std::move(*adapter), label), "request device");
}

namespace {

struct CompileReply {
  bool done = false;
  std::vector<std::string> errors;
};

void on_compiled(std::uint32_t, const wgpu::CompilationInfo* info, void* user, void*) {
  auto* reply = static_cast<CompileReply*>(user);
  for (std::size_t i = 0; info && i < info->message_count; ++i) {
    const auto& message = info->messages[i];
    if (message.type != wgpu::CompilationMessageType::error) continue;
    reply->errors.push_back(fmt::format("{}:{}: {}", message.line_num, message.line_pos, text_of(message.message)));
  }
  reply->done = true;
}

struct ScopeReply {
  bool done = false;
  bool failed = false;
  std::string message;
};

// Two cases count as failure: the pop itself did not succeed, or it succeeded and the scope had
// caught an error.
void on_scope(std::uint32_t status, wgpu::ErrorType type, wgpu::StringView message, void* user, void*) {
  auto* reply = static_cast<ScopeReply*>(user);
  if (status != wgpu::kStatusSuccess) {
    reply->failed = true;
    reply->message = fmt::format("error scope: {}", text_of(message));
  } else if (type != wgpu::ErrorType::no_error) {
    reply->failed = true;
    reply->message = fmt::format("{}: {}", error_type_name(type), text_of(message));
  }
  reply->done = true;
}

}  // namespace

Result<ShaderModuleHandle> create_shader_module(const GpuDevice& gpu, std::string_view label, std::string_view wgsl) {
  wgpu::ShaderSourceWgsl source;
  source.code = view_of(wgsl);
  wgpu::ShaderModuleDescriptor descriptor;
  descriptor.next = &source.chain;
  descriptor.label = view_of(label);
  // Opened before the module is created, so that an invalid shader is caught here and not reported
  // as an uncaptured error.
  begin_error_scope(gpu);
  ShaderModuleHandle module(api().DeviceCreateShaderModule(gpu.device.get(), &descriptor));
  auto reply = std::make_unique<CompileReply>();
  wgpu::CallbackInfo callback;
  callback.callback = reinterpret_cast<void*>(&on_compiled);
  callback.userdata1 = reply.get();
  api().ShaderModuleGetCompilationInfo(module.get(), callback);
  bool finished = wait_for(gpu.instance.get(), reply->done);
  // Closed before any of the returns below, so that a timeout or compile error doesn't skip the
  // pops. The empty `what` yields ": validation: ...", which is why the format further down has no
  // colon after the label.
  auto scope = end_error_scope(gpu, "");
  if (!finished) {
    abandon(std::move(reply));
    return korvel_core::failf("shader `{}`: compilation timed out", label);
  }
  // Compiler messages come first because they carry positions; the scope's error is used only when
  // there are none.
  if (!reply->errors.empty()) return korvel_core::failf("shader `{}`: {}", label, fmt::join(reply->errors, "; "));
  if (!scope) return korvel_core::failf("shader `{}`{}", label, scope.error().message());
  return module;
}

// Each scope filters one kind of error, hence three. They form a stack, so validation, pushed
// last, is popped first.
void begin_error_scope(const GpuDevice& gpu) {
  api().DevicePushErrorScope(gpu.device.get(), wgpu::ErrorFilter::internal);
  api().DevicePushErrorScope(gpu.device.get(), wgpu::ErrorFilter::out_of_memory);
  api().DevicePushErrorScope(gpu.device.get(), wgpu::ErrorFilter::validation);
}

korvel_core::Status end_error_scope(const GpuDevice& gpu, std::string_view what) {
  std::string first;
  // Must match the number of scopes pushed in begin_error_scope. The loop goes on after a failed
  // scope so the others are popped too, but only the first message is kept: validation before out
  // of memory before internal.
  for (int i = 0; i < 3; ++i) {
    auto reply = std::make_unique<ScopeReply>();
    wgpu::CallbackInfo callback;
    callback.callback = reinterpret_cast<void*>(&on_scope);
    callback.userdata1 = reply.get();
    api().DevicePopErrorScope(gpu.device.get(), callback);
    if (!wait_for(gpu.instance.get(), reply->done)) {
      abandon(std::move(reply));
      return korvel_core::failf("{}: error scope timed out", what);
    }
    if (reply->failed && first.empty()) first = reply->message;
  }
  if (!first.empty()) return korvel_core::failf("{}: {}", what, first);
  return {};
}

}  // namespace korvel_player::gpu
