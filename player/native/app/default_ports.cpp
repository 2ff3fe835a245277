/*
 * Takes the media pipeline's ports as the base and replaces only the two worker entries, leaving
 * the rest as the pipeline set them.
 */
#include "player/native/app/default_ports.hpp"

#include "player/native/media/port.hpp"
#include "player/rife/rife_worker.hpp"

namespace korvel_player::native::app {

core::PlayerPorts default_player_ports() {
  core::PlayerPorts ports = media::pipeline_ports();
  ports.spawn_worker = korvel_player::rife::spawn_rife_worker;
  ports.await_workers = korvel_player::rife::wait_for_rife_workers;
  return ports;
}

}  // namespace korvel_player::native::app
