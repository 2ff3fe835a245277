// The updater behind the update bridge on Linux: manifests fetched from the configured endpoints
// through the shared HTTP client, the package downloaded beside the running executable, its
// minisign signature verified on exactly the bytes written, its mode set, and the file renamed
// over the executable. Anything short of that leaves the installed program as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // The file an install replaces.
  std::filesystem::path executable;
  // Starts the program again. Empty: restart_process() with the executable above. The desktop
  // shell gives its own, which ends its event loop first.
  std::function<void()> restart;
};

// The version of this build ("0.2.7").
std::string_view running_version();

// The updater for this process: the settings in use, the version of this build, the program's
// own file (/proc/self/exe).
UpdaterOptions default_updater_options();

// A bridge over the updater; `client` fetches manifests and packages.
std::shared_ptr<UpdateBridge> make_update_bridge(UpdaterOptions options,
                                                 std::shared_ptr<const korvel_parser::HttpClient> client);

// Fills the state's update bridge slot with a bridge over this process's updater, with its own
// HTTP client (no overall deadline: a package may take long to come). `restart` as in
// UpdaterOptions. The slot keeps a bridge stored before.
void register_update_bridge(state::AppState& state, std::function<void()> restart = {});

// Replaces this process by `executable` with the arguments it was started with (execv), every
// descriptor but the standard three closed first so that the new process can listen on the port
// again. Comes back only when that fails.
void restart_process(const std::filesystem::path& executable);

}  // namespace korvel_server::update
