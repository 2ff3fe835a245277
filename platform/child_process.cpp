#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

extern char** environ;

namespace korvel_platform {
namespace {

std::string system_text(int code) { return std::system_category().message(code); }

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

bool env_name_listed(std::string_view entry, const std::vector<std::string>& names) {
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
  posix_spawnattr_t attributes;
  Attributes() { posix_spawnattr_init(&attributes); }
  ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

korvel_core::Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  FileActions files;
  int rc = posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) {
    rc = options.stderr_fd >= 0 ? posix_spawn_file_actions_adddup2(&files.actions, options.stderr_fd, 2)
                                : posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Whatever else is open here (the listener, connections, database files) stays ours, also
  // where a library opened it without close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  if (rc != 0) return korvel_core::fail(system_text(rc));

  std::string program = options.program.string();
  std::vector<std::string> arg_texts;
  arg_texts.reserve(options.args.size() + 1);
  arg_texts.push_back(program);
  arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (!env_name_listed(*e, options.unset_env)) envp.push_back(*e);
  envp.push_back(nullptr);

  // The server blocks its stop signals for the thread that waits for them; the child starts
  // with none blocked, so that it can be ended as any program.
  Attributes attributes;
  sigset_t none;
  sigemptyset(&none);
  rc = posix_spawnattr_setsigmask(&attributes.attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK);
  if (rc != 0) return korvel_core::fail(system_text(rc));
  pid_t pid = -1;
  rc = posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(), envp.data());
  if (rc != 0) return korvel_core::fail(system_text(rc));
  return ChildProcess(pid);
}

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
  if (exit_code_) return exit_code_;
  if (pid_ < 0) return korvel_core::fail("no process");
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return korvel_core::fail(system_text(errno));
  if (got == 0) return std::optional<int>();
  exit_code_ = decode_status(status);
  return exit_code_;
}

korvel_core::Status ChildProcess::kill() {
  if (exit_code_ || pid_ < 0) return {};
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return korvel_core::fail(system_text(errno));
  return {};
}

}  // namespace korvel_platform
