// A thread-safe queue with any number of senders and one receiver, optionally bounded. Each end
// can tell that the other is gone: a send fails once the receiver is released, a receive ends
// once every sender is released and the queue is empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvel_player::native::media {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    if (core_) add();
  }
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) add();
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // Blocks while a bounded queue is full. False (the value dropped) when the receiver is gone.
  bool send(T value) {
    if (!core_) return false;
    std::unique_lock lock(core_->mutex);
    core_->writable.wait(lock, [&] {
      return !core_->receiver_alive || core_->capacity == 0 || core_->items.size() < core_->capacity;
    });
    if (!core_->receiver_alive) return false;
    core_->items.push_back(std::move(value));
    lock.unlock();
    core_->readable.notify_one();
    return true;
  }

  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      --core_->senders;
    }
    core_->readable.notify_all();
    core_.reset();
  }

 private:
  void add() {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Blocks until a value arrives; nullopt once every sender is gone and nothing is left.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->readable.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    return take(lock);
  }

  // As recv, giving up after `timeout` (nullopt as well).
  std::optional<T> recv_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(core_->mutex);
    core_->readable.wait_for(lock, timeout, [&] { return !core_->items.empty() || core_->senders == 0; });
    return take(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return take(lock);
  }

  // True once every sender is gone (values may still wait).
  bool senders_gone() const {
    std::lock_guard lock(core_->mutex);
    return core_->senders == 0;
  }

  std::size_t size() const {
    std::lock_guard lock(core_->mutex);
    return core_->items.size();
  }

  explicit operator bool() const { return core_ != nullptr; }

  void reset() {
    if (!core_) return;
    std::deque<T> dropped;  // freed outside the lock
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->items);
    }
    core_->writable.notify_all();
    core_.reset();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (core_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(core_->items.front()));
    core_->items.pop_front();
    lock.unlock();
    core_->writable.notify_one();
    return value;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A new queue; `capacity` 0 makes it unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  core->capacity = capacity;
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace korvel_player::native::media
