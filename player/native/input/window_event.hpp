// Window input as the player handles it, in the window library's place: the window layer turns
// its own events into these and hands them to on_window_event on the loop's thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace korvel_player::native::input {

// Keys by their logical meaning: the named keys the player acts on, or the text a key types.
enum class NamedKey : std::uint8_t { none, enter, space, left, right, up, down, escape };

namespace ev {
struct Resized {
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
};
struct CloseRequested {};
struct Key {
  NamedKey named = NamedKey::none;
  std::string text;  // what a character key types under the current layout, when not named
  bool pressed = true;
  bool repeat = false;  // an automatic repeat of a held key
};
struct CursorMoved {
  double x = 0;  // physical pixels
  double y = 0;
};
struct Wheel {
  bool pixels = false;  // a pixel delta (touchpads), else lines (notches)
  double dy = 0;        // upward is positive
};
struct MouseButton {
  bool left = true;
  bool pressed = true;
};
struct RedrawRequested {};
struct Other {};
}  // namespace ev

using WindowEvent = std::variant<ev::Resized, ev::CloseRequested, ev::Key, ev::CursorMoved, ev::Wheel,
                                 ev::MouseButton, ev::RedrawRequested, ev::Other>;

}  // namespace korvel_player::native::input
