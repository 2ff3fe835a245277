/*
 * Holds the current configuration behind two locks: change_ puts writers in a queue, while lock_
 * guards the members for readers and is taken for writing only around the short assignment or
 * edit. Where both are needed, change_ comes first.
 */
#include "parser/config/config_store.hpp"

namespace korvel_parser::config {

ConfigStore::ConfigStore(AppConfig initial, std::optional<std::filesystem::path> file, RenameStep rename)
    : config_(std::move(initial)), file_(std::move(file)), rename_(std::move(rename)) {}

AppConfig ConfigStore::get() const {
  std::shared_lock lock(lock_);
  return config_;
}

std::optional<std::filesystem::path> ConfigStore::file() const {
  std::shared_lock lock(lock_);
  return file_;
}

void ConfigStore::set_file(std::filesystem::path file) {
  std::scoped_lock lock(change_, lock_);
  file_ = std::move(file);
}

korvel_core::Status ConfigStore::set(const AppConfig& next) {
  std::lock_guard changing(change_);
  // Only changes write file_, and this one holds change_: it can be read without lock_.
  if (file_) {
    // Runs before lock_ is taken, so get() still returns the old record during a slow save.
    if (auto saved = save_config_file(*file_, next, rename_); !saved) return std::unexpected(saved.error().root());
  }
  std::unique_lock lock(lock_);
  config_ = next;
  return {};
}

void ConfigStore::edit(const std::function<void(AppConfig&)>& change) {
  std::lock_guard changing(change_);
  std::unique_lock lock(lock_);
  // The callback runs with both locks held, so it must not call back into this store: even get()
  // would lock lock_ again on the same thread.
  change(config_);
}

}  // namespace korvel_parser::config
