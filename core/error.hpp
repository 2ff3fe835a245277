// The one error type of the program: a readable message and the chain of causes behind it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace korvel_core {

// What kind of failure an error records, where a caller needs to tell failures apart
// (a time-out from a refused connection, say) without reading the message.
enum class ErrorKind : std::uint8_t {
  other,
  timeout,    // an operation ran out of time
  connect,    // a connection could not be made or was refused
  io,         // reading or writing a file or socket failed
  parse,      // text did not have the expected form
  not_found,  // the thing asked for does not exist
  cancelled,  // the operation was abandoned by its caller
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other);
  Error(std::string message, Error cause, ErrorKind kind = ErrorKind::other);

  const std::string& message() const noexcept { return message_; }
  ErrorKind kind() const noexcept { return kind_; }
  // The error this one was caused by, or null at the end of the chain.
  const Error* cause() const noexcept { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const noexcept;

  // True when this error or any of its causes is of the given kind.
  bool is(ErrorKind kind) const noexcept;

  // "message: cause: cause of cause"
  std::string full() const;
  // The message, then a blank line, "Caused by:" and each cause on a line of its own, indented.
  std::string debug_text() const;

  // Wraps this error as the cause of a new one with the given message.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;  // shared so that errors copy cheaply
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return std::unexpected<Error>(std::in_place, std::move(message), kind);
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return fail(fmt::format(format, std::forward<Args>(args)...));
}

inline std::unexpected<Error> fail(std::string message, Error cause, ErrorKind kind = ErrorKind::other) {
  return std::unexpected<Error>(std::in_place, std::move(message), std::move(cause), kind);
}

// Adds context to a failed result, keeping its cause; a success passes through.
template <class T>
Result<T> with_context(Result<T>&& result, std::string message) {
  if (result) return std::move(result);
  return std::unexpected(std::move(result).error().context(std::move(message)));
}

}  // namespace korvel_core

// Unwraps a Result inside a function that returns a Result (not a coroutine): yields the value,
// or returns the error to the caller.
#define KORVEL_TRY(expr)                                                   \
  ({                                                                       \
    auto&& korvel_try_result_ = (expr);                                    \
    if (!korvel_try_result_)                                               \
      return std::unexpected(std::move(korvel_try_result_).error());      \
    *std::move(korvel_try_result_);                                        \
  })

template <>
struct fmt::formatter<korvel_core::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const korvel_core::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.full(), ctx);
  }
};
