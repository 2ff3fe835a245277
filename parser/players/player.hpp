// The video-host players behind one interface, and the registry that picks the player for an
// embed or player address by the address's pattern.
//
// A player turns one video host's embed page or player interface into playable streams. Like an
// extractor it holds its own HTTP client and nothing that changes, so one object serves any
// number of concurrent resolutions from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "parser/extractors/site_records.hpp"

namespace korvel_parser {

class HostPlayer {
 public:
  template <class T>
  using Task = boost::asio::awaitable<korvel_core::Result<T>>;

  virtual ~HostPlayer() = default;

  // The streams behind the address, each with the headers that fetching it needs. The task keeps
  // its own copy of the address but borrows the player; dropping it, or cancelling the awaiting
  // coroutine, abandons its requests. Errors raised by the player begin with its name and ": ".
  virtual Task<std::vector<Video>> resolve(std::string_view url) const = 0;
  // The host's name, as the messages about it show it.
  virtual std::string_view name() const noexcept = 0;
  // The highest quality, in lines, that the host serves.
  virtual std::uint32_t max_quality() const noexcept = 0;
  // The headers that every request to the host's media carries.
  virtual std::map<std::string, std::string> headers() const = 0;
};

}  // namespace korvel_parser

namespace korvel_parser::player {

// Players by the pattern of the addresses they take, tried in the order they were added. Filled
// before it is shared; lookups are then safe from any thread.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(Registry&&) noexcept;
  Registry& operator=(Registry&&) noexcept;

  // `pattern` is a regular expression (regex.hpp) that is searched for anywhere in the address.
  // Fails with the compile error of a pattern that does not compile; nothing is added then.
  korvel_core::Status add(std::string_view pattern, std::shared_ptr<const HostPlayer> player);

  // The player of the first pattern found in the address; null when none is.
  std::shared_ptr<const HostPlayer> find(std::string_view url) const;

  std::size_t size() const noexcept;

 private:
  struct Entry;
  std::vector<Entry> entries_;
};

// The players this program carries, for the episode-sources route.
const Registry& builtin();

}  // namespace korvel_parser::player
