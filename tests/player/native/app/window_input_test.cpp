// Keys, the wheel and clicks on a clock the test moves: repeats, double clicks, the controls'
// visibility, the mini window's drag, and what the on-screen controls ask for.
#include <gtest/gtest.h>

#include <vector>

#include "player/native/app/window_input.hpp"

namespace korvel_player::native::app {
namespace {

using core::Clock;
using namespace std::chrono_literals;
namespace ev = input::ev;
namespace ui = input::ui;
using input::ControlState;
using input::NamedKey;
using input::UiAction;
using input::WindowEvent;

struct Fixture {
  core::EventLoop loop;
  PlayerApp app;
  Clock::time_point now = Clock::time_point() + 1000s;
  std::vector<core::DemuxCommand> demux;
  int drags = 0;
  std::vector<ControlState> hit_tests;
  std::optional<UiAction> button;  // what the controls answer for a click

  Fixture() {
    PlayerOptions options;
    options.url = "file:///x";
    options.title = "T";
    app = make_player_app(options, core::make_shared_state(0.5f), now);
    app.shared->duration = 1440;
    core::set_clock_base(*app.shared, 100);
    app.now = [this] { return now; };
    app.media.send_demux = [this](core::DemuxCommand c) { demux.push_back(c); };
    app.window.drag_window = [this](PlayerApp&) { ++drags; };
    app.hit_test = [this](const ControlState& s) {
      hit_tests.push_back(s);
      return button;
    };
  }
  void key(NamedKey named, bool repeat = false) { event(ev::Key{named, "", true, repeat}); }
  void key(std::string text, bool repeat = false) { event(ev::Key{NamedKey::none, std::move(text), true, repeat}); }
  void event(const WindowEvent& e) { on_window_event(app, loop, e); }
  void click() { event(ev::MouseButton{true, true}); }
  std::size_t seeks() const { return demux.size(); }
};

TEST(Keys, ShortcutsByLogicalKey) {
  {
    Fixture f;
    f.key(NamedKey::space);
    EXPECT_TRUE(f.app.shared->paused);
    f.key(NamedKey::enter);
    EXPECT_TRUE(f.app.fullscreen);
    f.key("F");  // upper case counts as its letter
    EXPECT_FALSE(f.app.fullscreen);
    f.key("m");
    EXPECT_TRUE(f.app.shared->muted);
    f.key("p");
    EXPECT_TRUE(f.app.pip);
    f.key(NamedKey::escape);  // leaves the mini window when not fullscreen
    EXPECT_FALSE(f.app.pip);
    f.key(NamedKey::enter);
    f.key("p");
    f.key(NamedKey::escape);  // fullscreen first
    EXPECT_FALSE(f.app.fullscreen);
    EXPECT_TRUE(f.app.pip);
  }
  {
    Fixture f;
    f.key(NamedKey::right);
    f.key(NamedKey::left);
    f.key("l");
    f.key("j");
    ASSERT_EQ(f.seeks(), 4u);
    EXPECT_EQ(std::get<core::DemuxSeek>(f.demux[0]).target, 105);
    // Each from where the last one put the clock, which stands still until a frame shows.
    EXPECT_EQ(std::get<core::DemuxSeek>(f.demux[1]).target, 100);
    EXPECT_EQ(std::get<core::DemuxSeek>(f.demux[2]).target, 110);
    EXPECT_EQ(std::get<core::DemuxSeek>(f.demux[3]).target, 100);
  }
  {
    Fixture f;
    f.key("q");
    EXPECT_TRUE(f.loop.exiting());
    EXPECT_TRUE(f.app.shared->stopping);
  }
}

TEST(Keys, ALayoutWithoutLatinLettersKeepsOnlyTheNamedKeys) {
  Fixture f;
  for (const char* text : {"а", "о", "д", "ь", "й", "ф", "г", ""}) f.key(text);
  EXPECT_FALSE(f.app.fullscreen || f.app.pip || f.app.shared->muted || f.loop.exiting());
  EXPECT_EQ(f.seeks(), 0u);
  EXPECT_EQ(f.app.current_profile, "balanced");
  f.key(NamedKey::space);
  EXPECT_TRUE(f.app.shared->paused);
}

TEST(Keys, HeldKeysRepeatOnlyWhereTheyShould) {
  Fixture f;
  // Right held for a second, the system repeating every 30 ms: a seek at most every 250 ms.
  f.key(NamedKey::right);
  for (int ms = 30; ms <= 1000; ms += 30) {
    f.now += 30ms;
    f.key(NamedKey::right, true);
  }
  EXPECT_EQ(f.seeks(), 4u);  // at 0, 270, 540, 810 ms
  // m held: one mute.
  f.key("m");
  for (int i = 0; i < 10; ++i) f.key("m", true);
  EXPECT_TRUE(f.app.shared->muted);
  // The first repeat after start is carried out: the last seek lies 5 s back.
  Fixture g;
  g.key(NamedKey::left, true);
  EXPECT_EQ(g.seeks(), 1u);
  // Volume keys are never filtered; other repeats are dropped.
  for (int i = 0; i < 20; ++i) g.key(NamedKey::up, true);
  EXPECT_EQ(g.app.shared->volume, 1.0f);
  g.key(NamedKey::space, true);
  EXPECT_FALSE(g.app.shared->paused);
  // Releases do nothing.
  g.event(ev::Key{NamedKey::space, "", false, false});
  EXPECT_FALSE(g.app.shared->paused);
}

TEST(Keys, TheUpscalerKeySwitchesBetweenOffAndTheLastProfile) {
  Fixture f;
  f.app.window.set_upscaler_profile(f.app, "quality");
  f.app.window.set_upscaler_profile(f.app, "off");
  f.key("u");
  EXPECT_EQ(f.app.current_profile, "quality");
  f.key("u");
  EXPECT_EQ(f.app.current_profile, "off");
}

TEST(Wheel, VolumeStepsClampAtTheEnds) {
  struct Case {
    float before;
    ev::Wheel wheel;
    float after;
  };
  const Case cases[] = {
      {0.98f, {false, 1}, 1.0f},  {1.0f, {false, 1}, 1.0f},  {0.5f, {false, -2}, 0.4f},
      {0.02f, {false, -1}, 0.0f}, {0.5f, {true, 40}, 0.55f}, {0.5f, {true, -20}, 0.475f},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.app.shared->volume = c.before;
    f.event(c.wheel);
    EXPECT_FLOAT_EQ(f.app.shared->volume, c.after) << c.before << " " << c.wheel.dy;
  }
  Fixture f;
  f.app.shared->volume = 1.0f;
  f.key(NamedKey::up);
  EXPECT_EQ(f.app.shared->volume, 1.0f);
}

TEST(Clicks, ASecondClickWithin350msTogglesFullscreenAndKeepsThePause) {
  Fixture f;
  f.click();
  EXPECT_TRUE(f.app.shared->paused);
  f.now += 300ms;
  f.click();
  EXPECT_TRUE(f.app.fullscreen);
  EXPECT_TRUE(f.app.shared->paused);
  f.now += 400ms;
  f.click();
  EXPECT_FALSE(f.app.shared->paused);
  EXPECT_TRUE(f.app.fullscreen);
}

TEST(Clicks, TheMiniWindowIsDraggedInsteadOfPaused) {
  Fixture f;
  f.app.pip = true;
  f.click();
  EXPECT_EQ(f.drags, 1);
  EXPECT_FALSE(f.app.shared->paused);
  f.now += 200ms;
  f.click();
  EXPECT_TRUE(f.app.fullscreen);
  EXPECT_EQ(f.drags, 1);
}

TEST(Clicks, HiddenControlsDoNotTakeClicksUnlessPaused) {
  Fixture f;
  f.button = ui::ToggleMute{};
  f.now += 3s;  // no input for longer than the controls stay
  f.click();
  EXPECT_TRUE(f.hit_tests.empty());
  EXPECT_TRUE(f.app.shared->paused);  // the picture took the click
  EXPECT_FALSE(f.app.shared->muted);
  f.now += 3s;
  f.click();  // paused: the buttons answer even when hidden
  ASSERT_EQ(f.hit_tests.size(), 1u);
  EXPECT_FALSE(f.hit_tests[0].visible);
  EXPECT_TRUE(f.hit_tests[0].paused);
  EXPECT_TRUE(f.app.shared->muted);
  EXPECT_TRUE(f.app.shared->paused);
  // Without the controls' font nothing reaches them.
  Fixture g;
  g.app.hit_test = nullptr;
  g.click();
  EXPECT_TRUE(g.app.shared->paused);
}

TEST(Clicks, TheControlsStateTellsTheHitTestWhereThingsAre) {
  Fixture f;
  f.app.options.skip_start = 85;
  f.app.options.skip_end = 175;
  f.app.options.episode_index = 3;
  f.app.options.episode_count = 12;
  f.event(ev::CursorMoved{640.5, 700});
  f.click();
  ASSERT_EQ(f.hit_tests.size(), 1u);
  const ControlState& s = f.hit_tests[0];
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.cursor_x, 640.5);
  EXPECT_EQ(s.cursor_y, 700);
  EXPECT_EQ(s.title, "T");
  EXPECT_EQ(s.position, 100);
  EXPECT_EQ(s.duration, 1440);
  EXPECT_EQ(s.skip, std::optional(std::pair(85.0, 175.0)));
  EXPECT_EQ(s.episode_index, 3u);
  EXPECT_EQ(s.framegen_status, "выключено · кадры не генерируются");
  f.app.options.skip_end = 85;  // an empty range is no range
  f.now += 1s;
  f.click();
  EXPECT_FALSE(f.hit_tests.back().skip);
}

TEST(Clicks, WhatTheControlsAskFor) {
  {
    Fixture f;
    f.button = ui::ToggleSettings{};
    f.click();
    EXPECT_TRUE(f.app.settings_open);
    f.button.reset();
    f.now += 1s;
    f.click();  // beside the panel: closes it, nothing else
    EXPECT_FALSE(f.app.settings_open);
    EXPECT_FALSE(f.app.shared->paused);
  }
  {
    Fixture f;
    f.app.settings_open = true;
    f.button = ui::SetFramegenMult{3};
    f.click();
    EXPECT_TRUE(f.app.framegen_enabled);
    EXPECT_EQ(f.app.fg_mult, 3u);
    EXPECT_TRUE(f.app.settings_open);  // the panel stays for the multiplier
    EXPECT_TRUE(f.app.framegen.worker);
    f.button = ui::ToggleFramegen{};
    f.now += 1s;
    f.click();
    EXPECT_FALSE(f.app.framegen_enabled);
    EXPECT_FALSE(f.app.framegen.worker);
    EXPECT_FALSE(f.app.settings_open);
    f.button = ui::SelectProfile{"quality"};
    f.app.settings_open = true;
    f.now += 1s;
    f.click();
    EXPECT_EQ(f.app.current_profile, "quality");
    EXPECT_FALSE(f.app.settings_open);
  }
  {
    Fixture f;
    f.button = ui::NextEpisode{};
    f.click();
    EXPECT_EQ(f.app.shared->episode_request.copy(), "next");
    EXPECT_FALSE(f.app.shared->paused);  // playback goes on; the server decides
    f.button = ui::SeekBy{-5};
    f.click();
    f.button = ui::SeekTo{2000};
    f.click();
    ASSERT_EQ(f.seeks(), 2u);
    EXPECT_EQ(std::get<core::DemuxSeek>(f.demux[0]).target, 95);
    EXPECT_EQ(std::get<core::DemuxSeek>(f.demux[1]).target, 1439.5);
    f.button = ui::SetVolume{0.25f};
    f.click();
    EXPECT_EQ(f.app.shared->volume, 0.25f);
    f.button = ui::Close{};
    f.click();
    EXPECT_TRUE(f.loop.exiting());
  }
}

TEST(WindowEvents, CloseQuitsAndEmptySizesAreIgnored) {
  Fixture f;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  f.app.window.resized = [&](PlayerApp&, std::uint32_t w, std::uint32_t h) { sizes.emplace_back(w, h); };
  f.event(ev::Resized{0, 720});
  f.event(ev::Resized{1280, 720});
  EXPECT_EQ(sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1280, 720}}));
  f.event(ev::CloseRequested{});
  EXPECT_TRUE(f.loop.exiting());
}

}  // namespace
}  // namespace korvel_player::native::app
