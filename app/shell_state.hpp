// The value the desktop shell manages for the program: the running server and the shared state.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "server/start/lib.hpp"
#include "server/state/state.hpp"

namespace korvel_ru::app {

// A wake-up that is kept until someone waits for it: notify wakes one waiter, or the next one.
class ConfigChanged {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    cv_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pending_; });
    pending_ = false;
  }
  bool try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, false);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

struct AppState {
  korvel_server::ServerHandle server;
  std::shared_ptr<korvel_server::state::AppState> shared_state;  // what the shell's code uses
  std::shared_ptr<ConfigChanged> config_changed = std::make_shared<ConfigChanged>();
};

}  // namespace korvel_ru::app
