/*
 * Feeds shader texts to the parser and checks the passes it returns. Directive lines open a pass,
 * the text after them is its body, and a directive following body text starts the next pass.
 */
#include "player/nn/hook_parser.hpp"

#include <gtest/gtest.h>

namespace korvel_player::nn {
namespace {

TEST(HookParser, DirectivesAndBodies) {
  auto passes = parse_hook_passes(
      "// licence line, dropped\r\n"
      "//!DESC first\r\n"
      "//!HOOK MAIN\r\n"
      "//!BIND HOOKED\r\n"
      "\r\n"
      "//!BIND conv  \r\n"
      "//!SAVE one\r\n"
      "//!SAVE two\r\n"
      "//!WIDTH MAIN.w 2 *\r\n"
      "//!HEIGHT MAIN.h\r\n"
      "//!COMPONENTS 4\r\n"
      "//!WHEN OUTPUT.w MAIN.w / 1.200 > OUTPUT.h MAIN.h / 1.200 > *\r\n"
      "\r\n"
      "vec4 hook() {\r\n"
      "\r\n"
      "    //!NOT a directive when indented\r\n"
      "    return HOOKED_tex(HOOKED_pos);\r\n"
      "}\r\n"
      "//!DESC second\r\n"
      "//!COMPUTE 8 8\r\n"
      "void hook() {}");
  ASSERT_EQ(passes.size(), 2u);
  const auto& a = passes[0];
  EXPECT_EQ(a.desc, "first");
  EXPECT_EQ(a.hook, "MAIN");
  // Repeated BIND lines add up, even across a blank line, and lose trailing blanks; of repeated
  // SAVE lines the last one wins.
  EXPECT_EQ(a.bind, (std::vector<std::string>{"HOOKED", "conv"}));
  EXPECT_EQ(a.save, "two");
  EXPECT_EQ(a.width, "MAIN.w 2 *");
  EXPECT_EQ(a.height, "MAIN.h");
  EXPECT_FALSE(a.compute);
  // Blank lines before the body are dropped and those inside it kept, while CRLF becomes LF.
  EXPECT_EQ(a.body,
            "vec4 hook() {\n"
            "\n"
            "    //!NOT a directive when indented\n"
            "    return HOOKED_tex(HOOKED_pos);\n"
            "}\n");
  const auto& b = passes[1];
  EXPECT_EQ(b.desc, "second");
  EXPECT_TRUE(b.compute);
  EXPECT_FALSE(b.save);
  // The input ends without a line break; the body gets one.
  EXPECT_EQ(b.body, "void hook() {}\n");
}

TEST(HookParser, EdgeShapes) {
  EXPECT_TRUE(parse_hook_passes("").empty());
  // Without a directive there is no pass, even if the text defines hook().
  EXPECT_TRUE(parse_hook_passes("vec4 hook() { return vec4(0.0); }\n").empty());
  auto only_bind = parse_hook_passes("//!BIND MAIN");
  ASSERT_EQ(only_bind.size(), 1u);
  EXPECT_EQ(only_bind[0].hook, "MAIN");
  EXPECT_EQ(only_bind[0].desc, "");
  EXPECT_EQ(only_bind[0].bind, (std::vector<std::string>{"MAIN"}));
  auto empty_value = parse_hook_passes("//!DESC\n//!HOOK   PREKERNEL  \n");
  ASSERT_EQ(empty_value.size(), 1u);
  EXPECT_EQ(empty_value[0].desc, "");
  EXPECT_EQ(empty_value[0].hook, "PREKERNEL");
}

}  // namespace
}  // namespace korvel_player::nn
