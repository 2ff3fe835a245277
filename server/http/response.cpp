/*
 * Stores an answer's body in one of several forms and builds whole answers around it. Body keeps
 * the form in a variant and its readers test which one is present, so text, shared text and static
 * bytes look alike through bytes(), while a producer is reached through stream() or moved out with
 * take_stream(). make_stream turns a plain function into such a producer.
 */
#include "server/http/response.hpp"

#include "server/http/memory.hpp"

namespace korvel_server::http {
namespace {

class FunctionStream final : public BodyStream {
 public:
  FunctionStream(std::optional<std::uint64_t> length, PieceFunction next) : length_(length), next_(std::move(next)) {}

  std::optional<std::uint64_t> length() const override { return length_; }

  boost::asio::awaitable<korvel_core::Result<std::optional<std::string_view>>> next() override {
    auto piece = co_await next_();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (!*piece) co_return std::optional<std::string_view>();
    // The piece moves into the stream because the returned view needs an owner once this coroutine
    // has ended; the next call overwrites it, which ends the earlier view.
    current_ = std::move(**piece);
    co_return std::optional<std::string_view>(current_);
  }

 private:
  std::optional<std::uint64_t> length_;
  PieceFunction next_;
  std::string current_;
};

}  // namespace

Body::Body(std::string text) {
  if (text.size() > give_back_bytes)
    value_ = given_back_when_freed(std::move(text));
  else
    value_ = std::move(text);
}

std::unique_ptr<BodyStream> make_stream(std::optional<std::uint64_t> length, PieceFunction next) {
  return std::make_unique<FunctionStream>(length, std::move(next));
}

std::optional<std::uint64_t> Body::size() const {
  // A null producer counts as a known length of 0, while a live one may answer nullopt.
  if (auto s = std::get_if<std::unique_ptr<BodyStream>>(&value_)) return *s ? (*s)->length() : std::optional<std::uint64_t>(0);
  return bytes().size();
}

std::string_view Body::bytes() const noexcept {
  if (auto s = std::get_if<std::string>(&value_)) return *s;
  if (auto s = std::get_if<std::shared_ptr<const std::string>>(&value_)) return *s ? std::string_view(**s) : std::string_view();
  if (auto b = std::get_if<std::span<const unsigned char>>(&value_))
    return {reinterpret_cast<const char*>(b->data()), b->size()};
  return {};
}

BodyStream* Body::stream() const noexcept {
  auto s = std::get_if<std::unique_ptr<BodyStream>>(&value_);
  return s ? s->get() : nullptr;
}

std::unique_ptr<BodyStream> Body::take_stream() noexcept {
  auto s = std::get_if<std::unique_ptr<BodyStream>>(&value_);
  if (!s) return nullptr;
  auto out = std::move(*s);
  // Without this reset the variant would go on holding a null producer, and is_stream() would stay
  // true.
  value_ = std::monostate{};
  return out;
}

Response Response::empty(std::uint16_t status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::text(std::uint16_t status, std::string body, std::string_view content_type) {
  Response r;
  r.status = status;
  r.headers.add("content-type", content_type);
  r.body = Body(std::move(body));
  return r;
}

Response Response::json(std::uint16_t status, std::string body) { return text(status, std::move(body), "application/json"); }

Response Response::json(std::uint16_t status, std::shared_ptr<const std::string> body) {
  Response r;
  r.status = status;
  r.headers.add("content-type", "application/json");
  r.body = Body(std::move(body));
  return r;
}

Response Response::stream(std::uint16_t status, std::unique_ptr<BodyStream> body) {
  Response r;
  r.status = status;
  r.body = Body(std::move(body));
  return r;
}

// Returns this same object, not a copy: chained on a temporary, the result must be used or moved
// from before the full expression ends.
Response&& Response::with_header(std::string_view name, std::string_view value) && {
  headers.add(name, value);
  return std::move(*this);
}

}  // namespace korvel_server::http
