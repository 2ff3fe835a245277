// The interface face, embedded from the system's copy of DejaVu Sans at build time.
#include <cstdint>
#include <span>

#include "player/native/ui/text.hpp"

#ifndef KORVEL_UI_FONT_PATH
#error "KORVEL_UI_FONT_PATH names the DejaVu Sans file to embed"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    "korvel_ui_font_begin:\n"
    ".incbin \"" KORVEL_UI_FONT_PATH "\"\n"
    "korvel_ui_font_end:\n"
    ".previous\n");

extern "C" const std::uint8_t korvel_ui_font_begin[];
extern "C" const std::uint8_t korvel_ui_font_end[];

namespace korvel_player::native::ui {

std::span<const std::uint8_t> builtin_font_bytes() {
  return {korvel_ui_font_begin, static_cast<std::size_t>(korvel_ui_font_end - korvel_ui_font_begin)};
}

}  // namespace korvel_player::native::ui
