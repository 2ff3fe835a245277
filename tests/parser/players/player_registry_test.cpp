// The video-host player registry: the first pattern found in an address picks its player.
#include "parser/players/player.hpp"

#include <gtest/gtest.h>

namespace {

using korvel_parser::HostPlayer;
using korvel_parser::Video;
namespace player = korvel_parser::player;

class NamedPlayer final : public HostPlayer {
 public:
  explicit NamedPlayer(std::string name) : name_(std::move(name)) {}
  Task<std::vector<Video>> resolve(std::string_view) const override { return none(); }
  std::string_view name() const noexcept override { return name_; }
  std::uint32_t max_quality() const noexcept override { return 720; }
  std::map<std::string, std::string> headers() const override { return {}; }

 private:
  static Task<std::vector<Video>> none() { co_return std::vector<Video>{}; }
  std::string name_;
};

std::string picked(const player::Registry& registry, std::string_view url) {
  auto found = registry.find(url);
  return found ? std::string(found->name()) : "none";
}

TEST(PlayerRegistry, TheFirstPatternFoundAnywhereInTheAddressWins) {
  player::Registry registry;
  ASSERT_TRUE(registry.add(R"(^https?://(www\.)?kodik\.(info|biz)/)", std::make_shared<NamedPlayer>("kodik")));
  ASSERT_TRUE(registry.add(R"(sibnet\.ru/shell\.php)", std::make_shared<NamedPlayer>("sibnet")));
  ASSERT_TRUE(registry.add(R"(\.ru/)", std::make_shared<NamedPlayer>("any-ru")));
  EXPECT_EQ(registry.size(), 3u);

  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://kodik.info/seria/1/abc/720p", "kodik"},
      {"http://www.kodik.biz/video/2", "kodik"},
      {"//kodik.info/seria/1", "none"},  // anchored: the scheme is part of the pattern
      {"https://video.sibnet.ru/shell.php?videoid=5", "sibnet"},  // found inside, both later ones match too
      {"https://other.ru/embed", "any-ru"},
      {"https://KODIK.info/seria/1", "none"},  // patterns are case-sensitive unless they say otherwise
      {"", "none"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(picked(registry, url), name) << url;
}

TEST(PlayerRegistry, APatternThatDoesNotCompileAddsNothing) {
  player::Registry registry;
  auto added = registry.add("(unclosed", std::make_shared<NamedPlayer>("broken"));
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().message().starts_with("invalid regex `(unclosed`")) << added.error().message();
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(picked(registry, "(unclosed"), "none");
}

TEST(PlayerRegistry, TheBuiltInRegistryHasNoPlayerForAnyHost) {
  for (std::string_view url : {"https://kodik.info/seria/1/x/720p", "https://aniboom.one/embed/1",
                               "https://video.sibnet.ru/shell.php?videoid=1", ""})
    EXPECT_EQ(picked(player::builtin(), url), "none") << url;
}

}  // namespace
