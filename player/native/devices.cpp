/*
 * Opens libavdevice by name at run time and calls its registration function, keeping the outcome
 * for each later call.
 */
#include "player/native/devices.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include <fmt/format.h>

extern "C" {
#include <libavdevice/version.h>
}

namespace korvel_player::native {

korvel_core::Status register_devices() {
  static std::once_flag once;
  static korvel_core::Status outcome;
  // A concurrent caller waits here until the first has finished, so it reads a settled outcome.
  std::call_once(once, [] {
    // The major version comes from the headers compiled against, so the library's interface
    // matches them.
    const std::string library = fmt::format("libavdevice.so.{}", LIBAVDEVICE_VERSION_MAJOR);
    // Kept loaded for the life of the process: libavformat holds on to what it registers.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = ::dlerror();
      outcome = korvel_core::failf("cannot load {}: {}", library, reason ? reason : "unknown error");
      return;
    }
    auto* register_all = reinterpret_cast<void (*)()>(::dlsym(handle, "avdevice_register_all"));
    if (!register_all) {
      outcome = korvel_core::failf("{} has no avdevice_register_all", library);
      return;
    }
    register_all();
  });
  return outcome;
}

}  // namespace korvel_player::native
