// Starting the real binary (or any program) from a test: arguments, environment, captured output.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace korvel_test {

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;                              // args[0] is the program path
    std::map<std::string, std::optional<std::string>> env;      // set, or unset with nullopt
    std::string working_dir;                                    // empty: the test's own
  };

  explicit ChildProcess(Options options);
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Waits for the exit; the exit status, 128 + signal number when killed, nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Everything the process wrote so far.
  std::string out();
  std::string err();

 private:
  void drain(bool block_until_eof);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// Runs a command to its end and returns its exit status and output; for small helper programs.
struct CommandResult {
  int status;
  std::string out;
  std::string err;
};
CommandResult run_command(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The build folder, the source folder, and a fresh temporary folder.
std::string build_dir();
std::string source_dir();
std::string make_temp_dir(const std::string& prefix = "korvel-test-");

// A process id that runs no process now: a child that has ended and been waited for.
pid_t ended_pid();

// Waits until a TCP connection to 127.0.0.1:port succeeds.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

}  // namespace korvel_test
