// A slot filled at most once (by the desktop shell during its setup) and read from any thread
// without waiting: a reader sees either nothing or the value, never a value being stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace korvel_server {

template <class T>
class OnceSlot {
 public:
  OnceSlot() = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;

  // Stores the value when the slot is empty; otherwise the first value stays and this one is
  // dropped. True when this call filled the slot.
  bool set(T value) {
    std::uint8_t expected = empty;
    if (!state_.compare_exchange_strong(expected, filling, std::memory_order_acquire)) return false;
    value_.emplace(std::move(value));
    state_.store(ready, std::memory_order_release);
    return true;
  }

  // The value, or null while the slot is empty. The value lives as long as the slot.
  const T* get() const noexcept {
    return state_.load(std::memory_order_acquire) == ready ? &*value_ : nullptr;
  }
  bool is_set() const noexcept { return get() != nullptr; }

 private:
  static constexpr std::uint8_t empty = 0, filling = 1, ready = 2;
  std::atomic<std::uint8_t> state_{empty};
  std::optional<T> value_;
};

}  // namespace korvel_server
