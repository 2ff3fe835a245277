// A response's head and its body as the transfer delivers it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "core/log.hpp"
#include "parser/net/http_engine.hpp"

namespace korvel_parser::http_client {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_text(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace

// The first match wins, so the later values of a repeated name are not seen. The view points into
// the map's own string and must not outlive that entry.
std::optional<std::string_view> find_header(const HeaderMap& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

// A first value with a byte other than tab or 0x20 to 0x7E counts as absent, even when a later
// header of the same name is readable.
std::optional<std::string_view> header_text(const HeaderMap& headers, std::string_view name) {
  auto value = find_header(headers, name);
  if (value && is_text(*value)) return value;
  return std::nullopt;
}

bool is_valid_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Bytes from 0x80 up pass here, unlike in is_text. CR and LF are refused, since either could end
// the line and begin another header.
bool is_valid_header_value(std::string_view value) noexcept {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

Response::Response() = default;
Response::Response(std::shared_ptr<State> state, Head head) : state_(std::move(state)), head_(std::move(head)) {}
Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // Takes over the current transfer, so that old's destructor abandons it if it is unfinished,
    // after the new state is in place.
    Response old(std::move(*this));
    state_ = std::move(other.state_);
    head_ = std::move(other.head_);
  }
  return *this;
}

// A moved-from response has a null state_ and leaves the transfer to its new owner. The engine's
// thread may still be setting finished, hence the lock.
Response::~Response() {
  if (!state_) return;
  bool finished;
  {
    std::lock_guard lock(state_->mutex);
    finished = state_->finished;
  }
  if (!finished) engine::abandon(std::move(state_));
}

std::optional<std::string_view> Response::header(std::string_view name) const { return find_header(head_.headers, name); }

std::optional<std::string_view> Response::header_text(std::string_view name) const {
  return http_client::header_text(head_.headers, name);
}

// An empty string means the end of the body, since read_chunk_into yields true only with bytes in
// piece.
asio::awaitable<Result<std::string>> Response::read_chunk() {
  std::string piece;
  auto more = co_await read_chunk_into(piece);
  if (!more) co_return std::unexpected(std::move(more).error());
  co_return piece;
}

asio::awaitable<Result<bool>> Response::read_chunk_into(std::string& piece) {
  piece.clear();
  if (!state_) co_return false;
  std::shared_ptr<State> t = state_;
  for (;;) {
    bool resume = false;
    {
      std::lock_guard lock(t->mutex);
      // Bytes come before the finished flag, so a failure is reported only once everything
      // received ahead of it has been read. The swap takes all that has arrived and leaves piece's
      // emptied buffer for what follows.
      if (!t->body.empty()) {
        piece.swap(t->body);
        resume = std::exchange(t->paused, false);
      } else if (t->finished) {
        if (t->failure) co_return std::unexpected(*t->failure);
        co_return false;
      }
    }
    // Outside the lock: on the transfer's own thread, resuming hands curl's held piece over at once.
    if (resume) engine::resume(t);
    if (!piece.empty()) co_return true;
    // Brings no data itself: the loop looks at the state again under the lock.
    co_await engine::wait_for(t, Want::data, false);
  }
}

asio::awaitable<Result<std::string>> Response::read_all() {
  if (!state_) co_return std::string();
  std::shared_ptr<State> t = state_;
  bool finished;
  bool resume;
  {
    std::lock_guard lock(t->mutex);
    // Lifts back-pressure, as nothing is taken from the body until the end. A transfer already
    // paused needs the resume below as well, or the wait for its finish would stall.
    t->collect_all = true;
    resume = std::exchange(t->paused, false);
    finished = t->finished;
  }
  if (resume) engine::resume(t);
  if (!finished) co_await engine::wait_for(t, Want::finish, false);
  std::lock_guard lock(t->mutex);
  if (t->failure) co_return std::unexpected(*t->failure);
  // Holds only what earlier chunk reads did not take; after a failure the partial body is not
  // returned.
  std::string body = std::move(t->body);
  t->body.clear();
  co_return body;
}

namespace detail {

void run_blocking(asio::awaitable<void> op) {
  if (engine::context().get_executor().running_in_this_thread()) {
    // It would wait for itself for ever.
    korvel_core::log::logger("korvel_parser::http_client")->critical("block_on called on the client's own context");
    std::abort();
  }
  // The operation runs on the shared context while this thread blocks; get() also rethrows an
  // exception that escaped it.
  auto done = asio::co_spawn(engine::context(), std::move(op), asio::use_future);
  done.get();
}

}  // namespace detail

}  // namespace korvel_parser::http_client
