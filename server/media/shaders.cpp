/*
 * Publishes one shader store to all readers through an atomic pointer, so reading takes no lock.
 * The mutex orders installers only.
 */
#include "server/media/shaders.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "parser/config/config_file.hpp"

namespace korvel_server::shaders {
namespace {

struct Installed {
  std::mutex mutex;
  std::vector<std::unique_ptr<const ShaderStore>> kept;  // never released
  std::atomic<const ShaderStore*> current{nullptr};
};

Installed& installed() {
  static Installed* instance = new Installed;  // outlives every static that might read it
  return *instance;
}

const ShaderStore& empty_store() {
  static const ShaderStore* store = new ShaderStore;
  return *store;
}

}  // namespace

std::filesystem::path shader_dir() { return korvel_parser::config::config_dir() / "shaders"; }

// The acquire load pairs with the release store in install(), so a reader that sees the pointer
// also sees the finished store behind it.
const ShaderStore& current() {
  const ShaderStore* store = installed().current.load(std::memory_order_acquire);
  return store ? *store : empty_store();
}

void install(ShaderStore store) {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  // Growing the vector moves the owning pointers, not the stores, so earlier references stay good.
  slot.kept.push_back(std::make_unique<const ShaderStore>(std::move(store)));
  slot.current.store(slot.kept.back().get(), std::memory_order_release);
}

std::optional<std::string_view> shader_source(std::string_view name) { return current().source(name); }

}  // namespace korvel_server::shaders
