// The error answer's exact text and the fixed answers built on it.
#include <gtest/gtest.h>

#include "server/http/error_body.hpp"
#include "server/http/errors.hpp"

namespace korvel_server {
namespace {

TEST(HttpErrorBody, Texts) {
  struct Case {
    std::uint16_t status;
    const char* error;
    std::optional<std::string_view> detail;
    const char* text;
  };
  const Case cases[] = {
      {500, "save failed", std::nullopt, R"({"error":"save failed","status":500})"},
      {404, "video not found", "17", R"({"detail":"17","error":"video not found","status":404})"},
      {502, "anime lookup failed", "", R"({"detail":"","error":"anime lookup failed","status":502})"},
      {503, "сайт недоступен", "нет ответа", R"({"detail":"нет ответа","error":"сайт недоступен","status":503})"},
      {400, "q\"b\\t\tu\x01/é\x1f\n", std::nullopt, R"({"error":"q\"b\\t\tu\u0001/é\u001f\n","status":400})"},
      {400, "ctl", "\b\f\r\x7f", "{\"detail\":\"\\b\\f\\r\x7f\",\"error\":\"ctl\",\"status\":400}"},
  };
  // The text and the complete answer are checked from one row so that the two cannot drift apart.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorBody::text(c.status, c.error, c.detail), c.text);
    auto res = ErrorBody::answer(c.status, c.error, c.detail);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body.bytes(), c.text);
    EXPECT_EQ(res.headers.get("content-type"), "application/json");
    EXPECT_EQ(res.headers.size(), 1u);
  }
}

// `b` is the cause inside `a`; the client sees just the outer message, with no trace of the cause.
TEST(HttpErrorBody, BadRequestKeepsTheOuterMessageOnly) {
  korvel_core::Error error("a", korvel_core::Error("b"));
  auto res = ErrorBody::bad_request(error);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body.bytes(), R"({"error":"a","status":400})");
}

// The unknown API route is answered in plain text and does not repeat the path, whereas the other
// two put their argument into `detail`.
TEST(HttpErrorBody, FixedAnswers) {
  EXPECT_EQ(errors::api_not_found("/api/x").body.bytes(), "not found");
  auto todo = errors::not_implemented("GET /api/player");
  EXPECT_EQ(todo.status, 501);
  EXPECT_EQ(todo.body.bytes(), R"({"detail":"GET /api/player","error":"not implemented","status":501})");
  EXPECT_EQ(errors::forbidden("why").body.bytes(), R"({"detail":"why","error":"forbidden","status":403})");
}

}  // namespace
}  // namespace korvel_server
