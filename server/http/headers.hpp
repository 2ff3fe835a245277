// HTTP header fields in arrival (or insertion) order; names compare without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel_server::http {

// ASCII case-insensitive comparison, as header names and some header values need.
bool iequals(std::string_view a, std::string_view b) noexcept;

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  // Replaces every value of that name with one value, kept where the first one stood.
  void set(std::string_view name, std::string_view value);
  // Adds a further value, after the others.
  void add(std::string_view name, std::string_view value);
  // Removes every value of that name; how many went.
  std::size_t erase(std::string_view name);

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  void reserve(std::size_t n) { fields_.reserve(n); }

 private:
  std::vector<Field> fields_;
};

}  // namespace korvel_server::http
