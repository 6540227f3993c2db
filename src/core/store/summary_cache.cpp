#include "core/store/summary_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "core/sessions/recent_entries.h"
#include "core/store/cache_coding.h"

namespace quarsmith {

namespace {

// Tallies starting this soon after the look-back's edge keep their entries.
constexpr std::chrono::hours kEdgeSpan{24};

constexpr CacheMagic kMagic = {'Q', 'S', 'M', 'S', 'U', 'M', 'M', 'Y'};
// The files follow the sessions in a cache of their own, so that a run that
// finds them unchanged reads past them.
constexpr CacheMagic kFilesMagic = {'Q', 'S', 'M', 'F', 'I', 'L', 'E', 'S'};

// The fewest bytes a file, a tally, a tally's entry and a session take.
constexpr std::size_t kSmallestFile = 1 + 56 + 8 + 8 + 32 + 1;
// Three times and the weighted total take 8 bytes each, and the two counts at least one byte each,
// which makes 34.
constexpr std::size_t kSmallestTally = 4 * 8 + 2;
constexpr std::size_t kWeightedEntrySize = 16;
constexpr std::size_t kSmallestSession = 20 + 1;

// A file's path and identity first, for every file, then the rest of each
// record: the comparison with a listing reads only the first part.
void write_files(CacheWriter& out, const std::vector<SummarizedFile>& files) {
  out.varint(files.size());
  for (const SummarizedFile& file : files) {
    out.text(file.path);
    out.identity(file.identity);
  }
  for (const SummarizedFile& file : files) {
    out.fixed(file.resume_offset);
    out.fixed(file.resume_line);
    out.key(file.head_check);
    out.key(file.tail_check);
    out.fixed(static_cast<std::uint8_t>(file.growable));
  }
}

void decode_files(CacheReader& in, std::vector<SummarizedFile>& files) {
  require_intact(in.varint() == files.size());
  std::unordered_set<std::string_view> paths;
  for (SummarizedFile& file : files) {
    file.path = std::string(in.text());
    file.identity = in.identity();
    require_intact(paths.insert(file.path).second);
  }
  for (SummarizedFile& file : files) {
    file.resume_offset = in.fixed<std::uint64_t>();
    file.resume_line = in.fixed<std::int64_t>();
    file.head_check = in.key();
    file.tail_check = in.key();
    const auto growable = in.fixed<std::uint8_t>();
    require_intact(growable <= 1 && file.resume_line >= 0 &&
                   file.resume_offset <= file.identity.size);
    file.growable = growable == 1;
  }
  require_intact(in.done());
}

// The files' records without their checksum, for a comparison: whatever
// matches a listing is right, damaged or not.
CacheReader unchecked_files(std::string_view files) {
  require_intact(files.size() >= CACHE_HEADER_SIZE &&
                 files.substr(0, kFilesMagic.size()) ==
                     std::string_view(kFilesMagic.data(), kFilesMagic.size()));
  std::uint32_t version = 0;
  std::memcpy(&version, files.data() + kFilesMagic.size(), sizeof version);
  require_intact(version == SUMMARY_CACHE_VERSION);
  return CacheReader(files.substr(CACHE_HEADER_SIZE));
}

// Tallies hold most of the entries, yet only those at the look-back's edge
// will be cut; the others keep their totals alone. A run that finds the
// cut reaching a tally without entries organizes anew.
void write_tally(CacheWriter& out, const SessionTally& tally, bool with_entries) {
  out.utc(tally.start);
  out.utc(tally.first);
  out.utc(tally.last);
  out.fixed(tally.weighted_tokens);
  // The real number of entries is written even when the entries are left out, so the zero count
  // that then follows means omitted, not empty.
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
  // Braces evaluate their arguments from left to right, so these reads follow the order of
  // write_tally. The arguments of an ordinary function call would have no such fixed order.
  SessionTally tally{in.utc(), in.utc(), in.utc(), in.fixed<double>(), in.varint(), {}};
  // The times must satisfy start <= first <= last, where equal ones are fine: a tally of a single
  // entry has the same first and last.
  require_intact(!(tally.first < tally.start) && !(tally.last < tally.first) &&
                 tally.entry_count > 0);
  tally.entries.resize(in.count(kWeightedEntrySize));
  // Either no entries are there or all of them: a tally that counts 2 entries but lists 1 is
  // refused.
  require_intact(tally.entries.empty() || tally.entries.size() == tally.entry_count);
  for (WeightedEntry& entry : tally.entries) {
    entry.time = in.utc();
    entry.weighted_tokens = in.fixed<double>();
  }
  require_intact(tally.entries.empty() || (tally.entries.front().time == tally.first &&
                                           tally.entries.back().time == tally.last));
  return tally;
}

// Without the entries' record ids, which no figure needs: they would make
// up most of the bytes.
void write_session(CacheWriter& out, const Session& session) {
  out.instant(session.start_time);
  out.varint(session.entries.size());
  // Takes each entry by value, so that clearing the ids leaves the caller's snapshot as it was.
  for (UsageEntry entry : session.entries) {
    entry.request_id.reset();
    entry.message_id.reset();
    out.entry(entry);
  }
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
    // The session's span is half open: an entry exactly at the start belongs to it, one exactly at
    // the end does not.
    require_intact(!(entry.timestamp.utc < session.start_time.utc) &&
                   entry.timestamp.utc < session.end_time.utc);
  }
  return session;
}

}  // namespace

std::string encode_summary_cache(std::string_view claude_path, const UsageSnapshot& snapshot) {
  std::string bytes = start_cache_bytes();
  CacheWriter out(bytes);
  out.text(claude_path);
  out.utc(snapshot.taken_at);
  out.varint(snapshot.files.size());
  out.varint(snapshot.summary.older.size());
  const UtcTime edge_soon = snapshot.taken_at - RECENT_LOOK_BACK + kEdgeSpan;
  for (const SessionTally& tally : snapshot.summary.older) {
    write_tally(out, tally, tally.start < edge_soon);
  }
  out.varint(snapshot.summary.recent.size());
  for (const Session& session : snapshot.summary.recent) write_session(out, session);
  out.fixed(snapshot.key_file_tag);
  out.varint(snapshot.latest_from);
  out.varint(snapshot.new_keys.size());
  bytes.append(snapshot.new_keys.records());
  finish_cache_bytes(bytes, 0, kMagic, SUMMARY_CACHE_VERSION);
  const std::size_t files_at = bytes.size();
  bytes.append(CACHE_HEADER_SIZE, '\0');
  write_files(out, snapshot.files);
  finish_cache_bytes(bytes, files_at, kFilesMagic, SUMMARY_CACHE_VERSION);
  return bytes;
}

std::optional<SummaryReading> SummaryReading::open(std::string bytes,
                                                   std::string_view claude_path) {
  try {
    SummaryReading reading;
    reading.bytes_ = std::move(bytes);
    const std::string_view all = reading.bytes_;
    const std::uint64_t extent = cache_extent(all);
    require_intact(extent <= all.size());
    const std::string_view files = all.substr(extent);
    require_intact(cache_extent(files) == files.size());
    CacheReader in(cache_body(all.substr(0, extent), kMagic, SUMMARY_CACHE_VERSION));
    require_intact(in.text() == claude_path);
    UsageSnapshot& snapshot = reading.snapshot_;
    snapshot.taken_at = in.utc();
    const std::uint64_t file_count = in.varint();
    require_intact(file_count <= (files.size() - CACHE_HEADER_SIZE) / kSmallestFile);
    reading.file_count_ = static_cast<std::size_t>(file_count);
    reading.files_at_ = static_cast<std::size_t>(extent);
    UsageSummary& summary = snapshot.summary;
    summary.older.resize(in.count(kSmallestTally));
    for (SessionTally& tally : summary.older) tally = read_tally(in);
    const std::size_t sessions = in.count(kSmallestSession);
    summary.recent.reserve(sessions);
    for (std::size_t i = 0; i < sessions; ++i) summary.recent.push_back(read_session(in));
    snapshot.key_file_tag = in.fixed<std::uint64_t>();
    const std::uint64_t latest_from = in.varint();
    require_intact(latest_from <= std::max<std::size_t>(reading.file_count_, 1) - 1);
    snapshot.latest_from = static_cast<std::uint32_t>(latest_from);
    const std::size_t new_keys = in.count(KeyTable::RECORD_SIZE);
    require_intact(in.left() == new_keys * KeyTable::RECORD_SIZE);
    std::optional<KeyTable> table =
        KeyTable::adopt(std::string(in.raw(in.left())), 0, new_keys, reading.file_count_);
    require_intact(table.has_value());
    snapshot.new_keys = std::move(*table);
    reading.see_files();
    return reading;
  } catch (const CorruptCache&) {
    return std::nullopt;
  }
}

void SummaryReading::see_files() {
  try {
    const std::string_view files = std::string_view(bytes_).substr(files_at_);
    CacheReader in = unchecked_files(files);
    if (in.varint() != file_count_) return;
    seen_.reserve(file_count_);
    for (std::size_t i = 0; i < file_count_; ++i) {
      const std::string_view path = in.text();
      seen_.push_back(
          {static_cast<std::size_t>(path.data() - bytes_.data()), path.size(), in.identity()});
    }
  } catch (const CorruptCache&) {
    seen_.clear();
  }
}

bool SummaryReading::unchanged(const std::vector<ListedLog>& listed) const {
  if (listed.size() != file_count_ || seen_.size() != file_count_) return false;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Seen& seen = seen_[i];
    if (!(seen.identity == listed[i].identity) ||
        std::string_view(bytes_).substr(seen.path_at, seen.path_size) != listed[i].path) {
      return false;
    }
  }
  return true;
}

bool SummaryReading::read_files() {
  try {
    snapshot_.files.resize(file_count_);
    CacheReader in(
        cache_body(std::string_view(bytes_).substr(files_at_), kFilesMagic, SUMMARY_CACHE_VERSION));
    decode_files(in, snapshot_.files);
    return true;
  } catch (const CorruptCache&) {
    snapshot_.files.clear();
    return false;
  }
}

std::optional<UsageSnapshot> decode_summary_cache(std::string_view bytes,
                                                  std::string_view claude_path) {
  std::optional<SummaryReading> reading = SummaryReading::open(std::string(bytes), claude_path);
  if (!reading || !reading->read_files()) return std::nullopt;
  return std::move(reading->snapshot());
}

}  // namespace quarsmith
