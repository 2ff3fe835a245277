// Inside the HTTP client: the libcurl multi engines (one per client on every context that serves
// them), and the state of one transfer as its engine's thread and the awaiting coroutine share it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <curl/curl.h>

#include "core/error.hpp"
#include "parser/net/http_client.hpp"

namespace korvel_parser::http_client {

namespace engine {
class Engine;
struct BesideSeat;
struct DirectRead;
}

// A client's cookies, DNS cache and TLS sessions, shared by its engines on every thread under
// locks. Connections are not in it: each engine keeps its own, as curl cannot share them safely
// across threads, and a connection so never passes from one client to another.
struct Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share();
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
};

struct HttpClient::Core {
  HeaderMap default_headers;
  std::optional<std::string> proxy;
  // "HTTP_PROXY" when no proxy is given and "http_proxy" is not set: curl itself reads only the
  // lower-case name for plain http, and the system's settings take either.
  std::optional<std::string> env_http_proxy;
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  unsigned max_redirects = 10;
  TargetCheck target_check;
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  bool direct = false;
  bool beside_caller = false;
  Clock clock;
  Sleeper sleep;
  std::uint64_t id = 0;  // names this client's engines; never reused
  std::shared_ptr<Share> share;
  // The engines that have run this client's requests, one per context; each is released on
  // its own thread when the client goes.
  mutable std::mutex engines_mutex;
  mutable std::vector<std::weak_ptr<engine::Engine>> engines;

  Core();
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
};

// What one attempt sends; built afresh for every attempt.
struct RequestSpec {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::string> header_lines;  // "Name: value", or "Name;" for an empty value; none when plain
  std::optional<std::string> body;
  bool plain = false;  // the client's default headers only, no body
};

// The lines a request with these headers sends, "Expect:" last (no "100-continue" wait).
std::vector<std::string> header_lines(const HeaderMap& request);

// What a waiting coroutine waits for.
enum class Want { head, data, finish };

struct Response::State : std::enable_shared_from_this<Response::State> {
  // Set before the transfer starts, then read only by its engine's thread.
  RequestSpec spec;
  boost::asio::io_context* io = nullptr;  // the context whose engine runs it
  std::shared_ptr<const HttpClient::Core> client;
  std::function<void(std::uint16_t status)> on_head;  // called as the head arrives
  std::shared_ptr<engine::BesideSeat> beside_seat;  // held while it runs beside its caller

  // Shared between the context's thread and the coroutine that reads the response.
  std::mutex mutex;
  bool head_ready = false;
  Response::Head head;
  std::string body;                       // received, not yet taken
  bool finished = false;                  // no more data will come
  std::optional<korvel_core::Error> failure;
  bool paused = false;                    // the transfer waits for the reader
  bool collect_all = false;               // the reader wants everything: no back-pressure
  bool sized = false;                     // the body was given room for its declared length
  Want want = Want::head;
  std::move_only_function<void()> waiter;  // the suspended reader, at most one

  // The engine's thread only.
  std::shared_ptr<engine::Engine> engine;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HeaderMap block;  // the header block being received
  bool queued = false;
  std::string refused_address;  // set when the target check refused a connection
  long read_size = 0;           // the handle's receive buffer size
  // A long plain body is read from the socket by the engine itself, straight into the buffers
  // its reader takes, rather than through curl's buffer and a copy out of it.
  std::optional<std::uint64_t> plain_length;  // the head's length, when the body may be read so
  std::uint64_t delivered = 0;                // body bytes curl handed over
  bool direct_checked = false;
  bool repause = false;  // curl hands over what it holds and pauses again
  curl_socket_t socket = CURL_SOCKET_BAD;  // the one curl last watched for it
  std::shared_ptr<engine::DirectRead> direct;

  bool satisfied(Want w) const {
    switch (w) {
      case Want::head: return head_ready || finished;
      case Want::data: return !body.empty() || finished;
      case Want::finish: return finished;
    }
    return finished;
  }
};

using Transfer = Response::State;

namespace engine {

// The context of the engines for callers on no serving context of their own.
boost::asio::io_context& context();
// Ends the transfer at once; a reader still waiting gets a "cancelled" failure.
void abandon(std::shared_ptr<Transfer> t);
// Lets a paused transfer go on.
void resume(std::shared_ptr<Transfer> t);
// Releases the client's engines, each on its own thread.
void release_client(const HttpClient::Core& core);

// Suspends until the transfer satisfies `want`; with `start`, also starts it: on the awaiting
// coroutine's own context when that context serves transfers, else on the shared one.
// Cancelling the awaiting coroutine abandons the transfer.
boost::asio::awaitable<void> wait_for(std::shared_ptr<Transfer> t, Want want, bool start);

}  // namespace engine

}  // namespace korvel_parser::http_client
