/*
 * Keeps header fields as offsets and lengths into one character buffer that only grows, so a
 * reallocation never invalidates an entry. Lookups walk the entries in order and build their views
 * on the fly; changes append bytes through store and then edit the entry list. A view handed out
 * by a lookup points into that buffer, so a later set or add may leave it dangling. Replaced or
 * erased text stays in the buffer with no entry pointing at it.
 */
#include "server/http/headers.hpp"

#include <algorithm>

namespace korvel_server::http {
namespace {

// Folds only A to Z, whatever the locale; every other byte must match exactly.
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::uint32_t Headers::store(std::string_view text) {
  // The first field takes room for a usual set at once (a string's capacity is never 0: it
  // starts at its inline size), rather than growing through several reallocations.
  if (storage_.empty()) storage_.reserve(256);
  // The old end is where the new text will start, so it is taken before the append: with "host"
  // stored, the next text starts at 4.
  auto at = static_cast<std::uint32_t>(storage_.size());
  storage_.append(text);
  return at;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto [k, v] = field(i);
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto [k, v] = field(i);
    if (iequals(k, name)) out.push_back(v);
  }
  return out;
}

// Compares addresses as integers, since ordering pointers into unrelated buffers is unspecified.
// An empty text has no bytes that could dangle, so it counts as outside.
bool Headers::inside(std::string_view text) const noexcept {
  auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
  auto p = reinterpret_cast<std::uintptr_t>(text.data());
  return !text.empty() && p >= base && p < base + storage_.size();
}

void Headers::set(std::string_view name, std::string_view value) {
  if (inside(name) || inside(value)) {
    // A view into this buffer would dangle once it grows.
    std::string n(name), v(value);
    return set(n, v);
  }
  std::size_t first = entries_.size();
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (iequals(field(i).first, name)) {
      first = i;
      break;
    }
  if (first == entries_.size()) return add(name, value);
  // The old value's bytes stay unused in the buffer; fields are few and short-lived.
  auto at = store(value);
  // Only the value's place changes; the name keeps its spelling and its position.
  entries_[first].value_at = at;
  entries_[first].value_len = static_cast<std::uint32_t>(value.size());
  // The search starts after the kept entry, so names A, B, A become A, B.
  auto rest = std::remove_if(entries_.begin() + static_cast<std::ptrdiff_t>(first) + 1, entries_.end(),
                             [&](const Entry& e) { return iequals(std::string_view(storage_).substr(e.name_at, e.name_len), name); });
  entries_.erase(rest, entries_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
  if (inside(name) || inside(value)) {
    std::string n(name), v(value);
    return add(n, v);
  }
  // This append may already move the buffer, which is why value must not be a view into it by now.
  auto name_at = store(name);
  auto value_at = store(value);
  entries_.push_back({name_at, static_cast<std::uint32_t>(name.size()), value_at, static_cast<std::uint32_t>(value.size())});
}

std::size_t Headers::erase(std::string_view name) {
  auto rest = std::remove_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return iequals(std::string_view(storage_).substr(e.name_at, e.name_len), name); });
  // Counted before the erase, which invalidates both iterators.
  auto n = static_cast<std::size_t>(entries_.end() - rest);
  entries_.erase(rest, entries_.end());
  return n;
}

}  // namespace korvel_server::http
