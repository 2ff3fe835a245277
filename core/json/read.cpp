/*
 * Runs the parser over a whole text and hands back either the value or the first error recorded.
 */
#include "core/json/read.hpp"

#include "core/error.hpp"

namespace korvel_core::json {

ReadResult<Value> parse(std::string_view text) {
  detail::Parser p(text);
  Value out;
  if (!p.value(out) || !p.finish()) return std::unexpected(p.take_error());
  return out;
}

korvel_core::Error ReadError::to_error() const { return korvel_core::Error(text(), ErrorKind::parse); }

}  // namespace korvel_core::json
