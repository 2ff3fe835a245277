#include "parser/config/config_file.hpp"

#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "parser/config/config_json.hpp"
#include "parser/config/config_toml.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace korvel_parser::config {

std::filesystem::path config_dir() { return korvel_platform::config_dir(); }

std::filesystem::path config_path() { return korvel_platform::join_path(config_dir(), "config.toml"); }

namespace {

using korvel_core::Error;
using korvel_core::ErrorKind;

// Every save of the process goes through here one at a time.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The file's folder with every missing folder above it.
korvel_core::Status make_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return korvel_core::fail(fmt::format("create config dir {}", folder.string()), Error(ec.message(), ErrorKind::io));
  return {};
}

// The text whole through a temporary file beside the target (mode 0600 whatever the umask says:
// it holds tokens), into a folder that exists.
korvel_core::Status save_text(const std::filesystem::path& path, std::string_view text, const RenameStep& rename) {
  std::lock_guard lock(save_mutex());
  auto written = korvel_platform::write_file_whole(path, text, {.temporary = {}, .mode = 0600, .exact_mode = true, .rename = rename});
  if (!written)
    return korvel_core::fail(fmt::format("write {}", path.string()), Error(written.error().error.message(), ErrorKind::io));
  return {};
}

}  // namespace

korvel_core::Status save_config_to(const std::filesystem::path& path, const AppConfig& config,
                                   const RenameStep& rename) {
  // The configuration's folder holds the tokens and the library: the user's alone.
  if (path.has_parent_path()) {
    if (auto made = korvel_platform::make_private_folder(path.parent_path()); !made)
      return korvel_core::fail(fmt::format("create config dir {}", path.parent_path().string()), made.error());
  }
  auto text = config_to_toml(config);
  if (!text) return korvel_core::fail("serialize config to TOML", text.error());
  return save_text(path, *text, rename);
}

korvel_core::Status save_config_file(const std::filesystem::path& path, const AppConfig& config,
                                     const RenameStep& rename) {
  if (path.extension() == ".toml") return save_config_to(path, config, rename);
  if (auto made = make_folder(path); !made) return made;
  return save_text(path, config_to_json_pretty(config), rename);
}

korvel_core::Status save_config(const AppConfig& config) { return save_config_to(config_path(), config); }

korvel_core::Result<AppConfig> load_config_from(const std::filesystem::path& path, const RenameStep& rename) {
  auto text = korvel_platform::read_file(path);
  if (!text) return korvel_core::fail(fmt::format("read {}", path.string()), text.error());
  if (!*text) {
    AppConfig config;
    if (auto saved = save_config_to(path, config, rename); !saved) return std::unexpected(saved.error());
    return config;
  }
  auto config = parse_config_toml(**text);
  if (!config) return korvel_core::fail(fmt::format("parse TOML at {}", path.string()), config.error());
  // Files from before the welcome screen existed: their users have long seen it.
  if (!config->welcome_seen && (*text)->find("welcome_seen") == std::string::npos) {
    config->welcome_seen = true;
    (void)save_config_to(path, *config, rename);
  }
  return config;
}

korvel_core::Result<AppConfig> load_config() { return load_config_from(config_path()); }

}  // namespace korvel_parser::config
