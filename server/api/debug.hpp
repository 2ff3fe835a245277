// The body that turns the debug mode on or off.
#pragma once

#include <boost/describe/class.hpp>

#include "core/json/record.hpp"

namespace korvel_server::api {

struct DebugMode {
  bool on = false;

  bool operator==(const DebugMode&) const = default;
};
BOOST_DESCRIBE_STRUCT(DebugMode, (), (on))

}  // namespace korvel_server::api
