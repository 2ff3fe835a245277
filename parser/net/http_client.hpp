// The one HTTP client of the program: every request to the outside web goes through it.
//
// A client is a cheap shared handle: copies share one cookie store and their connections,
// released with the last copy. Requests are awaitables driven by libcurl's multi interface: on
// the awaiting coroutine's own context when it serves transfers (serve_transfers below) or is
// made for one thread (`io_context(1)`, which then serves them), else on a shared context with
// a thread of its own; they complete on the executor of the awaiting
// coroutine, so any number can be in flight without a thread each. Abandoning a request (cancelling the
// awaiting coroutine, dropping a Response before its body is read) releases its transfer at
// once.
//
// g++ 12: pass named objects, not temporaries with destructors (a HeaderMap built in place, a
// std::string), in the arguments of a co_await expression. String views and literals are fine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

#include "core/error.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "parser/debug/debug.hpp"
#include "parser/net/http_fwd.hpp"
#include "parser/net/http_protection.hpp"
#include "parser/net/http_status.hpp"

namespace korvel_parser::http_client {

namespace asio = boost::asio;
using korvel_core::Result;

using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Waits the given time; the client's retry waits go through it.
using Sleeper = std::function<asio::awaitable<void>(std::chrono::nanoseconds)>;
// Asked before every connection the client opens (redirect targets included), with the
// numeric address about to be connected ("203.0.113.10", "::ffff:127.0.0.1"); false refuses it
// and the request fails with "connection to {address} not allowed: not a public address".
// Through a proxy, the address is the proxy's. Called on the thread that runs the transfer (the
// caller's, on a serving context): keep it quick.
using TargetCheck = std::function<bool(std::string_view address)>;

// The mobile Chrome on Android that the client presents itself as.
inline constexpr std::string_view default_user_agent =
    "Mozilla/5.0 (Linux; Android 10.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/114.0.0.0 Mobile Safari/537.36";

struct HttpOptions {
  std::string user_agent;
  std::optional<std::string> proxy;  // absent: the system's proxy settings (environment)
  // One deadline for the whole exchange, connecting to the last byte of the body; zero: none.
  std::chrono::milliseconds timeout{30'000};
  HeaderMap headers;  // sent with every request; entries with an invalid name or value are left out
  std::optional<debug::DebugLog> debug;  // receives the "http.*" events of every request

  // Beyond the defaults, for the media clients: a connection deadline (zero: libcurl's own),
  // how many redirects are followed, and a check of every address connected to.
  std::chrono::milliseconds connect_timeout{0};
  unsigned max_redirects = 10;
  TargetCheck target_check;
  // A transfer that moves fewer than `low_speed_bytes` a second for `low_speed_time` fails (a
  // trickle that would hold it for ever); zero time: no such limit. A body the reader leaves
  // unread does not count as slow.
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Connect straight to the target, never through a proxy (not even the environment's), so
  // that target_check sees the address the request really reaches.
  bool direct = false;
  // A transfer started on a context of a serving group runs on the group's context for such
  // transfers, when no other one is there, so that a body relayed piece by piece is received
  // on one core while the caller sends it from another. Otherwise they run as without it.
  bool beside_caller = false;
  // Time for elapsed milliseconds and retry waits; empty: the steady clock and Asio timers.
  Clock clock;
  Sleeper sleep;

  // The browser-like defaults: the user agent above, 30 seconds, eight default headers.
  static HttpOptions defaults();
};

// A response as it arrives: status and head at once, the body read afterwards, whole or in
// pieces. Reading pieces applies back-pressure: the transfer pauses while unread data piles up.
// Dropping a Response whose body is not finished ends its transfer.
class Response {
 public:
  struct Head {
    std::uint16_t status = 0;
    HeaderMap headers;  // in arrival order, names as sent
    std::string url;    // where the answer finally came from, after redirects
  };
  struct State;

  Response();
  Response(std::shared_ptr<State> state, Head head);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const noexcept { return head_.status; }
  const HeaderMap& headers() const noexcept { return head_.headers; }
  const std::string& url() const noexcept { return head_.url; }
  // The first value of the header, as received.
  std::optional<std::string_view> header(std::string_view name) const;
  // The first value, only when every byte of it is a tab or printable ASCII.
  std::optional<std::string_view> header_text(std::string_view name) const;

  // The next piece of the body; an empty text once the body has ended. A transfer that fails
  // midway gives its pieces first, then the failure.
  asio::awaitable<Result<std::string>> read_chunk();
  // The same into `piece` (its old bytes dropped), false once the body has ended. The storage
  // `piece` held goes to the transfer for the bytes that follow, so a reader that passes the
  // same string every time relays a body without allocating.
  asio::awaitable<Result<bool>> read_chunk_into(std::string& piece);
  // The rest of the body, bytes as received.
  asio::awaitable<Result<std::string>> read_all();

 private:
  std::shared_ptr<State> state_;
  Head head_;
};

// Where a retrying request writes why each failed attempt failed, so that a caller who stops
// waiting before the retries end can still tell what the request met (a refused connection, a
// 503) rather than only that its time ran out. Shared by the copies it is attached to.
class RetryNote {
 public:
  void write(korvel_core::Error error);
  std::optional<korvel_core::Error> last() const;

 private:
  mutable std::mutex mutex_;
  std::optional<korvel_core::Error> last_;
};

// The status and decoded text of a retrying GET's last attempt.
struct TextResponse {
  std::uint16_t status = 0;
  std::string text;
};

class HttpClient {
 public:
  // Fails with "invalid proxy URL `{proxy}`: {reason}", or "HTTP client cannot be built: {reason}".
  static Result<HttpClient> create(const HttpOptions& options);
  static Result<HttpClient> with_defaults();

  const std::string& user_agent() const noexcept { return user_agent_; }
  // What every request carries unless it names the header itself.
  const HeaderMap& default_headers() const noexcept;
  const std::optional<debug::DebugLog>& debug() const noexcept { return debug_; }
  // Attaches (or detaches) the log; copies made before keep theirs.
  void set_debug(std::optional<debug::DebugLog> log) { debug_ = std::move(log); }
  // A copy whose retrying requests (fetch_text and the calls built on it, the POST family) write
  // each failed attempt into `note`.
  HttpClient noting_retries(std::shared_ptr<RetryNote> note) const;
  const std::shared_ptr<RetryNote>& retry_note() const noexcept { return retry_note_; }

  // Extra headers replace the defaults of the same name; an entry with an invalid name, or a
  // value holding a control character (CR and LF included), is left out.

  // One GET, no retry: the response whatever its status, body unread.
  // Fails with "GET request failed: {transport error}".
  asio::awaitable<Result<Response>> get(std::string_view url) const;
  asio::awaitable<Result<Response>> get(std::string_view url, const HeaderMap& headers) const;

  // Up to three GETs (waits 0.4 s and 0.8 s) through transport failures, unreadable bodies and
  // 429/5xx answers; the body decoded by its charset; a browser-challenge page is an error.
  // Returns the last attempt's status and text, whatever the status.
  asio::awaitable<Result<TextResponse>> fetch_text(std::string_view url) const;
  asio::awaitable<Result<TextResponse>> fetch_text(std::string_view url, const HeaderMap& headers) const;

  // As fetch_text, and a status outside 200-299 fails with "GET {url}: HTTP {status reason}".
  asio::awaitable<Result<std::string>> get_text(std::string_view url) const;
  asio::awaitable<Result<std::string>> get_text(std::string_view url, const HeaderMap& headers) const;

  // As get_text, the text then read as one JSON value. Fails with
  // "GET {url}: invalid JSON ({reader's error}): {the first 80 characters}". Records of the
  // caller's own: get_json_as in parser/net/http_json.hpp.
  asio::awaitable<Result<korvel_core::json::Value>> get_json(std::string_view url) const;
  asio::awaitable<Result<korvel_core::json::Value>> get_json(std::string_view url, const HeaderMap& headers) const;

  // POSTs that retry connection failures and time-outs (ten attempts) and 500/502/503/504
  // (three retries, "Retry-After" respected up to 30 s), with a growing back-off from 1.2 s;
  // a DDoS-protection wall is an error. The final response, body unread.
  asio::awaitable<Result<Response>> post_form(std::string_view url, const FormFields& form) const;
  asio::awaitable<Result<Response>> post_form(std::string_view url, const FormFields& form,
                                              const HeaderMap& headers) const;
  // The value written as compact JSON, with "Content-Type: application/json" unless the extra
  // headers give one. Records of the caller's own: post_json in parser/net/http_json.hpp.
  asio::awaitable<Result<Response>> post_json(std::string_view url, const korvel_core::json::Value& body) const;
  asio::awaitable<Result<Response>> post_json(std::string_view url, const korvel_core::json::Value& body,
                                              const HeaderMap& headers) const;
  // The same with JSON text written already, sent as it is.
  asio::awaitable<Result<Response>> post_json_text(std::string_view url, std::string_view json) const;
  asio::awaitable<Result<Response>> post_json_text(std::string_view url, std::string_view json,
                                                   const HeaderMap& headers) const;

  // The whole body of a response, decoded by the charset its Content-Type names (UTF-8 when
  // none or unknown). No status check; a failure to read is the transport error unchanged.
  static asio::awaitable<Result<std::string>> read_text(Response& response);
  // The whole body of a response, whatever its status, read as one JSON value (bytes as UTF-8,
  // no charset decoding). Fails with the transport error when the body cannot be read, and with
  // "error decoding response body" (the reader's message as its cause) when it is no JSON.
  // Records: response_json_as in parser/net/http_json.hpp.
  static asio::awaitable<Result<korvel_core::json::Value>> response_json(Response& response);

  // Internal: the shared part of all copies.
  struct Core;
  const std::shared_ptr<const Core>& core() const noexcept { return core_; }

 private:
  HttpClient() = default;
  std::string user_agent_;
  std::shared_ptr<const Core> core_;
  std::optional<debug::DebugLog> debug_;
  std::shared_ptr<RetryNote> retry_note_;
};

// The first value of a header in `headers`, names compared without regard to case.
std::optional<std::string_view> find_header(const HeaderMap& headers, std::string_view name);
// The first value, only when every byte of it is a tab or lies in 0x20-0x7E.
std::optional<std::string_view> header_text(const HeaderMap& headers, std::string_view name);
bool is_valid_header_name(std::string_view name) noexcept;
// No byte below 0x20 but the tab, and no 0x7F; bytes from 0x80 pass.
bool is_valid_header_value(std::string_view value) noexcept;

// Transfers in flight, over all clients and contexts.
std::size_t active_transfers() noexcept;

// Makes `context` run the transfers of requests awaited by coroutines on it: such a request
// starts and completes on the context's own thread, in engines of its own (one per client,
// each with its own connections). The context must be run by one thread at a time. Its
// transfers end when it shuts down (or is destroyed), before its other services go. A context
// made with a concurrency hint of 1 serves its coroutines' transfers so from their first one
// on, without this call: a response it started is read while it runs. Coroutines on any other
// executor use a shared context with a thread of its own.
void serve_transfers(asio::io_context& context);
// The same for contexts that run and end together (a server's workers), and `beside`, which
// takes no work of its own: a client made with `beside_caller` runs a transfer of a coroutine
// on one of the contexts there. Every context of the group, `beside` too, must have stopped
// running before any of them shuts down.
void serve_transfers(std::span<asio::io_context* const> contexts, asio::io_context& beside);

namespace detail {
void run_blocking(asio::awaitable<void> op);

// "GET {url}: invalid JSON ({error}): {the first 80 characters of text}"
korvel_core::Error invalid_json(std::string_view url, std::string_view text, const korvel_core::json::ReadError& error);
korvel_core::Error undecodable_body(const korvel_core::json::ReadError& error);

template <class T>
asio::awaitable<void> store(asio::awaitable<T> op, std::optional<T>& out) {
  T value = co_await std::move(op);
  out.emplace(std::move(value));
}
}  // namespace detail

// Runs an awaitable to its end on the client's shared context and returns its result, for tools
// and tests. Never call it from a coroutine running on that context.
template <class T>
T block_on(asio::awaitable<T> op) {
  std::optional<T> out;
  detail::run_blocking(detail::store(std::move(op), out));
  return std::move(*out);
}
inline void block_on(asio::awaitable<void> op) { detail::run_blocking(std::move(op)); }

}  // namespace korvel_parser::http_client
