/*
 * Links errors into a chain through shared, immutable causes; the queries and the text builders
 * walk it from the outer error inward until a null cause.
 */
#include "core/error.hpp"

namespace korvel_core {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error::Error(std::string message, Error cause, ErrorKind kind)
    : message_(std::move(message)), kind_(kind), cause_(std::make_shared<const Error>(std::move(cause))) {}

const Error& Error::root() const noexcept {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

bool Error::is(ErrorKind kind) const noexcept {
  // Starts at this error itself, so its own kind counts as well as its causes'.
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->kind_ == kind) return true;
  return false;
}

std::string Error::full() const {
  std::string out = message_;
  for (const Error* e = cause_.get(); e; e = e->cause_.get()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

std::string Error::debug_text() const {
  std::string out = message_;
  if (!cause_) return out;
  out += "\n\nCaused by:";
  int depth = 0;
  // Counted first because causes are numbered only when there are two or more: one prints bare,
  // two as "0: " and "1: ".
  for (const Error* e = cause_.get(); e; e = e->cause_.get()) ++depth;
  int index = 0;
  for (const Error* e = cause_.get(); e; e = e->cause_.get(), ++index) {
    out += "\n    ";
    if (depth > 1) out += fmt::format("{}: ", index);
    out += e->message_;
  }
  return out;
}

// The new outer error has kind `other`; the wrapped kind is still found by is(), not by kind().
Error Error::context(std::string message) const& { return Error(std::move(message), *this); }

Error Error::context(std::string message) && { return Error(std::move(message), std::move(*this)); }

}  // namespace korvel_core
