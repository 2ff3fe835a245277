/*
 * Reads a mini-window session's start position, treating a missing or non-numeric member as 0.
 */
#include "server/api/window.hpp"

namespace korvel_server::api {

double pip_start_position(const korvel_core::json::Value& session) {
  const korvel_core::json::Value* start = session.find("start");
  if (!start) return 0;
  return start->as_f64().value_or(0);
}

}  // namespace korvel_server::api
