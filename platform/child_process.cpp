/*
 * Starts a program through posix_spawn with prepared descriptors, signals and environment, and
 * keeps its process id until its exit has been collected. The id and the exit code are the
 * handle's whole state: an id without a code is a process still to be reaped, and once a code is
 * stored the id is not signalled or waited on again, since the system may reuse it. try_wait
 * stores the code, kill only sends the signal, and release, run by the destructor and by move
 * assignment, does both and blocks until the child is gone.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace korvel_platform {
namespace {

std::string system_text(int code) { return std::system_category().message(code); }

// A process ended by SIGKILL (9) gives 137, as a shell reports it.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

bool env_name_listed(std::string_view entry, const std::vector<std::string>& names) {
  // An entry without '=' is compared whole, because substr up to npos takes everything.
  auto eq = entry.find('=');
  std::string_view name = entry.substr(0, eq);
  for (const std::string& n : names)
    if (name == n) return true;
  return false;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

// The child's view of who started it with `end_with_parent`.
constexpr std::string_view parent_variable = "KORVEL_PARENT_PID";

// The server blocks its stop signals in every thread for its own wait, and a library may ignore
// some: the child starts with none blocked and all at their defaults, so it can be stopped.
int clean_signals(Attributes& a) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawnattr_setsigmask(&a.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&a.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return rc;
}

}  // namespace

korvel_core::Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  FileActions files;
  // The child carries out these actions in the order they were added, so descriptors 0 to 2 are in
  // place before the last action closes everything from 3 up. A `stderr_fd` of 3 or more is closed
  // there too; its copy at 2 stays.
  int rc = posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) {
    rc = options.stderr_fd >= 0 ? posix_spawn_file_actions_adddup2(&files.actions, options.stderr_fd, 2)
                                : posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Whatever else is open here (the listener, connections, database files) stays ours, also
  // where a library opened it without close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  Attributes attributes;
  if (rc == 0) rc = clean_signals(attributes);
  if (rc != 0) return korvel_core::fail(system_text(rc));

  std::string program = options.program.string();
  std::vector<std::string> arg_texts;
  arg_texts.reserve(options.args.size() + 1);
  arg_texts.push_back(program);
  arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
  // The pointers lead into the strings of `arg_texts`, so that list must be complete first and
  // must not change until the spawn call.
  std::vector<char*> argv;
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> unset = options.unset_env;
  // Removed even when `end_with_parent` is off: an inherited value would name some other process
  // as the child's parent.
  unset.emplace_back(parent_variable);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (!env_name_listed(*e, unset)) envp.push_back(*e);
  std::string parent = fmt::format("{}={}", parent_variable, ::getpid());
  if (options.end_with_parent) envp.push_back(parent.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns its error code instead of setting errno.
  rc = posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attr, argv.data(), envp.data());
  if (rc != 0) return korvel_core::fail(system_text(rc));
  return ChildProcess(pid);
}

void end_with_parent_if_asked() {
  const char* value = std::getenv(std::string(parent_variable).c_str());
  if (!value) return;
  pid_t parent = 0;
  std::string_view text = value;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parent);
  ::unsetenv(std::string(parent_variable).c_str());
  // The variable is already removed, whatever it held, so programs started from here do not
  // inherit it. A value such as "12x" stops the parse before the end and is ignored.
  if (ec != std::errc() || end != text.data() + text.size() || parent <= 1) return;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that ended before the request was made sends nothing: we have been handed on.
  if (::getppid() != parent) std::_Exit(1);
}

// The source is left with -1, so its destructor kills nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_code_(std::move(other.exit_code_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = std::move(other.exit_code_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
  if (pid_ < 0 || exit_code_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = decode_status(status);
}

std::optional<pid_t> ChildProcess::pid() const noexcept {
  if (pid_ < 0 || exit_code_) return std::nullopt;
  return pid_;
}

korvel_core::Result<std::optional<int>> ChildProcess::try_wait() {
  // A second waitpid on a reaped process would fail, so the stored code answers first.
  if (exit_code_) return exit_code_;
  if (pid_ < 0) return korvel_core::fail("no process");
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return korvel_core::fail(system_text(errno));
  // With WNOHANG, zero means the child still runs.
  if (got == 0) return std::optional<int>();
  exit_code_ = decode_status(status);
  return exit_code_;
}

korvel_core::Status ChildProcess::kill() {
  // The exit code stays unset here: the ended process remains a zombie until try_wait or the
  // destructor reaps it.
  if (exit_code_ || pid_ < 0) return {};
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return korvel_core::fail(system_text(errno));
  return {};
}

}  // namespace korvel_platform
