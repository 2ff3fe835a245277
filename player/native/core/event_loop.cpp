/*
 * Carries commands from any thread to the loop's thread through one queue shared by the loop and
 * its proxies. The queue's fields are read and changed under its mutex; the condition variable
 * ends waits made here, the wake function a wait elsewhere.
 */
#include "player/native/core/event_loop.hpp"

namespace korvel_player::native::core {

bool EventLoopProxy::post(ipc::PlayerCommand command) const {
  std::function<void()> wake;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed) return false;
    queue_->commands.push_back(std::move(command));
    // Copied under the lock but called after its release, so wake may itself use the queue without
    // deadlock.
    wake = queue_->wake;
  }
  queue_->posted.notify_one();
  if (wake) wake();
  return true;
}

EventLoop::EventLoop() : queue_(std::make_shared<detail::LoopQueue>()) {}

// Proxies can outlive the loop and keep the queue alive, so it is marked closed for them.
EventLoop::~EventLoop() {
  std::lock_guard lock(queue_->mutex);
  queue_->closed = true;
  queue_->commands.clear();
  queue_->wake = nullptr;
}

void EventLoop::set_wake(std::function<void()> wake) {
  std::lock_guard lock(queue_->mutex);
  queue_->wake = std::move(wake);
}

std::optional<ipc::PlayerCommand> EventLoop::wait_command(Clock::time_point deadline) {
  std::unique_lock lock(queue_->mutex);
  // The predicate catches commands posted before the wait and ignores spurious wake-ups.
  queue_->posted.wait_until(lock, deadline, [&] { return !queue_->commands.empty(); });
  if (queue_->commands.empty()) return std::nullopt;
  ipc::PlayerCommand out = std::move(queue_->commands.front());
  queue_->commands.pop_front();
  return out;
}

void EventLoop::wait_for_post(Clock::time_point deadline) {
  std::unique_lock lock(queue_->mutex);
  queue_->posted.wait_until(lock, deadline, [&] { return !queue_->commands.empty(); });
}

std::optional<ipc::PlayerCommand> EventLoop::take_command() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->commands.empty()) return std::nullopt;
  ipc::PlayerCommand out = std::move(queue_->commands.front());
  queue_->commands.pop_front();
  return out;
}

}  // namespace korvel_player::native::core
