#include "player/native/ipc/status.hpp"

namespace korvel_player::native::ipc {

namespace json = korvel_core::json;

namespace {
json::Value size_pair(const std::array<std::uint32_t, 2>& size) { return json::Value::array({size[0], size[1]}); }
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}
}  // namespace

json::Value serialize_status(const PlayerStatus& s) {
  json::Object o;
  o.emplace("running", s.running);
  o.emplace("title", s.title);
  o.emplace("time_pos", s.time_pos);
  o.emplace("duration", s.duration);
  o.emplace("paused", s.paused);
  o.emplace("volume", static_cast<double>(s.volume));
  o.emplace("muted", s.muted);
  o.emplace("fullscreen", s.fullscreen);
  o.emplace("pip", s.pip);
  o.emplace("profile", s.profile);
  o.emplace("framegen", s.framegen);
  o.emplace("fg_engine", s.fg_engine);
  o.emplace("fps", static_cast<double>(s.fps));
  o.emplace("video_size", size_pair(s.video_size));
  o.emplace("output_size", size_pair(s.output_size));
  o.emplace("passes", s.passes);
  o.emplace("eof", s.eof);
  o.emplace("codec", s.codec);
  o.emplace("gpu", s.gpu);
  o.emplace("error", optional_text(s.error));
  o.emplace("episode_action", optional_text(s.episode_action));
  return json::Value(std::move(o));
}

}  // namespace korvel_player::native::ipc
