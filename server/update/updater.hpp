// The updater behind the update bridge on Linux: manifests fetched from the configured endpoints
// through the shared HTTP client, the package downloaded beside the running executable, its
// minisign signature verified on exactly the bytes written, its mode set, and the file renamed
// over the executable. Anything short of that leaves the installed program as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "parser/net/http_fwd.hpp"
#include "server/state/update_status.hpp"
#include "server/update/settings.hpp"

namespace korvel_server::state {
class AppState;
}

namespace korvel_server::update {

struct UpdaterOptions {
  UpdaterSettings settings;
  std::string running_version;
  // The files an install replaces: the executable and the modules beside it, one version.
  std::filesystem::path executable;
  std::vector<std::filesystem::path> modules;
  // Starts the program again. Empty: restart_process() with the executable above. The desktop
  // shell gives its own, which ends its event loop first.
  std::function<void()> restart;
  // A manifest or file download that moves less than stall_bytes_per_second for this long is
  // given up, so a trickle cannot hold an install until the program ends.
  std::chrono::seconds stall_time{30};
};

inline constexpr std::uint32_t stall_bytes_per_second = 1024;

// The version of this build ("0.2.7"), as the executable's version marker holds it.
std::string_view running_version();

// The most an update manifest may hold.
inline constexpr std::size_t max_manifest_bytes = 1 << 20;

// The updater for this process: the settings in use, the version of this build, the program's
// own file (/proc/self/exe).
UpdaterOptions default_updater_options();

// A bridge over the updater, with HTTP clients of its own: `manifests` configures the one that
// fetches manifests, `packages` the ones that fetch the files of an update (both get the stall
// limit). The configured endpoints are trusted, as the catalogue's hosts are; a file the manifest
// places elsewhere must be on a public address, redirects included. Making the bridge removes
// what downloads of an earlier run left beside the executable and its modules.
korvel_core::Result<std::shared_ptr<UpdateBridge>> make_update_bridge(UpdaterOptions options,
                                                                      korvel_parser::HttpOptions manifests,
                                                                      korvel_parser::HttpOptions packages);

// Fills the state's update bridge slot with a bridge over this process's updater: manifests
// within the HTTP client's usual time limit, packages without an overall deadline. `modules`
// and `restart` as in UpdaterOptions. The slot keeps a bridge stored before. Only the desktop
// shell registers one: without it, updates are not offered.
void register_update_bridge(state::AppState& state, std::vector<std::filesystem::path> modules,
                            std::function<void()> restart = {});

// Replaces this process by `executable` with the arguments it was started with (execv), every
// descriptor but the standard three closed first so that the new process can listen on the port
// again. Comes back only when that fails.
void restart_process(const std::filesystem::path& executable);

}  // namespace korvel_server::update
