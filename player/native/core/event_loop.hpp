// The player's event loop as the other threads see it: commands posted from any thread wake it
// and are carried out on its thread, one at a time, in the order they were posted.
//
// The loop itself has no window: a window layer plugs in through `Waker`, which wakes a thread
// blocked in the window library when a command arrives, and pumps the window's own events from
// its `wait` (the loop then sees commands and window events on one thread).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "player/native/core/shared.hpp"
#include "player/native/ipc/command.hpp"

namespace korvel_player::native::core {

class EventLoop;

namespace detail {
struct LoopQueue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<ipc::PlayerCommand> commands;
  bool closed = false;     // the loop has ended: posts are dropped
  std::function<void()> wake;  // extra wake-up for a window library's wait; may be empty
};
}  // namespace detail

// A cheap copyable handle that posts into the loop from any thread.
class EventLoopProxy {
 public:
  // False when the loop has already ended (the command is dropped).
  bool post(ipc::PlayerCommand command) const;

 private:
  friend class EventLoop;
  explicit EventLoopProxy(std::shared_ptr<detail::LoopQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::LoopQueue> queue_;
};

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();  // posts after this are dropped
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  EventLoopProxy proxy() const { return EventLoopProxy(queue_); }

  // Called from any thread after a post, so that a wait inside a window library returns.
  void set_wake(std::function<void()> wake);

  // Blocks until `deadline`, a posted command or exit(); returns the next command when one is
  // waiting, at once when one already is.
  std::optional<ipc::PlayerCommand> wait_command(Clock::time_point deadline);
  // Blocks until `deadline` or until a command is waiting (at once when one already is).
  void wait_for_post(Clock::time_point deadline);
  // The next command without waiting.
  std::optional<ipc::PlayerCommand> take_command();

  void exit() { exit_ = true; }
  bool exiting() const { return exit_; }

 private:
  std::shared_ptr<detail::LoopQueue> queue_;
  bool exit_ = false;
};

}  // namespace korvel_player::native::core
