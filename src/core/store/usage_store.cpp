#include "core/store/usage_store.h"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/read/log_places.h"
#include "core/read/log_scan.h"
#include "core/sessions/recent_entries.h"
#include "core/store/cached_reader.h"
#include "core/store/history_updates.h"
#include "core/store/summary_cache.h"
#include "core/store/summary_store.h"
#include "utils/cache_files.h"
#include "utils/log_scan.h"
#include "utils/parallel.h"
#include "utils/spread_thread.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

// The latest time of any filed entry (the last session need not hold it on
// the October change day).
std::optional<UtcTime> latest_filed(const UsageSummary& summary) {
  std::optional<UtcTime> latest;
  for (const SessionTally& tally : summary.older) {
    if (!latest || *latest < tally.last) latest = tally.last;
  }
  for (const Session& session : summary.recent) {
    const UtcTime last = session.entries.back().timestamp.utc;
    if (!latest || *latest < last) latest = last;
  }
  return latest;
}

// New keys a summary carries before its key file is written anew.
constexpr std::size_t kFewNewKeys = 16;

// Below this many keys a part of the sort costs more than it saves.
constexpr std::size_t kKeysPerSortThread = std::size_t{32} << 10;
// Below this many files a thread more costs more than it saves.
constexpr std::size_t kFilesPerThread = 64;

// A summary read before the logs are listed: the bound of 640 MB of logs.
constexpr std::uint64_t kEarlySummaryBytes = 64ull << 20;

void drop_before(std::vector<ListedLog>& files, UtcTime since) {
  std::erase_if(files, [&](const ListedLog& file) { return file.modified.before(since); });
}

std::vector<ListedLog> files_since(const std::vector<fs::path>& folders, UtcTime since,
                                   std::vector<fs::path>* unreadable) {
  std::vector<ListedLog> files = list_log_files(folders, STORE_LISTING_DEPTH, unreadable);
  drop_before(files, since);
  return files;
}

// What a one-shot status run needs of a file's memory once the cache has
// it: all but the details and the entries' record ids.
void thin_out(FileMemory& memory) {
  std::vector<ResponseDetails>().swap(memory.details);
  for (UsageEntry& entry : memory.entries) {
    entry.request_id.reset();
    entry.message_id.reset();
  }
}

SummarizedFile summarized(const std::string& path, const FileMemory& memory) {
  const bool growable = !memory.failed && memory.finished_lines == memory.lines.size() &&
                        memory.finished_entries == memory.entries.size();
  SummarizedFile file;
  static_cast<ResumePoint&>(file) = memory;
  file.path = path;
  file.growable = growable;
  return file;
}

// The snapshot of a reader's pass but for its summary, and every key the
// pass met, each once with its first file, sorted by key (a KeyTable's
// origins); `latest` is the latest time of the entries the pass delivered.
std::pair<UsageSnapshot, std::vector<KeyOrigin>> pass_snapshot(const IncrementalReader& reader,
                                                               std::optional<UtcTime> latest,
                                                               UtcTime now) {
  UsageSnapshot snapshot{now, {}, 0, {}, 0, {}};
  const auto files = reader.pass_files();
  snapshot.files.reserve(files.size());
  for (const auto& [path, memory] : files) snapshot.files.push_back(summarized(*path, *memory));
  // Each file's keys in its own stretch, the files side by side.
  const std::size_t threads = usable_cores();
  std::vector<std::size_t> starts(files.size() + 1, 0);
  std::vector<std::uint8_t> holds_latest(files.size(), 0);
  parallel_ranges(files.size(), kFilesPerThread, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t position = begin; position < end; ++position) {
      const FileMemory& memory = *files[position].second;
      starts[position + 1] = static_cast<std::size_t>(std::count_if(
          memory.lines.begin(), memory.lines.end(),
          [](const LineMemory& line) { return line.kind != LineMemory::Kind::LINE_ERROR; }));
      // Repeats count too, which can only make a later line of that time
      // take the long way.
      holds_latest[position] =
          latest && std::any_of(memory.entries.begin(), memory.entries.end(),
                                [&](const UsageEntry& e) { return e.timestamp.utc == *latest; })
              ? 1
              : 0;
    }
  });
  for (std::size_t position = 0; position < files.size(); ++position) {
    starts[position + 1] += starts[position];
    if (holds_latest[position] != 0) snapshot.latest_from = static_cast<std::uint32_t>(position);
  }
  std::vector<KeyOrigin> keys(starts.back());
  parallel_ranges(files.size(), kFilesPerThread, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t position = begin; position < end; ++position) {
      std::size_t next = starts[position];
      for (const LineMemory& line : files[position].second->lines) {
        if (line.kind != LineMemory::Kind::LINE_ERROR) {
          keys[next++] = {line.key, static_cast<std::uint32_t>(position)};
        }
      }
    }
  });
  // The first file of a key is where a pass meets it first. The keys lie
  // in file order, so ordering equal keys by file keeps that first one
  // first, as a stable sort would, without a second copy of them all.
  parallel_sort(
      keys,
      [](const KeyOrigin& a, const KeyOrigin& b) {
        return a.key < b.key || (a.key == b.key && a.file < b.file);
      },
      usable_cores(), kKeysPerSortThread);
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const KeyOrigin& a, const KeyOrigin& b) { return a.key == b.key; }),
             keys.end());
  return {std::move(snapshot), std::move(keys)};
}

// The same with its summary.
std::pair<UsageSnapshot, KeyTable> snapshot_of(const IncrementalReader& reader,
                                               UsageSummary summary, UtcTime now) {
  auto [snapshot, keys] = pass_snapshot(reader, latest_filed(summary), now);
  snapshot.summary = std::move(summary);
  return {std::move(snapshot), KeyTable(keys)};
}

// What the new lines of grown files add to a snapshot.
struct Growth {
  std::vector<std::pair<std::size_t, FileMemory>> files;
  std::map<RecordKey, std::uint32_t> keys;
  std::vector<UsageEntry> later;
  /// The file of each of `later`.
  std::vector<std::uint32_t> later_files;
};

// Reads the new lines of every file that grew since the snapshot, and
// decides on them as a pass would. Nothing when a file changed otherwise, or
// a new line repeats a key whose first file comes later (which would move
// that key's decision).
std::optional<Growth> read_growth(const UsageSnapshot& snapshot, const SummaryStore& store,
                                  std::optional<KeyFileReader>& keys,
                                  const std::vector<ListedLog>& listed, UtcTime since) {
  if (listed.size() != snapshot.files.size()) return std::nullopt;
  Growth growth;
  LogLineParser parser;
  Md5 md5;
  for (std::size_t position = 0; position < listed.size(); ++position) {
    const ListedLog& file = listed[position];
    const SummarizedFile& known = snapshot.files[position];
    if (file.path != known.path) return std::nullopt;
    if (file.identity == known.identity) continue;
    if (!known.growable || !known.identity.same_file(file.identity) ||
        file.identity.size <= known.identity.size) {
      return std::nullopt;
    }
    if (!keys && !(keys = store.open_keys(snapshot))) return std::nullopt;
    FileMemory previous;
    static_cast<ResumePoint&>(previous) = known;
    bool resumed = false;
    FileMemory memory = read_file_memory(JsonlFile{file.path, file.modified, file.identity},
                                         &previous, resumed, parser, md5);
    if (!resumed || memory.failed || memory.finished_lines != memory.lines.size() ||
        memory.finished_entries != memory.entries.size()) {
      return std::nullopt;
    }
    std::size_t next_entry = 0;
    for (const LineMemory& line : memory.lines) {
      if (line.kind == LineMemory::Kind::LINE_ERROR) continue;
      const UsageEntry* entry =
          line.kind == LineMemory::Kind::ENTRY ? &memory.entries[next_entry++] : nullptr;
      std::optional<std::uint32_t> first = snapshot.new_keys.find(line.key);
      if (!first && !keys->find(line.key, first)) return std::nullopt;
      if (first) {
        if (*first > position) return std::nullopt;
        continue;  // a duplicate, as before
      }
      // New keys of earlier files, or earlier in this one, come first.
      if (!growth.keys.emplace(line.key, static_cast<std::uint32_t>(position)).second) continue;
      if (entry != nullptr && !(entry->timestamp.utc < since)) {
        growth.later.push_back(*entry);
        growth.later_files.push_back(static_cast<std::uint32_t>(position));
      }
    }
    growth.files.emplace_back(position, std::move(memory));
  }
  return growth;
}

// Whether new entries stamped with the summary's latest time follow every
// filed one of that time in a pass: a pass sorts equal times in its order,
// so they must come from the last file that holds such an entry, or later.
bool ties_follow(const UsageSnapshot& snapshot, const Growth& growth) {
  const std::optional<UtcTime> latest = latest_filed(snapshot.summary);
  if (!latest) return true;
  for (std::size_t i = 0; i < growth.later.size(); ++i) {
    if (growth.later[i].timestamp.utc == *latest && growth.later_files[i] < snapshot.latest_from) {
      return false;
    }
  }
  return true;
}

// Files the entries of `later` (in the order a pass delivers them) into the
// summary, when that gives what organizing anew would. With `ties`, entries
// stamped with the latest filed time may join them.
bool file_later_entries(UsageSummary& summary, const std::vector<UsageEntry>& later,
                        const SessionManager& manager, bool ties) {
  if (later.empty()) return true;
  // The full sessions end with the last of all, unless there are none.
  if (summary.recent.empty()) {
    const std::optional<UtcTime> latest = summary.latest();
    const std::optional<UtcTime> last_start = summary.last_start();
    const Instant& first = later.front().timestamp;
    if (latest && (ties ? first.utc < *latest : !(*latest < first.utc))) return false;
    if (last_start && !(*last_start < manager.find_session_start(first).utc)) return false;
  }
  SessionManager recent = manager.with_sessions(std::move(summary.recent));
  const bool filed = recent.file_later_entries(later, ties);
  summary.recent = recent.release_sessions();
  return filed;
}

// The last file with an entry of the latest time, once `growth` is filed.
std::uint32_t latest_from_after(const UsageSnapshot& snapshot, const Growth& growth,
                                std::optional<UtcTime> latest_before) {
  std::uint32_t from = snapshot.latest_from;
  if (growth.later.empty()) return from;
  const UtcTime latest = growth.later.back().timestamp.utc;
  if (!latest_before || *latest_before < latest) from = 0;
  for (std::size_t i = 0; i < growth.later.size(); ++i) {
    if (growth.later[i].timestamp.utc == latest) from = std::max(from, growth.later_files[i]);
  }
  return from;
}

// Brings `snapshot` up to the logs `listed` now, when that needs no more
// than their new lines, and saves it when it changed. The key file is read
// only when there are new lines. `grown` gets the files that grew, with
// where they stood before and their new lines.
bool bring_up_to_date(SummaryReading& reading, const SummaryStore& store,
                      const std::vector<ListedLog>& listed, const SessionManager& manager,
                      UtcTime now, bool& changed, std::vector<GrownFile>& grown) {
  UsageSnapshot& snapshot = reading.snapshot();
  if (now < snapshot.taken_at) return false;
  const UtcTime since = now - RECENT_LOOK_BACK;
  std::optional<KeyFileReader> keys;
  // Logs as they were need none of the files' records.
  std::optional<Growth> growth;
  if (reading.unchanged(listed)) {
    growth.emplace();
  } else if (reading.read_files()) {
    growth = read_growth(snapshot, store, keys, listed, since);
  }
  if (!growth) return false;
  UsageSummary& summary = snapshot.summary;
  changed = !growth->files.empty();
  // Entries leaving the look-back need no new cache: every run cuts them
  // again, at little cost.
  if (const std::optional<UtcTime> earliest = summary.earliest(); earliest && *earliest < since) {
    if (!drop_entries_before(summary, since, manager)) return false;
  }
  const std::optional<UtcTime> latest_before = latest_filed(summary);
  if (!file_later_entries(summary, growth->later, manager, ties_follow(snapshot, *growth))) {
    return false;
  }
  const std::uint32_t latest_from = latest_from_after(snapshot, *growth, latest_before);
  SessionManager recent = manager.with_sessions(std::move(summary.recent));
  recent.settle_statuses();
  summary.recent = recent.release_sessions();
  if (!changed) return true;

  for (auto& [position, memory] : growth->files) {
    SummarizedFile& file = snapshot.files[position];
    grown.push_back({file.path, file, {}});
    file = summarized(file.path, memory);
    grown.back().lines = std::move(memory);
  }
  std::vector<KeyOrigin> added;
  added.reserve(growth->keys.size());
  for (const auto& [key, position] : growth->keys) added.push_back({key, position});
  snapshot.new_keys.merge(added);
  snapshot.latest_from = latest_from;
  snapshot.taken_at = now;
  retire_sessions(summary, now);
  // The key file is written anew once the keys it lacks are many, which
  // keeps the summary small without rewriting every key every time.
  if (snapshot.new_keys.size() > std::max<std::uint64_t>(kFewNewKeys, keys->size() / 16)) {
    std::optional<KeyTable> all = keys->read_all();
    if (!all) return false;
    all->merge(snapshot.new_keys.origins());
    store.save(snapshot, &*all);
  } else {
    store.save(snapshot, nullptr);
  }
  return true;
}

}  // namespace

UsageStore::UsageStore(const Environment& env, std::vector<fs::path> folders,
                       std::optional<HistoryPlace> history)
    : folders_(std::move(folders)),
      parse_cache_(cache_place(env, folders_)),
      summaries_(parse_cache_),
      history_place_(std::move(history)) {}

UsageStore::~UsageStore() = default;

HistoryArchive* UsageStore::history() {
  if (!history_place_) return nullptr;
  if (!history_) {
    history_.emplace(*history_place_);
    if (leave_journal_) history_->leave_journal_on_close();
  }
  return history_->usable() ? &*history_ : nullptr;
}

std::vector<std::string> UsageStore::take_notices() {
  if (!history_) return {};
  return history_->take_notices();
}

void UsageStore::archive(const IncrementalReader& reader) {
  if (!history_place_ || archived_generation_ == reader.generation()) return;
  try {
    if (HistoryArchive* archive = history()) archive_reader(*archive, reader);
  } catch (const std::exception&) {
    // Out of memory or the like: the records are still in the logs.
  }
  archived_generation_ = reader.generation();
}

void UsageStore::archive_growth(const std::vector<GrownFile>& grown) {
  if (grown.empty()) return;
  try {
    HistoryArchive* archive = history();
    if (archive == nullptr) return;
    HistoryUpdate update;
    for (const GrownFile& file : grown) {
      const std::optional<ArchivedFile> known = archive->archived_file(file.path);
      add_grown_records(update, file.path, file.before, file.lines, known ? &*known : nullptr,
                        archive->machine());
    }
    archive->add(update.records, update.files);
  } catch (const std::exception&) {
    // As above.
  }
}

std::optional<UsageSummary> UsageStore::remembered_usage(const SessionManager& manager, UtcTime now,
                                                         SummarySource* source,
                                                         std::vector<fs::path>* unreadable) {
  if (!summaries_.enabled()) return std::nullopt;
  // The status line's way, every few seconds: its writes are small.
  leave_journal_ = true;
  // The logs are listed while the summary is read: a warm run is little
  // more than these two. The summary counts only within the bound of these
  // logs, so one larger than any but a large history's is read after them.
  std::vector<fs::path> skipped;
  std::vector<ListedLog> listed;
  std::optional<SummaryStore::EarlySnapshot> early;
  {
    // The summary on a thread of its own: the listing, the longer of the
    // two, starts at once on this one and spreads over more as it goes.
    const auto load = [&] { early = summaries_.load_early(kEarlySummaryBytes); };
    // Joined on the way out, a failure of the listing included.
    std::optional<SpreadThread> loader;
    try {
      loader.emplace(load);
    } catch (const std::system_error&) {
      load();  // no thread to be had
    }
    std::optional<EarlyLogs> prelisted =
        early_ != nullptr ? std::exchange(early_, nullptr)->take(folders_) : std::nullopt;
    if (prelisted) {
      listed = std::move(prelisted->files);
      drop_before(listed, now - RECENT_LOOK_BACK);
      skipped = std::move(prelisted->unreadable);
    } else {
      listed = files_since(folders_, now - RECENT_LOOK_BACK, &skipped);
    }
  }
  std::uint64_t log_bytes = 0;
  for (const ListedLog& file : listed) log_bytes += file.identity.size;
  std::optional<SummaryReading> reading =
      early ? SummaryStore::within_bound(std::move(*early), log_bytes) : summaries_.load(log_bytes);
  if (!reading) return std::nullopt;
  bool changed = false;
  std::vector<GrownFile> grown;
  if (!bring_up_to_date(*reading, summaries_, listed, manager, now, changed, grown)) {
    return std::nullopt;
  }
  archive_growth(grown);
  if (unreadable != nullptr) *unreadable = std::move(skipped);
  if (source != nullptr) *source = changed ? SummarySource::NEW_LINES : SummarySource::CACHE;
  return std::move(reading->snapshot().summary);
}

void UsageStore::restore(IncrementalReader& reader) {
  parse_cache_.restore(reader);
}

void UsageStore::remember(const IncrementalReader& reader) {
  parse_cache_.save(reader);
  archive(reader);
}

void UsageStore::remember_sessions(const IncrementalReader& reader, std::vector<Session> sessions,
                                   UtcTime now) {
  if (!summaries_.enabled()) return;
  remember_summary(reader, summarize_sessions(std::move(sessions), now), now);
}

void UsageStore::remember_sessions(const IncrementalReader& reader,
                                   const std::vector<SessionTally>& older,
                                   const std::vector<Session>& sessions, UtcTime now) {
  if (!summaries_.enabled()) return;
  // The tallies are those summarize_sessions makes of the same sessions.
  UsageSummary summary{older, sessions};
  retire_sessions(summary, now);
  remember_summary(reader, std::move(summary), now);
}

void UsageStore::remember_summary(const IncrementalReader& reader, UsageSummary summary,
                                  UtcTime now) {
  try {
    auto [snapshot, keys] = snapshot_of(reader, std::move(summary), now);
    summaries_.save(snapshot, &keys);
  } catch (const std::exception&) {
    // The cache is a help, never a reason to fail a run.
  }
}

UsageSummary UsageStore::usage(SessionManager& manager, UtcTime now, SummarySource* source,
                               std::vector<fs::path>* unreadable) {
  if (std::optional<UsageSummary> cached = remembered_usage(manager, now, source, unreadable)) {
    return std::move(*cached);
  }
  IncrementalReader reader(folders_);
  restore(reader);
  // A status line, run every few seconds, offers the archive only what it
  // read itself; the runs that read every log (reports, exports, the
  // dashboard) bring an archive that lags behind the caches up to date.
  archived_generation_ = reader.generation();
  leave_journal_ = true;
  // The cache is written as the files are read; then what neither the
  // summary nor the archive still needs of a file goes at once: its details
  // and record ids (no figure reads them), unless the archive lacks some of
  // its records.
  std::unordered_map<std::string, ArchivedFile> archived;
  bool archiving = false;
  bool may_thin = true;
  try {
    if (HistoryArchive* archive = history()) {
      archiving = true;
      archived = archive->archived_files();
    }
  } catch (const std::exception&) {
    // The archive is offered everything as before: nothing is let go.
    may_thin = false;
  }
  parse_cache_.save_while_reading(
      reader, [&] { reader.read(Instant::from_utc(now - RECENT_LOOK_BACK)); },
      [&](const std::string& path, FileMemory& memory) {
        if (!may_thin) return;
        if (archiving) {
          const auto known = archived.find(path);
          if (!archive_has_all(path, memory, known == archived.end() ? nullptr : &known->second)) {
            return;
          }
        }
        thin_out(memory);
      });
  reader.forget_keys();
  remember(reader);
  // The cache and the archive have all of every file now.
  reader.thin_memories([](const std::string&, FileMemory& memory) { thin_out(memory); });
  if (unreadable != nullptr) *unreadable = reader.unreadable_dirs();
  // What the summary needs of the pass is taken before the entries are
  // moved out of the reader, so that they are held once.
  std::optional<UsageSnapshot> pending;
  if (summaries_.enabled()) {
    std::optional<UtcTime> latest;
    for (const UsageEntry* entry : reader.delivered()) {
      if (!latest || *latest < entry->timestamp.utc) latest = entry->timestamp.utc;
    }
    try {
      auto [snapshot, keys] = pass_snapshot(reader, latest, now);
      // The keys go to their file at once, rather than being held beside
      // the sessions while those are made; straight from where they lie,
      // since a table of them would hold them twice.
      if (summaries_.save_keys(snapshot, KeyTable::records_of(keys))) {
        pending = std::move(snapshot);
      }
    } catch (const std::exception&) {
      // The cache is a help, never a reason to fail a run.
    }
  }
  // The keys and their sort's room go back before the entries are taken
  // out, which needs room of its own.
  ::malloc_trim(0);
  manager.organize_chunks(reader.take_entries());
  UsageSummary summary = summarize_sessions(manager.release_sessions(), now);
  if (pending) {
    // Lent to the snapshot for the save, and taken back.
    pending->summary = std::move(summary);
    try {
      summaries_.save(*pending, nullptr);
    } catch (const std::exception&) {
      // As above.
    }
    summary = std::move(pending->summary);
  }
  if (source != nullptr) *source = SummarySource::LOGS;
  return summary;
}

UsageSummary load_usage_summary(const Environment& env, SessionManager& manager, UtcTime now,
                                SummarySource* source, std::vector<fs::path>* unreadable,
                                const std::optional<HistoryPlace>& history,
                                std::vector<std::string>* notices, EarlyListing* early) {
  UsageStore store(env, find_claude_home(env), history);
  store.use_early_listing(early);
  UsageSummary summary = store.usage(manager, now, source, unreadable);
  if (notices != nullptr) {
    for (std::string& notice : store.take_notices()) notices->push_back(std::move(notice));
  }
  return summary;
}

}  // namespace quarsmith
