// A child program started without a console of its own: standard input and output on the null
// device, standard error into a file we opened, no descriptor of ours beyond those three, chosen
// variables left out of its environment, no signal blocked and every signal at its default
// action whatever our threads block or ignore. The handle owns the process: dropping it while
// the process runs kills it, and the process is always reaped, so none is left as a zombie.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace korvel_platform {

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args = {};   // after the program name
  int stderr_fd = -1;                   // -1: the null device
  std::vector<std::string> unset_env = {};  // names removed from the inherited environment
  // The child ends when this process does: it is told our process id, and a child that calls
  // `end_with_parent_if_asked` at its start gets SIGTERM when we are gone.
  bool end_with_parent = false;
};

// In a child started with `end_with_parent`: asks the system for SIGTERM when the parent ends,
// and ends at once (exit code 1) when the parent has already gone. Elsewhere it does nothing.
// To be called before any thread starts.
void end_with_parent_if_asked();

class ChildProcess {
 public:
  // Starts the program; the system's text when it cannot.
  static korvel_core::Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process when it still runs, then reaps it.
  ~ChildProcess();

  // The process id while the exit has not been seen; nothing afterwards.
  std::optional<pid_t> pid() const noexcept;
  // The exit code once seen: its own code, or 128 plus the signal that ended it.
  std::optional<int> exit_code() const noexcept { return exit_code_; }
  // Asks without waiting; the exit code when it has ended, nothing while it runs.
  korvel_core::Result<std::optional<int>> try_wait();
  // Sends SIGKILL; a process that has already ended counts as done.
  korvel_core::Status kill();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void release() noexcept;

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace korvel_platform
