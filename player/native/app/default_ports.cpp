#include "player/framegen/rife_worker.hpp"
#include "player/native/app/media_port.hpp"
#include "player/native/media/port.hpp"

namespace korvel_player::native::app {

PlayerPorts default_player_ports() {
  PlayerPorts ports = media::pipeline_ports();
  ports.spawn_worker = korvel_player::framegen::spawn_rife_worker;
  return ports;
}

}  // namespace korvel_player::native::app
