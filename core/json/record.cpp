// Messages of the record, enumeration and number readers.
#include "core/json/record.hpp"

namespace korvel_core::json {

namespace detail {

// Floats are reported as a wrong type and integers as a wrong value: 1.5 gives "invalid type", -1
// gives "invalid value". A whole number beyond 64 bits arrives as f64 and so counts as a wrong
// type too.
bool fail_number(Parser& p, const Number& n, std::string_view expected) {
  std::string message = n.type == Number::Type::f64 ? "invalid type: " : "invalid value: ";
  message += unexpected_number(n);
  message += ", expected ";
  message += expected;
  return p.fail_here(std::move(message), ReadKind::data);
}

// The position is wherever the cursor stands at the call, as in the other helpers that use
// fail_here.
bool fail_length(Parser& p, std::size_t count, std::string_view expected) {
  std::string message = "invalid length " + std::to_string(count) + ", expected ";
  message += expected;
  return p.fail_here(std::move(message), ReadKind::data);
}

bool fail_missing(Parser& p, std::string_view key) {
  std::string message = "missing field `";
  message += key;
  message += '`';
  return p.fail_here(std::move(message), ReadKind::data);
}

bool fail_duplicate(Parser& p, std::string_view key) {
  std::string message = "duplicate field `";
  message += key;
  message += '`';
  return p.fail_here(std::move(message), ReadKind::data);
}

// Builds the expected part and leaves the rest to fail_length: count 3 for a name P with 2 fields
// reads "invalid length 3, expected struct P with 2 elements".
bool fail_record_length(Parser& p, std::size_t count, std::string_view name, std::size_t fields) {
  std::string expected = "struct ";
  expected += name;
  expected += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  return fail_length(p, count, expected);
}

// The value must still be unread under the cursor, because invalid_type reads it to name it.
bool fail_record_type(Parser& p, std::string_view name) {
  std::string expected = "struct ";
  expected += name;
  return p.invalid_type(expected);
}

bool fail_check(Parser& p, std::string message) { return p.fail_here(std::move(message), ReadKind::data); }

// The wording depends on the number of names: `a` alone, `a` or `b` for two, and one of `a`, `b`,
// `c` from three up, in the order given.
std::string unknown_variant_text(std::string_view text, const std::vector<std::string_view>& expected) {
  std::string message = "unknown variant `";
  message += text;
  if (expected.empty()) return message + "`, there are no variants";
  message += "`, expected ";
  auto tick = [&](std::string_view name) {
    message += '`';
    message += name;
    message += '`';
  };
  if (expected.size() == 1) {
    tick(expected[0]);
  } else if (expected.size() == 2) {
    tick(expected[0]);
    message += " or ";
    tick(expected[1]);
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) message += ", ";
      tick(expected[i]);
    }
  }
  return message;
}

bool fail_unknown_variant(Parser& p, std::string_view text, const std::vector<std::string_view>& expected) {
  return p.fail_here(unknown_variant_text(text, expected), ReadKind::data);
}

}  // namespace detail

}  // namespace korvel_core::json
