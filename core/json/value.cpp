/*
 * Reads and edits the variant held in a Value. The typed readers answer a kind mismatch with an
 * empty optional instead of throwing; as_string gives a view into the stored text, valid only
 * until that text changes. The mutable operator[], which set builds on, and push convert instead:
 * content of another kind is dropped for an empty container.
 */
#include "core/json/value.hpp"

#include <limits>

namespace korvel_core::json {

std::optional<bool> Value::as_bool() const noexcept {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  // Non-negative integers are stored unsigned, so both alternatives must be tried: Value(5) is
  // found here and gives 5, while 9223372036854775808 is one past the signed maximum and gives
  // nullopt.
  if (const auto* u = std::get_if<std::uint64_t>(&data_))
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const noexcept {
  if (const auto* f = std::get_if<double>(&data_)) return *f;
  // Whole numbers beyond 2^53 may be rounded by this conversion.
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<std::string_view> Value::as_string() const noexcept {
  if (const auto* s = std::get_if<std::string>(&data_)) return std::string_view(*s);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const noexcept {
  const Object* o = as_object();
  if (!o) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) noexcept {
  Object* o = as_object();
  if (!o) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (!is_object()) data_.emplace<Object>();
  Object& o = std::get<Object>(data_);
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

const Value& Value::operator[](std::string_view key) const noexcept {
  // Shared by all misses and never destroyed before exit, so the returned reference stays valid
  // and lookups can be chained through absent keys.
  static const Value none;
  const Value* v = find(key);
  return v ? *v : none;
}

Value& Value::set(std::string_view key, Value v) & {
  (*this)[key] = std::move(v);
  return *this;
}

Value& Value::push(Value v) & {
  if (!is_array()) data_.emplace<Array>();
  std::get<Array>(data_).push_back(std::move(v));
  return *this;
}

std::size_t Value::size() const noexcept {
  if (const Array* a = as_array()) return a->size();
  if (const Object* o = as_object()) return o->size();
  return 0;
}

}  // namespace korvel_core::json
