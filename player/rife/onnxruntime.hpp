// The part of ONNX Runtime's C API the player calls, declared here (the library ships without a
// header): opaque handles, the enum values used, and typed views of the function table's slots.
// The library is loaded at run time; a build without it runs without frame interpolation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace korvel_player::rife::ort {

struct OrtStatus;
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtRunOptions;
struct OrtValue;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtAllocator;

// The API version of 1.31; the table only ever grows, so the slots below hold for it.
inline constexpr std::uint32_t api_version = 31;
inline constexpr int element_float = 1;       // ONNXTensorElementDataType FLOAT
inline constexpr int onnx_type_tensor = 1;    // ONNXType TENSOR
inline constexpr int logging_warning = 2;     // OrtLoggingLevel WARNING
inline constexpr int allocator_arena = 1;     // OrtAllocatorType Arena
inline constexpr int mem_type_default = 0;    // OrtMemType Default

struct Api {
  const char* (*GetErrorMessage)(const OrtStatus*);                                              // 2
  OrtStatus* (*CreateEnv)(int level, const char* logid, OrtEnv** out);                           // 3
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out);  // 7
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* in_names, const OrtValue* const* inputs,
                    std::size_t n_in, const char* const* out_names, std::size_t n_out, OrtValue** outputs);  // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);                                  // 10
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int);                                   // 24
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions*, const char* key, const char* value);   // 130
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t* out);                       // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t* out);                      // 31
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession*, std::size_t index, OrtTypeInfo** out);  // 33
  OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);  // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);  // 37
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                               const std::int64_t* shape, std::size_t rank, int type,
                                               OrtValue** out);                                  // 49
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);                                     // 51
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo** out);  // 55
  OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo*, int* out);                           // 56
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out);                // 60
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);          // 61
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t* dims, std::size_t n);  // 62
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);  // 64
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);         // 65
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);      // 69
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void* p);                                           // 76
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);                              // 78
  void (*ReleaseEnv)(OrtEnv*);                                                                   // 92
  void (*ReleaseStatus)(OrtStatus*);                                                             // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                                                     // 94
  void (*ReleaseSession)(OrtSession*);                                                           // 95
  void (*ReleaseValue)(OrtValue*);                                                               // 96
  void (*ReleaseTypeInfo)(OrtTypeInfo*);                                                         // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);                             // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions*);                                             // 100
  std::string version;  // GetVersionString
};

// The library's path: $KORVEL_ONNXRUNTIME_LIB, else the build's dependency folder.
std::string library_path();

// The table, loaded once per process; the same failure every time when the library is missing.
korvel_core::Result<const Api*> api();

// A status turned into its text (and released); empty for success.
std::string take_error(const Api& api, OrtStatus* status);

struct Releaser {
  const Api* api = nullptr;
  void operator()(OrtSessionOptions* p) const { api->ReleaseSessionOptions(p); }
  void operator()(OrtSession* p) const { api->ReleaseSession(p); }
  void operator()(OrtValue* p) const { api->ReleaseValue(p); }
  void operator()(OrtTypeInfo* p) const { api->ReleaseTypeInfo(p); }
  void operator()(OrtTensorTypeAndShapeInfo* p) const { api->ReleaseTensorTypeAndShapeInfo(p); }
  void operator()(OrtMemoryInfo* p) const { api->ReleaseMemoryInfo(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser>;

// The process-wide environment, made on first use and shared by every session.
korvel_core::Result<OrtEnv*> environment();

}  // namespace korvel_player::rife::ort
