#include "core/summary_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "core/cache_coding.h"
#include "core/recent_entries.h"

namespace quarsmith {

namespace {

// Tallies starting this soon after the look-back's edge keep their entries.
constexpr std::chrono::hours kEdgeSpan{24};

constexpr CacheMagic kMagic = {'Q', 'S', 'M', 'S', 'U', 'M', 'M', 'Y'};
constexpr CacheMagic kKeysMagic = {'Q', 'S', 'M', 'S', 'K', 'E', 'Y', 'S'};

// The fewest bytes a file, a tally, a tally's entry and a session take.
constexpr std::size_t kSmallestFile = 1 + 56 + 8 + 8 + 32 + 1;
constexpr std::size_t kSmallestTally = 4 * 8 + 2;
constexpr std::size_t kWeightedEntrySize = 16;
constexpr std::size_t kSmallestSession = 20 + 1;
// Room for everything but the keys, beyond which the bytes of a large
// summary grow as they must.
constexpr std::size_t kRoomBesideKeys = 1 << 20;

void write_file(CacheWriter& out, const SummarizedFile& file) {
  out.text(file.path);
  out.identity(file.identity);
  out.fixed(file.resume_offset);
  out.fixed(file.resume_line);
  out.key(file.head_check);
  out.key(file.tail_check);
  out.fixed(static_cast<std::uint8_t>(file.growable));
}

SummarizedFile read_file(CacheReader& in) {
  SummarizedFile file;
  file.path = std::string(in.text());
  file.identity = in.identity();
  file.resume_offset = in.fixed<std::uint64_t>();
  file.resume_line = in.fixed<std::int64_t>();
  file.head_check = in.key();
  file.tail_check = in.key();
  const auto growable = in.fixed<std::uint8_t>();
  require_intact(growable <= 1);
  file.growable = growable == 1;
  require_intact(file.resume_offset <= file.identity.size && file.resume_line >= 0);
  return file;
}

// Tallies hold most of the entries, yet only those at the look-back's edge
// will be cut; the others keep their totals alone. A run that finds the
// cut reaching a tally without entries organizes anew.
void write_tally(CacheWriter& out, const SessionTally& tally, bool with_entries) {
  out.utc(tally.start);
  out.utc(tally.first);
  out.utc(tally.last);
  out.fixed(tally.weighted_tokens);
  out.varint(tally.entry_count);
  if (!with_entries) {
    out.varint(0);
    return;
  }
  out.varint(tally.entries.size());
  for (const WeightedEntry& entry : tally.entries) {
    out.utc(entry.time);
    out.fixed(entry.weighted_tokens);
  }
}

SessionTally read_tally(CacheReader& in) {
  SessionTally tally{in.utc(), in.utc(), in.utc(), in.fixed<double>(), in.varint(), {}};
  require_intact(!(tally.first < tally.start) && !(tally.last < tally.first) &&
                 tally.entry_count > 0);
  tally.entries.resize(in.count(kWeightedEntrySize));
  require_intact(tally.entries.empty() || tally.entries.size() == tally.entry_count);
  for (WeightedEntry& entry : tally.entries) {
    entry.time = in.utc();
    entry.weighted_tokens = in.fixed<double>();
  }
  require_intact(tally.entries.empty() || (tally.entries.front().time == tally.first &&
                                           tally.entries.back().time == tally.last));
  return tally;
}

void write_session(CacheWriter& out, const Session& session) {
  out.instant(session.start_time);
  out.varint(session.entries.size());
  for (const UsageEntry& entry : session.entries) out.entry(entry);
}

Session read_session(CacheReader& in) {
  const Instant start = in.instant();
  Session session(start, start);
  // A session start is a whole hour of its own offset, which the
  // constructor makes it; anything else was not written by a session.
  require_intact(session.start_time == start);
  session.entries.resize(in.count(SMALLEST_CACHED_ENTRY));
  require_intact(!session.entries.empty());
  for (UsageEntry& entry : session.entries) {
    entry = in.entry();
    require_intact(!(entry.timestamp.utc < session.start_time.utc) &&
                   entry.timestamp.utc < session.end_time.utc);
  }
  return session;
}

}  // namespace

std::string encode_summary_cache(std::string_view claude_path, const UsageSnapshot& snapshot) {
  const std::string_view records = snapshot.keys.records();
  std::string bytes = start_cache_bytes();
  // The keys are the bulk: room for them from the start saves moving them.
  bytes.reserve(kRoomBesideKeys + 2 * CACHE_HEADER_SIZE + 18 + records.size());
  CacheWriter out(bytes);
  out.text(claude_path);
  out.utc(snapshot.taken_at);
  out.varint(snapshot.files.size());
  for (const SummarizedFile& file : snapshot.files) write_file(out, file);
  out.varint(snapshot.summary.older.size());
  const UtcTime edge_soon = snapshot.taken_at - RECENT_LOOK_BACK + kEdgeSpan;
  for (const SessionTally& tally : snapshot.summary.older) {
    write_tally(out, tally, tally.start < edge_soon);
  }
  out.varint(snapshot.summary.recent.size());
  for (const Session& session : snapshot.summary.recent) write_session(out, session);
  finish_cache_bytes(bytes, 0, kMagic, SUMMARY_CACHE_VERSION);

  // The keys follow with a header of their own, and the snapshot's checksum
  // ties them to it, as they are read apart.
  const std::size_t keys_at = bytes.size();
  bytes.append(CACHE_HEADER_SIZE, '\0');
  out.fixed(cache_header_checksum(bytes));
  out.varint(snapshot.keys.size());
  bytes.append(records);
  finish_cache_bytes(bytes, keys_at, kKeysMagic, SUMMARY_CACHE_VERSION);
  return bytes;
}

std::optional<std::uint64_t> summary_keys_offset(std::string_view bytes) {
  try {
    return cache_extent(bytes);
  } catch (const CorruptCache&) {
    return std::nullopt;
  }
}

std::optional<UsageSnapshot> decode_summary_cache(std::string_view bytes,
                                                  std::string_view claude_path) {
  try {
    const std::uint64_t extent = cache_extent(bytes);
    require_intact(extent <= bytes.size());
    CacheReader in(cache_body(bytes.substr(0, extent), kMagic, SUMMARY_CACHE_VERSION));
    require_intact(in.text() == claude_path);
    UsageSnapshot snapshot;
    snapshot.taken_at = in.utc();
    snapshot.files.resize(in.count(kSmallestFile));
    std::unordered_set<std::string_view> paths;
    for (SummarizedFile& file : snapshot.files) {
      file = read_file(in);
      require_intact(paths.insert(file.path).second);
    }
    UsageSummary& summary = snapshot.summary;
    summary.older.resize(in.count(kSmallestTally));
    for (SessionTally& tally : summary.older) tally = read_tally(in);
    const std::size_t sessions = in.count(kSmallestSession);
    summary.recent.reserve(sessions);
    for (std::size_t i = 0; i < sessions; ++i) summary.recent.push_back(read_session(in));
    require_intact(in.done());
    return snapshot;
  } catch (const CorruptCache&) {
    return std::nullopt;
  }
}

std::optional<KeyTable> decode_summary_keys(std::string key_bytes, std::string_view snapshot_bytes,
                                            const UsageSnapshot& snapshot) {
  try {
    CacheReader in(cache_body(key_bytes, kKeysMagic, SUMMARY_CACHE_VERSION));
    require_intact(in.fixed<std::uint64_t>() == cache_header_checksum(snapshot_bytes));
    const std::size_t count = in.count(KeyTable::RECORD_SIZE);
    const std::size_t offset = key_bytes.size() - in.left();
    require_intact(in.left() == count * KeyTable::RECORD_SIZE);
    return KeyTable::adopt(std::move(key_bytes), offset, count, snapshot.files.size());
  } catch (const CorruptCache&) {
    return std::nullopt;
  }
}

}  // namespace quarsmith
