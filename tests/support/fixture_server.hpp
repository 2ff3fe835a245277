// An HTTP server on 127.0.0.1 that plays an outside service in tests: canned answers by method
// and path, every request recorded, and on cue a delay, a dropped connection, an error status
// or a body that trickles out slowly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FixtureRequest {
  std::string method;
  std::string target;  // raw request target, query included, exactly as sent
  std::string path;    // target up to '?'
  std::string query;   // after '?', without it; empty when absent
  Headers headers;     // in arrival order, names as sent
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct FixtureResponse {
  int status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};        // wait this long before answering
  bool drop = false;                         // close the connection without any answer
  bool close = false;                        // answer, then close the connection
  bool chunked = false;                      // send the body with chunked transfer coding
  std::size_t piece_size = 0;                // when set, the body goes out in pieces this big...
  std::chrono::milliseconds piece_delay{0};  // ...with this pause before each
  std::optional<std::string> raw;            // bytes written as they are, instead of a response

  static FixtureResponse text(std::string body, std::string content_type = "text/html; charset=utf-8");
  static FixtureResponse json(std::string body);
  static FixtureResponse with_status(int status, std::string body = {});
  static FixtureResponse redirect(int status, std::string location);

  FixtureResponse&& header(std::string name, std::string value) &&;
};

using Handler = std::function<FixtureResponse(const FixtureRequest&)>;

class FixtureServer {
 public:
  // Listens on 127.0.0.1, on a free port.
  FixtureServer();
  // Listens on the given IPv4 or IPv6 address (a network namespace's 203.0.113.10, say).
  // `threads` above 1 serves connections on that many threads, for load that one thread
  // cannot answer fast enough (benchmarks).
  explicit FixtureServer(const std::string& address, std::uint16_t port = 0, unsigned threads = 1);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  std::uint16_t port() const;
  std::string host() const;      // the address as it goes into a URL ("127.0.0.1", "[::1]")
  std::string base_url() const;  // "http://127.0.0.1:{port}"

  // `path` matches the request's path exactly, or, when it ends with '*', every path that
  // begins with what comes before it. Later routes win over earlier ones. Method "*" is any.
  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, FixtureResponse response);
  // Answers requests no route matches; the default is 404 "not found".
  void fallback(Handler handler);

  std::vector<FixtureRequest> requests() const;
  std::vector<FixtureRequest> requests_to(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  void clear_requests();
  // Connections accepted so far.
  std::size_t connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvel_test
