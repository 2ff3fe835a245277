// The running configuration and the file behind it, kept in step.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/error.hpp"
#include "parser/config/config.hpp"
#include "parser/config/config_file.hpp"

namespace korvel_parser::config {

// Changes are serialised: each one saves the whole file and only then replaces the record, under
// one lock, so a failed save leaves both as they were and two changes can never leave the file
// holding one record and memory the other. Readers take a copy and never wait for the disk.
class ConfigStore {
 public:
  explicit ConfigStore(AppConfig initial, std::optional<std::filesystem::path> file = std::nullopt,
                       RenameStep rename = {});
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // A copy of the record in use.
  AppConfig get() const;

  // The file later changes are saved to; without one, changes stay in memory.
  std::optional<std::filesystem::path> file() const;
  void set_file(std::filesystem::path file);

  // Saves `next` (TOML for a path ending in ".toml", else pretty JSON) and then makes it the record in use. A
  // failed save changes nothing; its error is the writer's or the system's own message.
  korvel_core::Status set(const AppConfig& next);

  // Changes the record in use without saving it.
  void edit(const std::function<void(AppConfig&)>& change);

 private:
  std::mutex change_;  // held across save and swap
  mutable std::shared_mutex lock_;
  AppConfig config_;
  std::optional<std::filesystem::path> file_;
  RenameStep rename_;
};

}  // namespace korvel_parser::config
