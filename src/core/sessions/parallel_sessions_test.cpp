// Sessions organized on several threads against the same on one: the same
// sessions, starts, statuses and entries in the same order, for pieces of
// entries as a reader's files give them, large enough that the time order is
// sorted in parts and merged, with equal times across pieces and the change
// days of the session zone.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sessions/sessions.h"
#include "doubles/fixed_clock.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::utc;

UsageEntry entry_at(UtcTime when, int serial) {
  return UsageEntry{Instant::from_utc(when),       ModelType::SONNET_4,
                    TokenCount{serial % 1000, 50}, std::nullopt,
                    std::to_string(serial),        std::nullopt};
}

// `pieces` chunks of about `per_piece` entries each, most in time order and
// some stepping back, many sharing one second with another piece's entries.
EntryChunks random_chunks(std::size_t pieces, std::size_t per_piece, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const UtcTime first[] = {utc("2025-03-29T18:00:00"), utc("2025-10-25T20:00:00"),
                           utc("2025-06-10T00:00:00")};
  EntryChunks chunks(pieces);
  int serial = 0;
  for (std::vector<UsageEntry>& chunk : chunks) {
    const std::size_t count = random() % 5 == 0 ? random() % 3 : random() % (2 * per_piece);
    UtcTime at = first[random() % 3] + hours(random() % 48);
    for (std::size_t i = 0; i < count; ++i) {
      if (random() % 4 != 0) at += seconds(random() % 90);
      if (random() % 50 == 0) at -= minutes(random() % 600);
      chunk.push_back(entry_at(std::chrono::floor<seconds>(at), serial++));
    }
  }
  return chunks;
}

void expect_same_sessions(const std::vector<Session>& got, const std::vector<Session>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t s = 0; s < got.size(); ++s) {
    EXPECT_EQ(got[s].start_time, expected[s].start_time);
    EXPECT_EQ(got[s].end_time, expected[s].end_time);
    EXPECT_EQ(got[s].status, expected[s].status);
    ASSERT_EQ(got[s].entries.size(), expected[s].entries.size()) << "session " << s;
    for (std::size_t i = 0; i < got[s].entries.size(); ++i) {
      ASSERT_EQ(got[s].entries[i].request_id, expected[s].entries[i].request_id)
          << "session " << s << ", entry " << i;
      EXPECT_EQ(got[s].entries[i].timestamp, expected[s].entries[i].timestamp);
    }
  }
}

TEST(ParallelSessions, AnyNumberOfThreadsGivesTheSessionsOfOne) {
  const FixedClock clock(utc("2025-10-26T05:00:00"));  // some sessions still active
  const struct {
    std::size_t pieces;
    std::size_t per_piece;
  } sizes[] = {{1, 5}, {7, 40}, {60, 600}, {300, 900}};
  for (const auto& size : sizes) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << size.pieces << " pieces, seed " << seed);
      SessionManager one(5, clock);
      const std::vector<Session> expected =
          one.organize_chunks(random_chunks(size.pieces, size.per_piece, seed), 1);
      for (const std::size_t threads : {2, 3, 8, 0}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        SessionManager many(5, clock);
        expect_same_sessions(
            many.organize_chunks(random_chunks(size.pieces, size.per_piece, seed), threads),
            expected);
      }
    }
  }
}

TEST(ParallelSessions, EntriesAllInOrderOrAllAtOneTimeStayInInputOrder) {
  const FixedClock clock(utc("2030-01-01T00:00:00"));
  EntryChunks in_order(4);
  EntryChunks one_time(4);
  int serial = 0;
  for (std::size_t c = 0; c < in_order.size(); ++c) {
    for (int i = 0; i < 30000; ++i) {
      in_order[c].push_back(entry_at(utc("2025-05-01T00:00:00") + seconds(serial), serial));
      one_time[c].push_back(entry_at(utc("2025-05-01T00:00:00"), serial));
      ++serial;
    }
  }
  for (EntryChunks* chunks : {&in_order, &one_time}) {
    SessionManager one(5, clock);
    const std::vector<Session> expected = one.organize_chunks(*chunks, 1);
    SessionManager many(5, clock);
    expect_same_sessions(many.organize_chunks(*chunks, 8), expected);
    int next = 0;
    for (const Session& session : expected) {
      for (const UsageEntry& entry : session.entries) {
        ASSERT_EQ(entry.request_id, std::to_string(next++));
      }
    }
  }
}

}  // namespace
}  // namespace quarsmith
