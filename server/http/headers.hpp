// HTTP header fields in arrival (or insertion) order; names compare without regard to case.
// Names and values live in one buffer, and the first fields' places live inside the object, so
// a usual set of fields costs one allocation, not two per field.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel_server::http {

// ASCII case-insensitive comparison, as header names and some header values need.
bool iequals(std::string_view a, std::string_view b) noexcept;

class Headers {
  struct Entry {
    std::uint32_t name_at, name_len, value_at, value_len;
  };

  // The fields' places: the first few inside the object, all of them on the heap once more come.
  // A moved-from list is empty, as a moved-from vector is.
  class EntryList {
   public:
    static constexpr std::size_t inline_count = 8;

    EntryList() = default;
    EntryList(const EntryList&) = default;
    EntryList& operator=(const EntryList&) = default;
    EntryList(EntryList&& o) noexcept : fixed_(o.fixed_), spill_(std::move(o.spill_)), size_(o.size_), spilled_(o.spilled_) {
      o.reset();
    }
    EntryList& operator=(EntryList&& o) noexcept {
      if (this != &o) {
        fixed_ = o.fixed_;
        spill_ = std::move(o.spill_);
        size_ = o.size_;
        spilled_ = o.spilled_;
        o.reset();
      }
      return *this;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Entry* begin() noexcept { return spilled_ ? spill_.data() : fixed_.data(); }
    Entry* end() noexcept { return begin() + size_; }
    const Entry& operator[](std::size_t i) const noexcept { return spilled_ ? spill_[i] : fixed_[i]; }
    Entry& operator[](std::size_t i) noexcept { return spilled_ ? spill_[i] : fixed_[i]; }

    void reserve(std::size_t n) {
      if (n > inline_count) spill(n);
    }
    void push_back(const Entry& e) {
      if (!spilled_ && size_ == inline_count) spill(inline_count * 2);
      if (spilled_) spill_.push_back(e);
      else fixed_[size_] = e;
      ++size_;
    }
    // Drops the places from `from` to the end.
    void truncate(Entry* from) noexcept {
      size_ = static_cast<std::size_t>(from - begin());
      if (spilled_) spill_.resize(size_);
    }

   private:
    void spill(std::size_t n) {
      if (!spilled_) {
        spill_.reserve(std::max(n, size_));
        spill_.assign(fixed_.begin(), fixed_.begin() + static_cast<std::ptrdiff_t>(size_));
        spilled_ = true;
      } else {
        spill_.reserve(n);
      }
    }
    void reset() noexcept {
      spill_.clear();
      size_ = 0;
      spilled_ = false;
    }

    std::array<Entry, inline_count> fixed_{};
    std::vector<Entry> spill_;
    std::size_t size_ = 0;
    bool spilled_ = false;
  };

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
