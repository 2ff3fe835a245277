// The file config.toml: where it lives, loading it at start and saving it whole.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "parser/config/config.hpp"
#include "platform/files.hpp"

namespace korvel_parser::config {

// $XDG_CONFIG_HOME/korvel when that is set, valid UTF-8 and not empty; else {profile}/.config/korvel;
// else ./.config/korvel. Computed anew on every call; never created here.
std::filesystem::path config_dir();
// config_dir() joined with "config.toml".
std::filesystem::path config_path();

// The last step of a save: putting the finished temporary file in the target's place. Tests
// replace it to see what a failure there leaves behind.
using RenameStep = korvel_platform::RenameStep;

// Writes the record's document to `path` whole: the missing folders are created, the text goes
// to a temporary file beside the target (mode 0600), is flushed to the disk and then renamed over
// the target, so a failure at any step leaves the old file as it was. Saves are serialised.
// Errors: "create config dir {folder}", "serialize config to TOML", "write {path}", each caused
// by the underlying error.
korvel_core::Status save_config_to(const std::filesystem::path& path, const AppConfig& config,
                                   const RenameStep& rename = {});
// As save_config_to for a path that ends in ".toml"; any other path gets the pretty JSON form.
korvel_core::Status save_config_file(const std::filesystem::path& path, const AppConfig& config,
                                     const RenameStep& rename = {});
// save_config_to(config_path(), config).
korvel_core::Status save_config(const AppConfig& config);

// Loads the configuration to run with from `path`:
// - no file (first run): the default record, saved at once; a failed save is the error;
// - a file that cannot be read: "read {path}" caused by the I/O error;
// - text that does not parse: "parse TOML at {path}" caused by the reader's error;
// - a file whose text nowhere contains "welcome_seen" and reads false: welcome_seen becomes true
//   and the file is saved again; a failure of that save is ignored.
// A file that fails to load is never touched.
korvel_core::Result<AppConfig> load_config_from(const std::filesystem::path& path, const RenameStep& rename = {});
// load_config_from(config_path()).
korvel_core::Result<AppConfig> load_config();

}  // namespace korvel_parser::config
