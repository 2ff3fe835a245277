#include "platform/module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/executable.hpp"
#include "platform/program_version.hpp"

namespace korvel_platform {

std::filesystem::path module_path(std::string_view name) {
  std::string file = "lib" + std::string(name) + ".so";
  auto exe = executable_path();
  return exe ? exe->parent_path() / file : std::filesystem::path(file);
}

korvel_core::Result<void*> module_symbol(std::string_view name, const char* symbol) {
  struct Loaded {
    std::filesystem::path path;
    void* handle;
  };
  static std::mutex mutex;
  // Never closed, by design (see the header).
  static std::map<std::string, Loaded, std::less<>> loaded;
  std::lock_guard lock(mutex);
  auto found = loaded.find(name);
  if (found == loaded.end()) {
    auto path = module_path(name);
    // A module takes the program's own types and functions from the executable, so one built
    // with another version of it is refused before any of its code runs.
    auto version = file_version(path);
    if (!version) return korvel_core::failf("cannot load module {}: {}", path.string(), version.error().full());
    if (*version != program_version())
      return korvel_core::failf("cannot load module {}: it belongs to version {}, this program is version {}",
                                path.string(), *version, program_version());
    // Every symbol bound now, so that a module that does not fit the executable fails here
    // with the name of what is missing rather than later in the middle of its work.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = dlerror();
      return korvel_core::failf("cannot load module {}: {}", path.string(), reason ? reason : "unknown error");
    }
    found = loaded.emplace(std::string(name), Loaded{std::move(path), handle}).first;
  }
  dlerror();
  void* address = dlsym(found->second.handle, symbol);
  if (!address) return korvel_core::failf("module {} has no `{}`", found->second.path.string(), symbol);
  return address;
}

}  // namespace korvel_platform
