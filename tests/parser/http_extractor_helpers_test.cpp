// Text helpers the extractors use beside the HTTP client.
#include "parser/trimmed_parts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using korvel_parser::collect_trimmed_parts;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(CollectTrimmedParts, CutsTrimsAndDropsEmptyPieces) {
  EXPECT_THAT(collect_trimmed_parts("драма, комедия ,,романтика", U','), ElementsAre("драма", "комедия", "романтика"));
  EXPECT_THAT(collect_trimmed_parts("  one  ", U','), ElementsAre("one"));
  // Unicode white space goes too: a no-break space, an ideographic space, a line break.
  EXPECT_THAT(collect_trimmed_parts("\u00A0a b\u3000,\n\tc", U','), ElementsAre("a b", "c"));
  EXPECT_THAT(collect_trimmed_parts("", U','), IsEmpty());
  EXPECT_THAT(collect_trimmed_parts(" , ,, ", U','), IsEmpty());
  EXPECT_THAT(collect_trimmed_parts("a/b/ c", U'/'), ElementsAre("a", "b", "c"));
  EXPECT_THAT(collect_trimmed_parts("a·b · c", U'·'), ElementsAre("a", "b", "c"));  // a separator of two bytes
  EXPECT_THAT(collect_trimmed_parts("a,b", U';'), ElementsAre("a,b"));
}

}  // namespace
