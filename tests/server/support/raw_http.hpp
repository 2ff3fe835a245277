// Raw HTTP over TCP for the server's tests: a blocking client that sends bytes as they are and
// reads answers apart (framing included), and a server on a free loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "server/http/server.hpp"

namespace korvel_test {

struct RawResponse {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  bool until_close = false;  // no length given: the body ended with the connection

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (korvel_server::http::iequals(k, name)) return v;
    return std::nullopt;
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [k, v] : headers)
      if (korvel_server::http::iequals(k, name)) ++n;
    return n;
  }
};

class RawClient {
 public:
  // Connects to host:port, from `source` when given (an address the machine has).
  explicit RawClient(std::uint16_t port, const std::string& host = "127.0.0.1", const std::string& source = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!source.empty()) {
      sockaddr_in src{};
      src.sin_family = AF_INET;
      ::inet_pton(AF_INET, source.c_str(), &src.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) throw std::runtime_error("bind source failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error(fmt::format("connect failed: {}", std::strerror(errno)));
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Makes the receive buffer small, so that a client that does not read pushes back soon.
  void small_receive_buffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error(fmt::format("send failed: {}", std::strerror(errno)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Sends as much as goes; false once the peer refuses more.
  bool try_send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset, not an orderly end.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }

  // True when the server ended the connection (within the wait).
  bool closed_by_peer(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    auto n = ::recv(fd_, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Reads exactly n bytes of raw data.
  std::string read_exactly(std::size_t n) {
    while (buffer_.size() < n)
      if (!fill()) throw std::runtime_error("connection ended early");
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  RawResponse read_response(bool head = false) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) throw std::runtime_error("connection ended before an answer's head: " + buffer_);
    std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    RawResponse r;
    auto line_end = head_text.find("\r\n");
    r.status_line = head_text.substr(0, line_end);
    r.status = std::stoi(r.status_line.substr(9, 3));
    std::string_view rest = line_end == std::string::npos ? std::string_view() : std::string_view(head_text).substr(line_end + 2);
    while (!rest.empty()) {
      auto e = rest.find("\r\n");
      auto line = rest.substr(0, e);
      auto colon = line.find(':');
      std::string value(line.substr(colon + 1));
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), value);
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    }
    if (head || r.status < 200 || r.status == 204 || r.status == 304) return r;
    auto te = r.header("transfer-encoding");
    if (te && korvel_server::http::iequals(*te, "chunked")) {
      r.chunked = true;
      for (;;) {
        std::size_t le;
        while ((le = buffer_.find("\r\n")) == std::string::npos)
          if (!fill()) throw std::runtime_error("connection ended inside a chunk size");
        std::size_t size = std::stoul(buffer_.substr(0, le), nullptr, 16);
        buffer_.erase(0, le + 2);
        std::string chunk = read_exactly(size + 2);
        if (size == 0) break;
        r.body += chunk.substr(0, size);
      }
    } else if (auto len = r.header("content-length")) {
      r.body = read_exactly(std::stoul(*len));
    } else {
      r.until_close = true;
      while (fill()) {
      }
      r.body = std::move(buffer_);
      buffer_.clear();
    }
    return r;
  }

  // Sends one request and reads its answer.
  RawResponse exchange(std::string_view request, bool head = false) {
    send(request);
    return read_response(head);
  }

 private:
  bool fill() {
    char chunk[65536];
    auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

// A request text: method, target, extra header lines, body; Host is the server's own unless
// the extra lines give one.
inline std::string request(std::string_view method, std::string_view target, std::uint16_t port,
                           std::string_view extra = {}, std::string_view body = {}, std::string_view version = "HTTP/1.1") {
  std::string out = fmt::format("{} {} {}\r\n", method, target, version);
  if (extra.find("Host:") == std::string_view::npos) out += fmt::format("Host: 127.0.0.1:{}\r\n", port);
  out += extra;
  if (!body.empty() && extra.find("Content-Length") == std::string_view::npos &&
      extra.find("Transfer-Encoding") == std::string_view::npos)
    out += fmt::format("Content-Length: {}\r\n", body.size());
  out += "\r\n";
  out += body;
  return out;
}

// A server on a free port of `address`, two worker contexts.
class TestServer {
 public:
  explicit TestServer(korvel_server::http::Service service, korvel_server::http::ServeOptions options = {},
                      const std::string& address = "127.0.0.1:0")
      : runtime_(2, 2) {
    auto listener = korvel_server::http::Listener::bind(runtime_, address);
    if (!listener) throw std::runtime_error(listener.error().full());
    port_ = listener->port();
    korvel_server::http::spawn_serve(std::move(*listener), std::move(service), options);
  }
  std::uint16_t port() const { return port_; }
  korvel_server::http::Runtime& runtime() { return runtime_; }

 private:
  korvel_server::http::Runtime runtime_;
  std::uint16_t port_ = 0;
};

}  // namespace korvel_test
