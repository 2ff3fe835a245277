/*
 * Finds the WebGPU library on disk, opens it with dlopen and fills the function table that the
 * handles and device code call through. The path is chosen first, then each listed function is
 * looked up by name, and the outcome is kept for the whole process.
 */
#include "player/gpu/library.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace korvel_player::gpu {

namespace {

constexpr const char* kPackageFolder = "bun-webgpu-linux-x64-0.1.7";

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

korvel_core::Result<Api> load_webgpu_at(const std::string& path) {
  // RTLD_LOCAL keeps its symbols from clashing with anything else the process loads.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return korvel_core::failf("webgpu: cannot load {} ({}; scripts/install-deps fetches it): {}",
                              kWebGpuLibrary, kWebGpuPackage, why ? why : path);
  }
  // Never unloaded: Dawn keeps threads and callbacks alive until the process ends.
  Api api;
// For QueueSubmit this looks up "wgpuQueueSubmit"; the first name not found ends the load with an
// error that names it.
#define KORVEL_WGPU_RESOLVE(name, ret, ...)                                                  \
  api.name = reinterpret_cast<ret (*)(__VA_ARGS__)>(dlsym(handle, "wgpu" #name));           \
  if (!api.name) return korvel_core::failf("webgpu: {} has no function wgpu{}", path, #name);
  KORVEL_WGPU_FUNCTIONS(KORVEL_WGPU_RESOLVE)
#undef KORVEL_WGPU_RESOLVE
  return api;
}

std::string webgpu_library_path() {
  if (const char* env = std::getenv("KORVEL_WEBGPU_LIB"); env && *env) return env;
  std::error_code ec;
  auto beside = executable_dir() / "deps" / kPackageFolder / kWebGpuLibrary;
  if (std::filesystem::exists(beside, ec)) return beside.string();
  // Not checked for existence: if it is absent too, dlopen reports it.
  return (std::filesystem::path(KORVEL_DEPS_DIR) / kPackageFolder / kWebGpuLibrary).string();
}

korvel_core::Result<const Api*> load_webgpu() {
  static std::once_flag once;
  static korvel_core::Result<const Api*> result = korvel_core::fail("webgpu: not loaded");
  static Api api;
  // Runs once even when threads race here. A failure is kept as well, so later calls don't retry,
  // even if the environment has changed.
  std::call_once(once, [] {
    auto loaded = load_webgpu_at(webgpu_library_path());
    if (!loaded) {
      result = std::unexpected(loaded.error());
      return;
    }
    api = *loaded;
    result = &api;
  });
  return result;
}

}  // namespace korvel_player::gpu
