// A blocking TCP client for line protocols (the player's control socket), and a free port.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvel_test {

// A loopback port that was free a moment ago.
int free_port();

class LineClient {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit LineClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // The next line without its "\n"; nothing at end of input, on an error or on time-out.
  std::optional<std::string> read_line();
  // True when the peer has closed the connection (end of input or reset) within the time-out.
  bool closed_by_peer();
  // One request line out, one reply line back.
  std::optional<std::string> request(std::string_view line);

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace korvel_test
