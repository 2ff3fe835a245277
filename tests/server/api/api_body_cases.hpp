// Tables of request bodies and what the JSON-body reader makes of them, for the API's records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/request.hpp"

namespace korvel_test {

// One body: either the record it reads as, or the status and the rejection text up to its
// position (" at line L column C" follows and is not compared).
template <class T>
struct BodyCase {
  std::string body;
  std::optional<T> reads;
  unsigned status = 0;
  std::string rejection;
};

template <class T>
BodyCase<T> reads_as(std::string body, T record) {
  return {std::move(body), std::move(record), 0, {}};
}

// 422 "Failed to deserialize the JSON body into the target type: {detail}".
template <class T>
BodyCase<T> refused_422(std::string body, std::string detail) {
  return {std::move(body), std::nullopt, 422, "Failed to deserialize the JSON body into the target type: " + detail};
}

// 400 "Failed to parse the request body as JSON: {detail}"; an empty detail compares only the
// status and the text before it.
template <class T>
BodyCase<T> refused_400(std::string body, std::string detail) {
  return {std::move(body), std::nullopt, 400, "Failed to parse the request body as JSON: " + detail};
}

template <class T>
void check_bodies(const std::vector<BodyCase<T>>& cases) {
  for (const BodyCase<T>& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = korvel_core::json::read_json_body<T>("application/json", c.body);
    if (c.reads) {
      ASSERT_TRUE(read) << read.error().status << " " << read.error().body;
      EXPECT_EQ(*read, *c.reads);
      continue;
    }
    ASSERT_FALSE(read) << "read although it should be refused";
    EXPECT_EQ(read.error().status, c.status);
    const std::string& text = read.error().body;
    EXPECT_EQ(text.substr(0, c.rejection.size()), c.rejection) << text;
    if (!c.rejection.ends_with(": ")) {
      EXPECT_EQ(text.substr(c.rejection.size(), 9), " at line ") << text;
    }
  }
}

}  // namespace korvel_test
