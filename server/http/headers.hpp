// HTTP header fields in arrival (or insertion) order; names compare without regard to case.
// Names and values live in one buffer, and the first fields' places live inside the object, so
// a usual set of fields costs one allocation, not two per field.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace korvel_server::http {

// ASCII case-insensitive comparison, as header names and some header values need.
bool iequals(std::string_view a, std::string_view b) noexcept;

class Headers {
  struct Entry {
    std::uint32_t name_at, name_len, value_at, value_len;
  };

  // The fields' places: the first eight inside the object, all of them on the heap once more come.
  using EntryList = boost::container::small_vector<Entry, 8>;

 public:
  using Field = std::pair<std::string_view, std::string_view>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Field;

    const_iterator() = default;
    Field operator*() const { return owner_->field(at_); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++at_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class Headers;
    const_iterator(const Headers* owner, std::size_t at) : owner_(owner), at_(at) {}
    const Headers* owner_ = nullptr;
    std::size_t at_ = 0;
  };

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

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }
  // Room for `fields` fields of `bytes` bytes in all.
  void reserve(std::size_t fields, std::size_t bytes) {
    entries_.reserve(fields);
    storage_.reserve(bytes);
  }

 private:
  Field field(std::size_t i) const {
    const Entry& e = entries_[i];
    return {std::string_view(storage_).substr(e.name_at, e.name_len), std::string_view(storage_).substr(e.value_at, e.value_len)};
  }
  std::uint32_t store(std::string_view text);
  bool inside(std::string_view text) const noexcept;

  EntryList entries_;
  std::string storage_;
};

}  // namespace korvel_server::http
