// Parts of the program built as modules beside the executable (lib{name}.so in its folder) and
// loaded on first use, so that a process pays for their libraries only in the mode that calls
// them: the server's start does not load FFmpeg, SDL or GTK.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace korvel_platform {

// The module's file: lib{name}.so beside the executable.
std::filesystem::path module_path(std::string_view name);

// The address of `symbol` in the module `name`, loading the module the first time. A module
// stays loaded for the life of the process: its libraries start threads and register exit
// handlers that must not outlive their code. A module whose version marker is not the
// executable's is never loaded. Fails with "cannot load module {path}: {reason}" or "module
// {path} has no `{symbol}`".
korvel_core::Result<void*> module_symbol(std::string_view name, const char* symbol);

// The same with the symbol's type, for the functions the modules export with C linkage.
template <typename Function>
korvel_core::Result<Function*> module_function(std::string_view name, const char* symbol) {
  auto address = module_symbol(name, symbol);
  if (!address) return std::unexpected(std::move(address).error());
  return reinterpret_cast<Function*>(*address);
}

}  // namespace korvel_platform
