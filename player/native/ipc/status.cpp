#include "player/native/ipc/status.hpp"

#include "core/utf8.hpp"

namespace korvel_player::native::ipc {

namespace json = korvel_core::json;

namespace {
json::Value size_pair(const std::array<std::uint32_t, 2>& size) { return json::Value::array({size[0], size[1]}); }
// The texts come from outside (a title, a shader's DESC inside the GPU's error, a codec's name):
// bytes that are not UTF-8 would make the whole line unreadable to a JSON reader.
json::Value text(const std::string& value) { return json::Value(korvel_core::utf8::replace_invalid(value)); }
json::Value optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : json::Value(nullptr);
}
}  // namespace

json::Value serialize_status(const PlayerStatus& s) {
  json::Object o;
  o.emplace("running", s.running);
  o.emplace("title", text(s.title));
  o.emplace("time_pos", s.time_pos);
  o.emplace("duration", s.duration);
  o.emplace("paused", s.paused);
  o.emplace("volume", static_cast<double>(s.volume));
  o.emplace("muted", s.muted);
  o.emplace("fullscreen", s.fullscreen);
  o.emplace("pip", s.pip);
  o.emplace("profile", text(s.profile));
  o.emplace("framegen", s.framegen);
  o.emplace("fg_engine", text(s.fg_engine));
  o.emplace("fps", static_cast<double>(s.fps));
  o.emplace("video_size", size_pair(s.video_size));
  o.emplace("output_size", size_pair(s.output_size));
  o.emplace("passes", s.passes);
  o.emplace("eof", s.eof);
  o.emplace("codec", text(s.codec));
  o.emplace("gpu", text(s.gpu));
  o.emplace("error", optional_text(s.error));
  o.emplace("episode_action", optional_text(s.episode_action));
  return json::Value(std::move(o));
}

}  // namespace korvel_player::native::ipc
