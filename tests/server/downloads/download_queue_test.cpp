/*
 * Checks the queue's bookkeeping without running a download. Enqueueing makes records and appends
 * their ids to the waiting list; taking the next one moves an id off that list and raises the
 * running count, and finishing lowers the count again to free a place. Times are passed in by the
 * tests, so the order of a listing does not hang on a clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/downloads/download_records.hpp"

namespace korvel_server::download {
namespace {

using api::DownloadRecord;
using api::DownloadState;

// Episodes are numbered from 1 in the order given, so `e2` becomes episode 2. The list is taken by
// value, which lets the ids be moved out of it.
api::StartDownload request(std::vector<std::string> episode_ids) {
  api::StartDownload r{.source = "anilibria", .title_id = "9000", .title = "Naruto", .season = 3, .episodes = {}};
  std::uint32_t num = 1;
  for (auto& id : episode_ids)
    r.episodes.push_back(api::EpisodeSpec{.id = std::move(id), .num = num++, .dub = "AniLibria", .quality = 720});
  return r;
}

// Ids continue across requests: the first takes 1 and 2, the second 3.
TEST(DownloadQueueRecords, EnqueueNumbersRecordsFromOneInRequestOrder) {
  DownloadQueue queue;
  auto first = enqueue(queue, request({"e1", "e2"}), 1'700'000'000'000);
  auto second = enqueue(queue, request({"e3"}), 1'700'000'000'500);
  EXPECT_EQ(first, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(second, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(queue.waiting, (std::deque<std::uint64_t>{1, 2, 3}));

  // Compared as a whole, so the counters, path and error are also checked to start out empty.
  const DownloadRecord& r = queue.records.at(2);
  EXPECT_EQ(r, (DownloadRecord{.id = 2, .source = "anilibria", .title_id = "9000", .title = "Naruto",
                               .episode_id = "e2", .episode_num = 2, .dub = "AniLibria", .quality = 720,
                               .state = DownloadState::queued, .segs_done = 0, .segs_total = 0, .size_bytes = 0,
                               .file_path = "", .error = "", .created_at = 1'700'000'000'000}));
}

TEST(DownloadQueueRecords, AtMostTwoRunAndTheOldestGoesFirst) {
  DownloadQueue queue;
  enqueue(queue, request({"a", "b", "c"}), 1);
  EXPECT_EQ(take_next(queue), 1u);
  EXPECT_EQ(take_next(queue), 2u);
  EXPECT_EQ(take_next(queue), std::nullopt);  // the third waits while two run
  EXPECT_EQ(queue.running, 2u);
  EXPECT_EQ(queue.waiting.size(), 1u);

  finish(queue);
  EXPECT_EQ(take_next(queue), 3u);
  EXPECT_EQ(take_next(queue), std::nullopt);  // nothing left to start
  finish(queue);
  finish(queue);
  finish(queue);  // never below zero
  EXPECT_EQ(queue.running, 0u);
  EXPECT_EQ(take_next(queue), std::nullopt);
}

// The record made first, id 1, has the later time 2000 and comes last. The three at 1000 tie and
// fall back to their ids, which keeps the listing stable.
TEST(DownloadQueueRecords, ListingByCreationThenId) {
  DownloadQueue queue;
  enqueue(queue, request({"late"}), 2000);
  enqueue(queue, request({"x", "y", "z"}), 1000);  // three made in the same millisecond
  auto list = listing(queue);
  std::vector<std::uint64_t> ids;
  for (const auto& r : list) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 3, 4, 1}));
}

// An id that is not there returns false and must not create a record on the way, hence the size
// check.
TEST(DownloadQueueRecords, UpdateChangesOnlyAKnownRecord) {
  DownloadQueue queue;
  enqueue(queue, request({"a"}), 1);
  EXPECT_TRUE(update(queue, 1, [](DownloadRecord& r) { r.state = DownloadState::muxing; }));
  EXPECT_EQ(queue.records.at(1).state, DownloadState::muxing);
  EXPECT_FALSE(update(queue, 7, [](DownloadRecord& r) { r.state = DownloadState::done; }));
  EXPECT_EQ(queue.records.size(), 1u);
}

}  // namespace
}  // namespace korvel_server::download
