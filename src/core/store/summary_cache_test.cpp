#include "core/store/summary_cache.h"

#include <gtest/gtest.h>

#include "core/store/cache_coding.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::utc;

constexpr std::string_view kPath = "/data/projects";

// The default weight of 12.5 is the sum of the first tally's two entries, 2.5 and 10.0.
UsageSnapshot sample(double weighted = 12.5) {
  UsageSnapshot snapshot;
  snapshot.taken_at = utc("2025-06-15T12:30:00");
  // The resume offset of 290 stays within the size of 300, as decoding demands.
  snapshot.files.push_back(
      {{{1, 2, 300, {5, 6}, {7, 8}}, 290, 3, {9}, {10}}, "/data/projects/a.jsonl", true});
  snapshot.files.push_back(
      {{{1, 3, 10, {5, 6}, {7, 8}}, 0, 0, {}, {}}, "/data/projects/b.jsonl", false});
  snapshot.key_file_tag = 77;
  // The numbers after the keys are positions in the file list, so with two files they can be only
  // 0 or 1.
  snapshot.new_keys = KeyTable({{{1, 2, 3}, 1}, {{4, 5, 6}, 0}});
  // Near the edge of the look-back, where a cut needs the entries.
  const UtcTime old = utc("2025-05-16T07:00:00");
  // The count of 2 matches the entries listed, and their first and last times are the tally's own;
  // decoding refuses anything else.
  snapshot.summary.older.push_back({old,
                                    old,
                                    old + std::chrono::minutes(5),
                                    weighted,
                                    2,
                                    {{old, 2.5}, {old + std::chrono::minutes(5), 10.0}}});
  // Far from the edge of the look-back: only the total is kept.
  const UtcTime later = utc("2025-06-14T21:00:00");
  // Built without entries from the start, so that the decoded tally can equal it although the
  // cache stores none for it.
  snapshot.summary.older.push_back({later, later, later, 3.0, 4, {}});
  Session session(Instant::from_utc(utc("2025-06-15T10:00:00")), {});
  UsageEntry entry;
  // The offset differs from the session's UTC start, which shows that each entry keeps its own.
  entry.timestamp = Instant{utc("2025-06-15T10:15:00"), std::chrono::minutes(120)};
  entry.tokens.input_tokens = 5;
  entry.cost_usd = 0.25;
  entry.message_id = "msg_1";
  session.entries.push_back(entry);
  snapshot.summary.recent.push_back(session);
  return snapshot;
}

TEST(SummaryCache, RoundTripKeepsAllButIdsAndFarTalliesEntries) {
  const UsageSnapshot snapshot = sample();
  const std::string bytes = encode_summary_cache(kPath, snapshot);
  const std::optional<UsageSnapshot> decoded = decode_summary_cache(bytes, kPath);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->taken_at, snapshot.taken_at);
  EXPECT_EQ(decoded->files, snapshot.files);
  EXPECT_EQ(decoded->key_file_tag, 77U);
  EXPECT_EQ(decoded->new_keys, snapshot.new_keys);
  EXPECT_EQ(decoded->summary.older, snapshot.summary.older);
  ASSERT_EQ(decoded->summary.recent.size(), 1U);
  EXPECT_EQ(decoded->summary.recent[0].entries[0].cost_usd, 0.25);
  EXPECT_EQ(decoded->summary.recent[0].entries[0].message_id, std::nullopt) << "not needed";
  EXPECT_EQ(decoded->summary.recent[0].entries[0].timestamp.offset, std::chrono::minutes(120));
  // Encoding drops the ids anyway, so the decoded snapshot, which lacks them, must give the very
  // same bytes.
  EXPECT_EQ(encode_summary_cache(kPath, *decoded), bytes);
}

TEST(SummaryCache, RefusesDamageAndAnotherDirectory) {
  const std::string bytes = encode_summary_cache(kPath, sample());
  EXPECT_FALSE(decode_summary_cache(bytes, "/other"));
  // Steps of 7 here and 5 below take samples of the positions; both loops begin at 0, so the empty
  // input and the first byte are covered.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
    EXPECT_FALSE(decode_summary_cache(bytes.substr(0, cut), kPath)) << cut;
  }
  for (std::size_t at = 0; at < bytes.size(); at += 5) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    EXPECT_FALSE(decode_summary_cache(flipped, kPath)) << at;
  }
}

std::vector<ListedLog> listing_of(const UsageSnapshot& snapshot) {
  std::vector<ListedLog> listed;
  for (const SummarizedFile& file : snapshot.files) {
    listed.push_back({file.path, file.identity.modified, file.identity});
  }
  return listed;
}

// A warm run compares the listing with the files' records and decodes them
// only when they differ; damage to them never passes as "unchanged" unless
// the listing is exactly what they say.
TEST(SummaryCache, ReadingTellsAnUnchangedListingWithoutDecodingTheFiles) {
  const UsageSnapshot snapshot = sample();
  const std::string bytes = encode_summary_cache(kPath, snapshot);
  const std::vector<ListedLog> listed = listing_of(snapshot);

  std::optional<SummaryReading> reading = SummaryReading::open(bytes, kPath);
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->snapshot().files.empty());
  EXPECT_EQ(reading->snapshot().summary.older, snapshot.summary.older);
  EXPECT_EQ(reading->snapshot().new_keys, snapshot.new_keys);
  EXPECT_TRUE(reading->unchanged(listed));

  std::vector<std::vector<ListedLog>> changed(5, listed);
  changed[0].pop_back();
  changed[1].push_back(listed[0]);
  changed[2][1].identity.size += 1;
  changed[3][0].path += "x";
  std::swap(changed[4][0], changed[4][1]);
  for (std::size_t i = 0; i < changed.size(); ++i) {
    EXPECT_FALSE(reading->unchanged(changed[i])) << i;
  }
  ASSERT_TRUE(reading->read_files());
  EXPECT_EQ(reading->snapshot().files, snapshot.files);

  // The files' records come last: a flipped byte there leaves the sessions
  // readable, fails the files' own check, and passes the comparison only
  // when it lies beyond the paths and identities.
  const std::size_t files_at = bytes.rfind("QSMFILES");
  ASSERT_NE(files_at, std::string::npos);
  // Each file's resume point and whether it can grow: 49 bytes.
  constexpr std::size_t kResumeRecord = 8 + 8 + 32 + 1;
  const std::size_t resume_part = bytes.size() - snapshot.files.size() * kResumeRecord;
  for (std::size_t at = files_at + CACHE_HEADER_SIZE; at < bytes.size(); ++at) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    std::optional<SummaryReading> damaged = SummaryReading::open(flipped, kPath);
    ASSERT_TRUE(damaged) << at;
    EXPECT_EQ(damaged->unchanged(listed), at >= resume_part) << at;
    EXPECT_FALSE(damaged->read_files()) << at;
  }
  // The sessions' part is checked at once.
  std::string flipped = bytes;
  flipped[files_at - 1] = static_cast<char>(flipped[files_at - 1] ^ 0x10);
  EXPECT_FALSE(SummaryReading::open(flipped, kPath));
}

}  // namespace
}  // namespace quarsmith
