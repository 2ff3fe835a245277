// What a server leaves behind after its native players: the players still among its children
// (zombies included) and the descriptors it holds.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tests/app/process_support.hpp"

namespace korvel_test {

inline std::size_t count_entries(const std::string& dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The server's children in player mode (with a display the desktop shell has web-view
// processes of its own), from every thread's list, zombies included.
inline std::vector<pid_t> player_children(pid_t pid) {
  std::vector<pid_t> all;
  std::string tasks = fmt::format("/proc/{}/task", pid);
  if (DIR* d = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::istringstream in(slurp(tasks + "/" + e->d_name + "/children"));
      for (std::string child; in >> child;) {
        std::string cmdline = slurp("/proc/" + child + "/cmdline");
        std::string stat = slurp("/proc/" + child + "/stat");
        bool zombie = stat.find(") Z ") != std::string::npos;
        if (zombie || cmdline.find(std::string("--player\0", 9)) != std::string::npos) all.push_back(std::stoi(child));
      }
    }
    ::closedir(d);
  }
  return all;
}

// What each descriptor of `pid` is, one per line, for failure messages.
inline std::string descriptors_of(pid_t pid) {
  std::string all;
  std::string dir = fmt::format("/proc/{}/fd", pid);
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[256] = {};
      ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      all += fmt::format("{} -> {}\n", e->d_name, n > 0 ? std::string(target, n) : std::string("?"));
    }
    ::closedir(d);
  }
  return all;
}

// One row of the namespace's TCP tables (/proc/net/tcp and tcp6): addresses as the kernel
// prints them, in hexadecimal.
struct TcpRow {
  std::string local, remote, state, inode;
};

inline std::vector<TcpRow> tcp_rows() {
  std::vector<TcpRow> rows;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(slurp(table));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, queues, timer, retr, uid, timeout;
      TcpRow row;
      fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retr >> uid >> timeout >> row.inode;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Sockets of the server's port whose peer is still connected (ESTABLISHED on local port 10300):
// a live client's connection, such as the desktop shell's web view keeping one open, not
// something a player left.
inline std::set<std::string> live_client_sockets() {
  std::set<std::string> live;
  for (const auto& row : tcp_rows())
    if (row.local.ends_with(":283C") && row.state == "01") live.insert(row.inode);
  return live;
}

// TCP sockets whose peer is on loopback: the control connections to players and the stream
// connections players made. The HTTP client's own sockets (its engines' wake-up pairs and the
// upstream connections each server thread keeps for reuse) are not among them: how many of those
// exist depends on which threads served the rounds, not on the players.
inline std::set<std::string> loopback_peer_sockets() {
  std::set<std::string> found;
  for (const auto& row : tcp_rows()) {
    std::string address = row.remote.substr(0, row.remote.find(':'));
    if (address == "0100007F" || address == "0000000000000000FFFF00000100007F" ||
        address == "00000000000000000000000001000000")
      found.insert(row.inode);
  }
  return found;
}

// The descriptors a player's launch and stop could leave behind: loopback sockets (control
// requests, streams) other than live clients' connections, pipes, process handles and open files of
// `folder` (the player's log). The desktop shell's web view opens /proc and cgroup files of its
// own when it likes; they are not counted.
inline std::size_t player_descriptors(pid_t pid, const std::string& folder) {
  std::size_t n = 0;
  auto live = live_client_sockets();
  auto loopback = loopback_peer_sockets();
  std::string dir = fmt::format("/proc/{}/fd", pid);
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[512] = {};
      ssize_t got = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      std::string_view t(target, got > 0 ? static_cast<std::size_t>(got) : 0);
      if (t.starts_with("socket:[")) {
        std::string inode(t.substr(8, t.size() - 9));
        if (loopback.contains(inode) && !live.contains(inode)) ++n;
      } else if (t.starts_with("pipe:") || t.find("pidfd") != std::string_view::npos || t.starts_with(folder)) {
        ++n;
      }
    }
    ::closedir(d);
  }
  return n;
}

inline std::string children_of(pid_t pid) {
  std::string all;
  for (pid_t child : player_children(pid)) all += std::to_string(child) + " ";
  return all;
}

}  // namespace korvel_test
