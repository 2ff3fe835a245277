// The application context: the fixed record the desktop shell starts from, built once per run
// on a thread of its own (8 MiB of stack) before the shell starts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context/access.hpp"
#include "app/context/description.hpp"
#include "core/error.hpp"

namespace korvel_ru::app {

// Pixels as R, G, B, A bytes, row by row from the top.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Front-end files built into the program. Korvel builds none in (every page comes from the
// local server), so the table is empty; the shell reaches it only through these operations.
class FrontEndFiles {
 public:
  void setup() {}
  std::optional<std::span<const std::uint8_t>> get(std::string_view path) const;
  const std::map<std::string, std::vector<std::uint8_t>, std::less<>>& files() const noexcept { return files_; }
  std::span<const std::string> csp_hashes(std::string_view page) const;

 private:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
  std::vector<std::string> global_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

struct AppContext {
  AppDescription description;
  PackageDetails package;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<Image> default_window_icon;
  std::optional<Image> tray_icon;
  std::unique_ptr<CommandAuthority> authority;
  std::unique_ptr<FrontEndFiles> front_end_files;
  std::optional<std::vector<std::string>> page_scripts;
};

// The program's icon at `size` pixels square (a size below 1 counts as 32); it is drawn from
// built-in shapes, so only a size too large to hold fails.
korvel_core::Result<Image> load_icon(int size);
// The icon at the system's icon size, or nothing (with a warning in the log).
std::optional<Image> load_default_window_icon(int system_icon_size = 32);

// The context build. `version_text` is the package version to read; only a test passes another.
korvel_core::Result<AppContext> app_context(FrontEndFiles files, std::string_view version_text = product_version);

// Runs the build on its own thread with 8 MiB of stack and waits for it. A thread that cannot
// be made is an error ("unable to create thread with 8MiB stack"); a build that fails writes
// the fixed message to standard error and ends the process with status 101.
korvel_core::Result<AppContext> create_app_context(std::string_view version_text = product_version);

inline constexpr std::string_view context_failure_text = "korvel: the application context could not be built";

}  // namespace korvel_ru::app
