#include "server/cast/connection.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/write.hpp"
#include "core/utf8.hpp"

namespace korvel_server::cast {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using korvel_core::json::Value;
using Clock = std::chrono::steady_clock;

constexpr std::size_t read_chunk = 8192;

// The slot and its first-come-first-served lock. A waiter sleeps on a timer of its own
// executor; the one unlocking hands the lock over and wakes it there.
struct Waiter {
  explicit Waiter(asio::any_io_executor ex) : executor(ex), timer(ex, Clock::time_point::max()) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
  bool granted = false;  // under slot_mutex
};

std::mutex slot_mutex;
bool slot_locked = false;
std::deque<std::shared_ptr<Waiter>> waiters;

// The stored connection's socket lives on a context of its own for the life of the process,
// whichever request opened it; its completions go back to each awaiting request's executor.
struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  std::unique_ptr<CastConnection> stored;

  ~Runtime() {
    stored.reset();
    work.reset();
    io.stop();
    thread.join();
  }
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

void unlock_slot() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard guard(slot_mutex);
    if (waiters.empty()) {
      slot_locked = false;
      return;
    }
    next = waiters.front();
    waiters.pop_front();
    next->granted = true;
  }
  // The waiter's timer belongs to its own executor: cancel it there, after its wait began.
  asio::post(next->executor, [next] { next->timer.cancel(); });
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` of valid UTF-8 text, with its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n && at + i < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, n};
}

Value ok_object() { return Value::object().set("ok", true); }

}  // namespace

CastConnection::CastConnection(tcp::socket s, std::string n, tcp::endpoint a)
    : socket(std::move(s)), name(std::move(n)), addr(a) {}

CastConnection::~CastConnection() {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto [c, n] = decode_at(text, start);
    if (!white_space(c)) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    auto [c, n] = decode_at(text, lead);
    if (!white_space(c)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

asio::awaitable<Line> read_line(CastConnection& c, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  std::array<char, read_chunk> chunk{};
  for (;;) {
    if (auto feed = c.buffer.find('\n'); feed != std::string::npos) {
      std::string line = c.buffer.substr(0, feed);
      c.buffer.erase(0, feed + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > max_reply_line) co_return Line{Line::Kind::error, fmt::format("reply line longer than {} bytes", max_reply_line)};
      if (auto valid = korvel_core::utf8::valid_prefix(line); valid != line.size())
        co_return Line{Line::Kind::error, fmt::format("stream did not contain valid UTF-8 (invalid byte sequence at byte {} of the line)", valid)};
      co_return Line{Line::Kind::line, std::move(line)};
    }
    if (c.buffer.size() > max_reply_line) {
      // Drop what was gathered: the connection is not worth reading further into that line.
      c.buffer.clear();
      co_return Line{Line::Kind::error, fmt::format("reply line longer than {} bytes", max_reply_line)};
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto read = c.socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto race = std::move(read) || std::move(wait);
    auto winner = co_await std::move(race);
    if (winner.index() == 1) co_return Line{Line::Kind::timeout, {}};
    auto [ec, n] = std::get<0>(winner);
    c.buffer.append(chunk.data(), n);
    if (ec == asio::error::eof) {
      if (c.buffer.empty()) co_return Line{Line::Kind::end, {}};
      // The last bytes without a line feed still form a line.
      c.buffer.push_back('\n');
      continue;
    }
    if (ec) co_return Line{Line::Kind::error, ec.message()};
  }
}

asio::awaitable<std::expected<void, std::string>> write_command(CastConnection& c, const Value& command,
                                                                Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  std::string line = korvel_core::json::to_json(command);
  line.push_back('\n');
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto write = asio::async_write(c.socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto race = std::move(write) || std::move(wait);
  auto winner = co_await std::move(race);
  if (winner.index() == 1) {
    // Part of the line may have gone: nothing sent after it could be read as a command.
    boost::system::error_code ignored;
    c.socket.close(ignored);
    co_return std::unexpected("write: " + asio::error::make_error_code(asio::error::timed_out).message());
  }
  auto [ec, n] = std::get<0>(winner);
  if (ec) co_return std::unexpected("write: " + ec.message());
  co_return std::expected<void, std::string>{};
}

std::expected<Value, std::string> parse_reply(std::string_view line) {
  auto value = korvel_core::json::parse(trim_white_space(line));
  if (!value) return std::unexpected("bad reply: " + value.error().text());
  return std::move(*value);
}

SlotLock::~SlotLock() {
  if (held_) unlock_slot();
}

CastConnection* SlotLock::connection() const { return held_ ? runtime().stored.get() : nullptr; }

void SlotLock::store(std::unique_ptr<CastConnection> connection) const {
  if (!held_) return;
  runtime().stored.reset();
  runtime().stored = std::move(connection);
}

void SlotLock::clear() const {
  if (held_) runtime().stored.reset();
}

boost::asio::any_io_executor connection_executor() { return runtime().io.get_executor(); }

asio::awaitable<SlotLock> lock_slot() {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> me;
  {
    std::lock_guard guard(slot_mutex);
    if (!slot_locked) {
      slot_locked = true;
      co_return SlotLock(true);
    }
    me = std::make_shared<Waiter>(executor);
    waiters.push_back(me);
  }
  // Leaving this frame without the lock in hand (the caller went away) gives a granted lock
  // on to the next waiter, or takes this waiter out of the queue.
  struct Leave {
    std::shared_ptr<Waiter> waiter;
    bool taken = false;
    ~Leave() {
      if (taken) return;
      bool pass_on = false;
      {
        std::lock_guard guard(slot_mutex);
        if (waiter->granted) pass_on = true;
        else std::erase(waiters, waiter);
      }
      if (pass_on) unlock_slot();
    }
  } leave{me};
  co_await me->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  bool granted;
  {
    std::lock_guard guard(slot_mutex);
    granted = me->granted;
  }
  if (!granted) co_return SlotLock();
  leave.taken = true;
  co_return SlotLock(true);
}

// Lines that arrived before a command is written cannot answer it: a late reply or an answer
// to a command that expects none. They are dropped, and a late one no longer counts as owed.
void drop_waiting_lines(CastConnection& c) {
  boost::system::error_code ec;
  std::array<char, read_chunk> chunk{};
  for (std::size_t n = c.socket.available(ec); !ec && n > 0 && c.buffer.size() <= 4 * max_reply_line;
       n = c.socket.available(ec)) {
    std::size_t got = c.socket.read_some(asio::buffer(chunk.data(), std::min(n, chunk.size())), ec);
    c.buffer.append(chunk.data(), got);
  }
  for (auto feed = c.buffer.find('\n'); feed != std::string::npos; feed = c.buffer.find('\n')) {
    const bool blank = trim_white_space(std::string_view(c.buffer).substr(0, feed)).empty();
    c.buffer.erase(0, feed + 1);
    if (!blank && c.owed > 0) --c.owed;
  }
}

asio::awaitable<std::expected<Value, std::string>> round_trip(Value command, bool want_reply) {
  SlotLock lock = co_await lock_slot();
  if (!lock) co_return std::unexpected(std::string("cancelled"));
  CastConnection* c = lock.connection();
  if (!c) co_return std::unexpected(std::string("not connected"));
  drop_waiting_lines(*c);
  const auto deadline = Clock::now() + reply_limit;
  auto written = co_await write_command(*c, command, deadline);
  if (!written) co_return std::unexpected(std::move(written).error());
  if (!want_reply) co_return ok_object();
  for (;;) {
    Line line = co_await read_line(*c, deadline);
    switch (line.kind) {
      case Line::Kind::end:
        co_return std::unexpected(std::string("receiver closed connection"));
      case Line::Kind::error:
        co_return std::unexpected("read: " + line.text);
      case Line::Kind::timeout:
        ++c->owed;
        co_return std::unexpected(std::string("receiver did not reply"));
      case Line::Kind::line:
        // Blank lines are skipped and do not extend the wait; so is a late reply still owed.
        if (trim_white_space(line.text).empty()) continue;
        if (c->owed > 0) {
          --c->owed;
          continue;
        }
        co_return parse_reply(line.text);
    }
  }
}

}  // namespace korvel_server::cast
