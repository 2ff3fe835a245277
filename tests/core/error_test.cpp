/*
 * Checks how errors wrap one another into a chain of causes, how that chain is turned into text,
 * and how it travels through Result. Two small functions give the last part a failure that gains
 * context on its way up.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace korvel_core {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return failf("not positive: {}", v);
  return v;
}

Result<int> doubled(int v) {
  // On failure KORVEL_TRY returns from doubled with the wrapped error; on success it yields the
  // int, so 4 gives 8 and -1 never reaches the multiplication.
  int x = KORVEL_TRY(with_context(parse_positive(v), "doubling"));
  return x * 2;
}

TEST(Error, ChainKeepsEveryCauseInOrder) {
  Error root("connection refused", ErrorKind::connect);
  Error mid = root.context("GET http://a/");
  Error top = std::move(mid).context("hdrezka: search failed");

  EXPECT_EQ(top.message(), "hdrezka: search failed");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), "GET http://a/");
  EXPECT_EQ(top.root().message(), "connection refused");
  EXPECT_EQ(top.full(), "hdrezka: search failed: GET http://a/: connection refused");
  // is() looks down the chain and finds the root's kind, while kind() tells only the outermost
  // one, here other.
  EXPECT_TRUE(top.is(ErrorKind::connect));
  EXPECT_FALSE(top.is(ErrorKind::timeout));
  EXPECT_EQ(top.kind(), ErrorKind::other);
}

TEST(Error, DebugTextListsCauses) {
  EXPECT_EQ(Error("alone").debug_text(), "alone");
  Error one("bind 0.0.0.0:10300", Error("Address already in use (os error 98)"));
  EXPECT_EQ(one.debug_text(), "bind 0.0.0.0:10300\n\nCaused by:\n    Address already in use (os error 98)");
  Error two = one.context("start");
  EXPECT_EQ(two.debug_text(),
            "start\n\nCaused by:\n    0: bind 0.0.0.0:10300\n    1: Address already in use (os error 98)");
}

TEST(Error, CopiesShareNothingObservable) {
  Error a("a", Error("b"));
  Error b = a;
  Error c = std::move(a).context("c");
  EXPECT_EQ(b.full(), "a: b");
  EXPECT_EQ(c.full(), "c: a: b");
}

TEST(Error, TryPropagatesAndUnwraps) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto bad = doubled(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "doubling: not positive: -1");
}

TEST(Error, FormatsAsFullChain) {
  EXPECT_EQ(fmt::format("{}", Error("x", Error("y"))), "x: y");
}

}  // namespace
}  // namespace korvel_core
