/*
 * Decides how the layers over the picture fade, scale and change, and paints the subtitle layer on
 * the CPU. No state is held here: the caller owns the last render time and the SubtitleLayer, and
 * both are updated in place. For subtitles, current_cue picks the lines, then draw_subtitle_layer
 * compares a key, wraps the lines with wrap_lines and paints them through draw_text. Sizes and
 * positions start in window pixels and are multiplied by the factor to reach layer pixels.
 */
#include "player/native/ui/layers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

namespace korvel_player::native::ui {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Words of a UTF-8 line split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view s) {
  // The views point into s, so s must outlive them. A word_start of npos means no word is open,
  // which is why runs of white space give no empty words: " a  b" yields "a" and "b".
  std::vector<std::string_view> words;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t at = i;
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    // A sequence cut off by the end of the line is shortened, so the loop below stays inside s.
    len = std::min(len, s.size() - i);
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (is_unicode_space(c)) {
      if (word_start != std::string_view::npos) words.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::string layer_key(const std::vector<std::string>& lines, std::uint32_t width, std::uint32_t height,
                      DisplayRect rect, float reserved_bottom) {
  // The control characters keep the parts apart, so {"a", "b"} and {"ab"} get different keys. The
  // rectangle is rounded to a tenth: a move from 10.01 to 10.04 leaves the key as it was and
  // causes no redraw.
  std::string key;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) key += '\x02';
    key += lines[i];
  }
  key += fmt::format("\x01{}x{}\x01{:.1f},{:.1f},{:.1f},{:.1f}\x01{:.1f}", width, height, rect.x, rect.y, rect.width,
                     rect.height, reserved_bottom);
  return key;
}

}  // namespace

Fade step_controls_fade(float opacity, Clock::time_point& last_render, Clock::time_point last_input,
                        Clock::time_point now, bool paused) {
  bool idle = now - last_input >= std::chrono::milliseconds(2500);
  bool hide = idle && !paused;
  // A long gap between redraws counts as 0.1 s, which moves the opacity by 0.25 at most, so a full
  // fade spans several redraws instead of jumping. The lower bound stops a `now` earlier than
  // last_render from reversing the step.
  float dt = std::min(std::chrono::duration<float>(now - last_render).count(), 0.1f);
  dt = std::max(dt, 0.0f);
  last_render = now;
  float step = dt * 2.5f;
  opacity = hide ? std::max(opacity - step, 0.0f) : std::min(opacity + step, 1.0f);
  // The clamp above lands on exactly 0, so the equality test holds once the fade-out ends.
  return {opacity, !(hide && opacity == 0.0f)};
}

std::uint32_t supersampling_factor(std::string_view adapter_name, std::uint32_t width, std::uint32_t height) {
  std::string lower(adapter_name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::uint32_t factor = 2;
  for (std::string_view word : {"nvidia", "radeon", "amd", "discrete", "high performance"})
    if (lower.find(word) != std::string::npos) {
      // A match anywhere in the lowered name is enough.
      factor = 3;
      break;
    }
  // Nine times two full 32-bit sides would not fit in 64 bits. For 1920 × 1080, factor 2 gives
  // 8,294,400 and stays, while factor 3 gives 18,662,400 and drops straight to 1.
  unsigned __int128 pixels = static_cast<unsigned __int128>(factor) * factor * width * height;
  if (pixels > 12'000'000) factor = 1;
  return factor;
}

std::uint32_t layer_side(std::uint32_t factor, std::uint32_t side) {
  std::uint64_t product = std::uint64_t{factor} * side;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::vector<std::string>> current_cue(const std::vector<subtitles::SubtitleCue>& cues, double t) {
  // The binary search needs the cues sorted by start. Everything before `after` has started by t,
  // and walking back from there meets the latest start first. With cues 0–30 and 5–8, t = 12
  // passes over the second and returns the first.
  auto after = std::partition_point(cues.begin(), cues.end(), [t](const auto& cue) { return cue.start <= t; });
  for (auto it = after; it != cues.begin();) {
    --it;
    if (it->end > t) return it->lines;
    if (t - it->end > 10.0) break;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> current_cue(subtitles::SubtitleSlot& slot, double t) {
  return slot.with([t](const subtitles::SubtitleState& state) -> std::optional<std::vector<std::string>> {
    const auto* loaded = std::get_if<subtitles::state::Loaded>(&state);
    // The lines are returned as a copy, so the result does not depend on the slot once the lock is
    // released.
    if (!loaded || !loaded->cues) return std::nullopt;
    return current_cue(*loaded->cues, t);
  });
}

std::vector<std::string> wrap_lines(const UiFont& font, const std::vector<std::string>& lines, float size,
                                    float max_width) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto words = words_of(line);
    // Blank lines and lines that fit go out untouched, inner spacing included; rewrapped lines are
    // joined with single spaces.
    if (words.empty() || measure_text(font, line, size) <= max_width) {
      out.push_back(line);
      continue;
    }
    std::string current;
    for (auto word : words) {
      std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
      if (measure_text(font, candidate, size) <= max_width) {
        current = std::move(candidate);
      } else {
        if (!current.empty()) out.push_back(std::move(current));
        // A word wider than max_width is not broken: it starts a line of its own and overruns.
        current = std::string(word);
      }
    }
    if (!current.empty()) out.push_back(std::move(current));
  }
  return out;
}

bool draw_subtitle_layer(const UiFont* font, const std::vector<std::string>& lines, std::uint32_t width,
                         std::uint32_t height, std::uint32_t factor, DisplayRect rect, SubtitleLayer& layer,
                         float reserved_bottom) {
  std::string key = layer_key(lines, width, height, rect, reserved_bottom);
  if (key == layer.key) return false;
  layer.pixels.assign(std::size_t{width} * height * 4, 0);
  if (!font) return false;

  const float f = static_cast<float>(factor);
  // The clamp to 14–48 is in window pixels, before the factor. A 720 high video gives 39.6, or
  // 79.2 layer pixels at factor 2; a 1080 high one would give 59.4 and is held at 48.
  const float fs = std::min(std::max(0.055f * rect.height, 14.0f), 48.0f) * f;
  const float max_width = 0.92f * rect.width * f;
  auto wrapped = wrap_lines(*font, lines, fs, max_width);
  const float line_height = 1.3f * fs;
  float bottom_edge = rect.y + rect.height - 0.03f * rect.height;
  if (reserved_bottom > 0)
    bottom_edge = std::min(bottom_edge, static_cast<float>(height) / f - reserved_bottom - 0.03f * rect.height);
  // draw_text takes the top of the text, so one text height is taken off to place the last line;
  // earlier lines stack upwards from it.
  const float bottom = bottom_edge * f - fs;
  const float radius = std::max(0.1f * fs, 2.0f);
  const std::size_t n = wrapped.size();
  std::uint8_t* image = layer.pixels.data();
  const std::size_t length = layer.pixels.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& line = wrapped[i];
    float y = bottom - static_cast<float>(n - 1 - i) * line_height;
    float x = (rect.x + rect.width * 0.5f) * f - measure_text(*font, line, fs) * 0.5f;
    // Twelve dark copies in a circle, 30 degrees apart, form the outline. They must come before
    // the white text, which would otherwise be covered.
    for (int j = 0; j < 12; ++j) {
      float a = static_cast<float>(j) * 2.0f * std::numbers::pi_v<float> / 12.0f;
      draw_text(*font, image, length, width, height, line, x + std::cos(a) * radius, y + std::sin(a) * radius, fs,
                {0, 0, 0, 235});
    }
    draw_text(*font, image, length, width, height, line, x, y, fs, {255, 255, 255, 255});
  }
  layer.key = std::move(key);
  return true;
}

}  // namespace korvel_player::native::ui
