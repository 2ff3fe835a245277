// The free-form JSON value: null, flag, number (unsigned 64-bit, signed 64-bit for negative
// whole numbers, 64-bit float for everything else), text, array, and object. An object is ordered
// by key in ascending unsigned byte order, which is also the order it is written in; setting a key
// that is present replaces its value in place.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvel_core::json {

class Value;
using Array = std::vector<Value>;
// std::less on std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
using Object = std::map<std::string, Value, std::less<>>;

// The order of the alternatives is the order of Value's storage.
enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : data_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I v) noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) {
        data_.template emplace<std::int64_t>(v);
        return;
      }
    }
    data_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(v));
  }
  // A float that is not finite cannot be held: it becomes null.
  Value(double d) noexcept {
    if (std::isfinite(d)) data_.emplace<double>(d);
  }
  Value(float f) noexcept : Value(static_cast<double>(f)) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }
  // Array of the given values, in order.
  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_number() const noexcept {
    return kind() == Kind::u64 || kind() == Kind::i64 || kind() == Kind::f64;
  }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  std::optional<bool> as_bool() const noexcept;
  // A whole number that fits; floats are not converted.
  std::optional<std::uint64_t> as_u64() const noexcept;
  std::optional<std::int64_t> as_i64() const noexcept;
  // Any number, whole numbers converted.
  std::optional<double> as_f64() const noexcept;
  std::optional<std::string_view> as_string() const noexcept;

  const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
  Array* as_array() noexcept { return std::get_if<Array>(&data_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&data_); }
  Object* as_object() noexcept { return std::get_if<Object>(&data_); }

  // The member with this key, or null when there is none or this is not an object.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;

  // Member access that creates: a null value becomes an empty object first, as does a value of
  // any other kind that is not an object; a missing key is added with null.
  Value& operator[](std::string_view key);
  // Read-only access: the member, or a shared null when absent.
  const Value& operator[](std::string_view key) const noexcept;
  // Element of an array (no bounds check beyond the vector's own).
  Value& operator[](std::size_t index) { return std::get<Array>(data_)[index]; }
  const Value& operator[](std::size_t index) const { return std::get<Array>(data_)[index]; }

  // Sets a member (see operator[] for a value that is not an object) and returns this value, so
  // builders chain: Value::object().set("ok", true).
  Value& set(std::string_view key, Value v) &;
  Value&& set(std::string_view key, Value v) && { return std::move(set(key, std::move(v))); }
  // Appends to an array (a null value becomes an empty array first).
  Value& push(Value v) &;
  Value&& push(Value v) && { return std::move(push(std::move(v))); }

  // Members of an object or elements of an array; 0 for every other kind.
  std::size_t size() const noexcept;

  bool operator==(const Value& other) const = default;

  using Storage =
      std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  const Storage& storage() const noexcept { return data_; }

 private:
  Storage data_;
};

}  // namespace korvel_core::json
