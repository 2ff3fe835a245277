// Sockets that no child process inherits. Asio opens and accepts without close-on-exec, so
// every web-view process and the restarted program would hold the listener and the
// connections: the program opens its sockets here and hands them to Asio.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/system/error_code.hpp>

namespace korvel_platform {

// Opens `socket` (an Asio socket or acceptor, closed) for `protocol` with close-on-exec set
// from the start.
template <typename Socket, typename Protocol>
boost::system::error_code open_cloexec(Socket& socket, const Protocol& protocol) {
  int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

}  // namespace korvel_platform
