/*
 * Starts programs with a chosen environment and collects what they print, and offers small helpers
 * for ports, folders and process ids. The constructor forks with both output streams on pipes;
 * wait, out and err then pull from those pipes through drain into out_ and err_. Once wait has
 * reaped the process, status_ holds the result, and it stops further signals and waits.
 * run_command wraps this sequence for programs that simply run to their end.
 */
#include "tests/support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvel_test {

ChildProcess::ChildProcess(Options options) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  // Build the environment before fork: only async-signal-safe calls happen in the child.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=' only, so "A=b=c" becomes the name A with the value "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // Taken only once env_strings is complete: a vector that still grows could move its strings and
  // leave these pointers dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& a : options.args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 leaves the copies on 1 and 2 without close-on-exec, so they survive execve while the
    // original pipe ends close.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    // With its own process group, the child does not get signals sent to the test's group, such as
    // Ctrl-C in a terminal.
    setpgid(0, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write ends, or reading would never reach end of file after the child
  // exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Non-blocking reads let drain stop with EAGAIN when a pipe is empty for now.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::signal(int sig) const {
  // After the process is reaped its id may belong to another one, so nothing is sent once status_
  // is set.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void ChildProcess::drain(bool block_until_eof) {
  char buf[65536];
  for (int* fd : {&out_fd_, &err_fd_}) {
    std::string& dest = fd == &out_fd_ ? out_ : err_;
    while (*fd >= 0) {
      ssize_t n = read(*fd, buf, sizeof buf);
      if (n > 0) {
        dest.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        close(*fd);
        *fd = -1;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN && block_until_eof) {
        pollfd p{*fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) break;  // a grandchild may hold the pipe open
        continue;
      }
      break;
    }
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Emptying the pipes on every round keeps a talkative child from blocking on a full pipe and
    // never exiting.
    drain(false);
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Output written just before the exit may still sit in the pipes, so this reads on to end of
      // file or 200 ms of silence.
      drain(true);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::out() {
  drain(false);
  return out_;
}

std::string ChildProcess::err() {
  drain(false);
  return err_;
}

CommandResult run_command(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  ChildProcess::Options opts;
  opts.args = args;
  if (!args.empty() && args[0].find('/') == std::string::npos) {
    // Resolve through PATH, as a shell would.
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= p.size()) {
      auto end = p.find(':', start);
      // On the last entry end is npos; the huge length makes substr take the rest of the string.
      std::string candidate = p.substr(start, end - start) + "/" + args[0];
      if (access(candidate.c_str(), X_OK) == 0) {
        opts.args[0] = candidate;
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  ChildProcess child(std::move(opts));
  auto status = child.wait(timeout);
  if (!status) {
    child.signal(SIGKILL);
    // Waits again after the kill to reap the process and gather its last output; without a status
    // even then, the result is -1.
    status = child.wait(std::chrono::seconds(5));
  }
  return {status.value_or(-1), child.out(), child.err()};
}

std::string build_dir() { return KORVEL_BUILD_DIR; }

std::string source_dir() { return KORVEL_SOURCE_DIR; }

std::string make_temp_dir(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so tmpl holds the real path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

pid_t ended_pid() {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stdio flushing that the child inherited from the test.
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt gets a new socket, since one whose connect failed is not reliably reusable.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace korvel_test
