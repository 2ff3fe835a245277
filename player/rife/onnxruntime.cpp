/*
 * Loads ONNX Runtime at run time with dlopen and copies the entries it needs from the library's
 * raw function table into the typed Api struct. api() runs load() on first use and keeps the
 * result, good or bad; environment() builds on it and keeps its one OrtEnv in the same way.
 * Functions of the table report failure through a status object, which take_error turns into text
 * and frees.
 */
#include "player/rife/onnxruntime.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

namespace korvel_player::rife::ort {

namespace {

constexpr const char* library_file = "libonnxruntime.so.1";
constexpr const char* library_package = "onnxruntime-node-1.31.1";

// Mirrors the struct OrtGetApiBase returns a pointer to. The library fills it by position, so the
// order of the two pointers must not change.
struct ApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// Nothing checks the index against F: a wrong number still compiles, and the member then calls
// another function with the wrong arguments.
template <class F>
void slot(F& member, const void* const* table, std::size_t index) {
  member = reinterpret_cast<F>(const_cast<void*>(table[index]));
}

korvel_core::Result<Api> load() {
  std::string path = library_path();
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
  // library's symbols out of the lookups of libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // kept for the process's life
  if (!handle) {
    const char* why = dlerror();
    return korvel_core::failf("onnxruntime: cannot load {} (from the npm package onnxruntime-node, fetched by "
                              "scripts/install-deps): {}",
                              library_file, why ? why : path);
  }
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return korvel_core::failf("onnxruntime: {} has no OrtGetApiBase", path);
  const ApiBase* base = get_base();
  // GetApi gives null for a version newer than the library knows, which ends in the error below.
  const void* raw = base ? base->GetApi(api_version) : nullptr;
  if (!raw) return korvel_core::failf("onnxruntime: {} does not offer API version {}", path, api_version);
  auto table = static_cast<const void* const*>(raw);
  // The pointers start uninitialised, so a member added to Api needs its own slot line here.
  Api api;
  slot(api.GetErrorMessage, table, 2);
  slot(api.CreateEnv, table, 3);
  slot(api.CreateSession, table, 7);
  slot(api.Run, table, 9);
  slot(api.CreateSessionOptions, table, 10);
  slot(api.SetIntraOpNumThreads, table, 24);
  slot(api.AddSessionConfigEntry, table, 130);
  slot(api.SessionGetInputCount, table, 30);
  slot(api.SessionGetOutputCount, table, 31);
  slot(api.SessionGetInputTypeInfo, table, 33);
  slot(api.SessionGetInputName, table, 36);
  slot(api.SessionGetOutputName, table, 37);
  slot(api.CreateTensorWithDataAsOrtValue, table, 49);
  slot(api.GetTensorMutableData, table, 51);
  slot(api.CastTypeInfoToTensorInfo, table, 55);
  slot(api.GetOnnxTypeFromTypeInfo, table, 56);
  slot(api.GetTensorElementType, table, 60);
  slot(api.GetDimensionsCount, table, 61);
  slot(api.GetDimensions, table, 62);
  slot(api.GetTensorShapeElementCount, table, 64);
  slot(api.GetTensorTypeAndShape, table, 65);
  slot(api.CreateCpuMemoryInfo, table, 69);
  slot(api.AllocatorFree, table, 76);
  slot(api.GetAllocatorWithDefaultOptions, table, 78);
  slot(api.ReleaseEnv, table, 92);
  slot(api.ReleaseStatus, table, 93);
  slot(api.ReleaseMemoryInfo, table, 94);
  slot(api.ReleaseSession, table, 95);
  slot(api.ReleaseValue, table, 96);
  slot(api.ReleaseTypeInfo, table, 98);
  slot(api.ReleaseTensorTypeAndShapeInfo, table, 99);
  slot(api.ReleaseSessionOptions, table, 100);
  api.version = base->GetVersionString ? base->GetVersionString() : "";
  return api;
}

}  // namespace

std::string library_path() {
  // An empty variable counts as unset. A set one is not checked here; a bad path shows up as
  // load()'s dlopen error.
  if (const char* env = std::getenv("KORVEL_ONNXRUNTIME_LIB"); env && *env) return env;
  return (std::filesystem::path(KORVEL_DEPS_DIR) / library_package / library_file).string();
}

korvel_core::Result<const Api*> api() {
  // Initialised once even when threads arrive together. A failure is kept as well, so changing the
  // variable later has no effect; on success the returned pointer leads into this static and stays
  // valid.
  static const korvel_core::Result<Api> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

std::string take_error(const Api& api, OrtStatus* status) {
  if (!status) return {};
  // The message belongs to the status, so it is copied before the release.
  std::string text = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return text;
}

korvel_core::Result<OrtEnv*> environment() {
  static const korvel_core::Result<OrtEnv*> env = []() -> korvel_core::Result<OrtEnv*> {
    auto a = api();
    if (!a) return std::unexpected(a.error());
    OrtEnv* out = nullptr;
    // Never released: sessions of any worker may use it until the process ends.
    std::string error = take_error(**a, (*a)->CreateEnv(logging_warning, "korvel", &out));
    if (!error.empty()) return korvel_core::failf("onnxruntime env: {}", error);
    return out;
  }();
  return env;
}

}  // namespace korvel_player::rife::ort
