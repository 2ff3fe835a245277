// Waiting for what another thread or process makes true. Tests never assert how long it took:
// the limit only bounds how long a failing test hangs.
#pragma once

#include <chrono>
#include <thread>

namespace korvel_test {

// True once `ready` holds, asking every `step` for at most `limit`, and once more at the end.
template <class Ready>
bool eventually(Ready&& ready, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(step);
  }
  return ready();
}

}  // namespace korvel_test
